/*
 * Simulates the chip's programming interface purely from level changes and the counter readings
 * passed with them; it has no clock of its own. Drive first settles a due rise of RES, then passes
 * SCK edges through ClockEdge and ClockIn until four bytes are complete and Execute judges and
 * applies them. TakeLevels must come before the first Drive, because it turns the timing rules
 * into ticks. Readings must not run backwards, since phases, delays and busy times are differences
 * between them.
 */
#include "isp_chip.h"

#include <cmath>
#include <sstream>

#include "board_reset.h"

namespace {

// The chip's own timing, kept apart from the program's constants so that a wrong constant
// there shows here. Shared are the board's RES rule (kResetRiseMillis), by which the write
// pass judges its own timing, and the flash's geometry, which the tests hold to literal page
// counts and addresses.
constexpr double kChipClockHz = 1'200'000.0;
// SCK must stay high and low for more than two cycles of the chip's clock each.
constexpr double kMinSckPhaseCycles = 2.0;
// From the end of the reset pulse to the first edge of Programming Enable.
constexpr double kEnableDelayMillis = 20.0;
constexpr double kChipEraseMillis = 9.0;
constexpr double kPageWriteMillis = 4.5;
// Also the neutral value of the page buffer: a page write ANDs the buffer into the flash, so a
// byte left at 0xFF changes nothing there.
constexpr std::uint8_t kErased = 0xFF;

}  // namespace

// Only the opcode bytes decide. 0xAC needs its second byte as well, so 0xAC with anything but 0x53
// or 0x80 is Unknown.
IspChip::Kind IspChip::Instruction::kind() const {
    if (bytes[0] == 0xAC && bytes[1] == 0x53) return Kind::ProgrammingEnable;
    if (bytes[0] == 0xAC && bytes[1] == 0x80) return Kind::ChipErase;
    if (bytes[0] == 0x40) return Kind::LoadLow;
    if (bytes[0] == 0x48) return Kind::LoadHigh;
    if (bytes[0] == 0x4C) return Kind::WritePage;
    return Kind::Unknown;
}

IspChip::IspChip(const Flash& flash) : flash_(flash) {
    pageBuffer_.fill(kErased);
}

// Rounds to the nearest tick using frequency_, which must already hold the real counter frequency:
// at 1 MHz, 4.5 ms gives 4500.
std::int64_t IspChip::Ticks(double millis) const {
    return std::llround(millis * static_cast<double>(frequency_) / 1000.0);
}

void IspChip::TakeLevels(bool resDriver, bool mosi, bool sck, std::int64_t now,
                         std::int64_t counterFrequency) {
    frequency_ = counterFrequency;
    // At a 1 MHz counter this is 2 * 1000000 / 1200000 = 1.67, rounded to 2 ticks, so a phase of 1
    // tick is too short and one of 2 passes.
    minSckPhaseTicks_ =
        std::llround(kMinSckPhaseCycles * static_cast<double>(frequency_) / kChipClockHz);
    resetRiseTicks_ = Ticks(kResetRiseMillis);
    enableDelayTicks_ = Ticks(kEnableDelayMillis);
    eraseTicks_ = Ticks(kChipEraseMillis);
    pageWriteTicks_ = Ticks(kPageWriteMillis);
    resDriver_ = resDriver;
    mosi_ = mosi;
    sck_ = sck;
    resDriverUpSince_ = now;
    lastSckEdge_ = now;
    // RES takes the driver's level at once, without the capacitor's delay. If it starts low,
    // Programming Enable is refused until RES has risen and fallen again.
    resHigh_ = resDriver;
    cleanPulse_ = false;
    enableAllowed_ = false;
    resLowSince_ = now;
    programming_ = false;
    busyUntil_ = now;
    bitsIn_ = 0;
    bytesIn_ = 0;
}

void IspChip::Drive(Pin pin, bool level, std::int64_t counter) {
    // A rise that was due before this change must happen first: a falling driver would otherwise
    // cancel it, and the reset pulse would be lost.
    Settle(counter);
    switch (pin) {
        case Pin::ResDriver:
            if (level == resDriver_) return;
            resDriver_ = level;
            // A rising driver only starts the wait for RES, while a falling one pulls RES down at
            // once. If RES had not risen yet, nothing is reset: programming mode and half-received
            // bits survive the short pulse.
            if (level) {
                resDriverUpSince_ = counter;
            } else if (resHigh_) {
                EnterReset(counter);
            }
            return;
        case Pin::Mosi:
            mosi_ = level;
            return;
        case Pin::Sck:
            // A repeated level must not pass as an edge, or it would clock in an extra bit and
            // restart the phase measurement.
            if (level == sck_) return;
            sck_ = level;
            ClockEdge(level, counter);
            return;
    }
}

void IspChip::Settle(std::int64_t now) {
    const std::int64_t rise = PendingResRise();
    if (rise >= 0 && now >= rise) LeaveReset();
}

std::int64_t IspChip::PendingResRise() const {
    if (resHigh_ || !resDriver_) return -1;
    return resDriverUpSince_ + resetRiseTicks_;
}

// Gives the answer Settle would lead to, but leaves the state unchanged.
bool IspChip::Running(std::int64_t now) const {
    const std::int64_t rise = PendingResRise();
    return resHigh_ || (rise >= 0 && now >= rise);
}

// The chip leaves programming: what it loaded into the page buffer is gone with it.
void IspChip::LeaveReset() {
    resHigh_ = true;
    // SCK already high at the rise spoils the pulse from the start; a later rising edge spoils it
    // in ClockEdge. busyUntil_ is left alone, so an erase or page write under way keeps the chip
    // busy across the reset.
    cleanPulse_ = !sck_;
    programming_ = false;
    bitsIn_ = 0;
    bytesIn_ = 0;
    pageBuffer_.fill(kErased);
    lowLoaded_.fill(false);
}

void IspChip::EnterReset(std::int64_t counter) {
    resHigh_ = false;
    resLowSince_ = counter;
    // Fixed at the fall of RES, because SCK edges that follow belong to instructions and must not
    // change the verdict on the pulse.
    enableAllowed_ = cleanPulse_ && !sck_;
    bitsIn_ = 0;
    bytesIn_ = 0;
    if (sck_) Violation(counter, "RES pulse ended with SCK high");
}

void IspChip::ClockEdge(bool rising, std::int64_t counter) {
    // Measured from the previous SCK edge, whether RES was high or low then, so each edge judges
    // the phase it ends.
    const bool shortPhase = counter - lastSckEdge_ < minSckPhaseTicks_;
    lastSckEdge_ = counter;
    if (resHigh_) {
        if (rising) cleanPulse_ = false;
        return;
    }
    // A phase shorter than the chip's clock allows garbles the instruction it belongs to.
    const bool starting = bitsIn_ == 0 && bytesIn_ == 0;
    if (rising) {
        // The first rising edge sets the flag afresh; later edges can only add to it, so one short
        // phase condemns the whole instruction. The falling edge after the 32nd bit finds both
        // counters at 0 and is not judged, as the instruction has already been executed.
        pendingTooFast_ = starting ? shortPhase : pendingTooFast_ || shortPhase;
        ClockIn(mosi_, counter);
    } else if (!starting) {
        pendingTooFast_ = pendingTooFast_ || shortPhase;
    }
}

// Counts what was received, including instructions that Execute refused.
int IspChip::Count(Kind kind) const {
    int count = 0;
    for (const Instruction& instruction : instructions_) {
        if (instruction.kind() == kind) ++count;
    }
    return count;
}

void IspChip::ClockIn(bool bit, std::int64_t now) {
    if (bitsIn_ == 0 && bytesIn_ == 0) pending_.firstEdge = now;
    // The first bit ends up highest: 1, 0, 1, 0, 1, 1, 0, 0 gives 0xAC. Eight shifts push out the
    // previous byte, so shift_ needs no clearing.
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (bit ? 1 : 0));
    if (++bitsIn_ < 8) return;
    bitsIn_ = 0;
    pending_.bytes[static_cast<std::size_t>(bytesIn_)] = shift_;
    if (++bytesIn_ < 4) return;
    bytesIn_ = 0;
    // Logged before it is judged, so refused instructions appear in the list too.
    instructions_.push_back(pending_);
    const bool tooFast = pendingTooFast_;
    pendingTooFast_ = false;
    Execute(pending_, tooFast, now);
}

void IspChip::Execute(const Instruction& instruction, bool tooFast, std::int64_t completed) {
    const Kind kind = instruction.kind();
    // The checks run from the most basic to the most specific, and the first that fails ends the
    // call, so a refused instruction leaves one violation and no effect.
    if (tooFast) {
        Violation(instruction.firstEdge, "SCK phase too short for the chip's clock");
        return;
    }
    // The first edge counts, not the last: after an erase completed at tick 10000 of a 1 MHz
    // counter, an instruction starting at 18999 is lost even if it ends later, while one starting
    // at 19000 is accepted.
    if (instruction.firstEdge < busyUntil_) {
        Violation(instruction.firstEdge, "instruction while the chip is busy writing");
        return;
    }
    if (!programming_) {
        if (kind != Kind::ProgrammingEnable) {
            Violation(instruction.firstEdge, "instruction before Programming Enable");
            return;
        }
        if (!enableAllowed_) {
            Violation(instruction.firstEdge,
                      "Programming Enable without a positive RES pulse with SCK low");
            return;
        }
        if (instruction.firstEdge - resLowSince_ < enableDelayTicks_) {
            Violation(instruction.firstEdge, "Programming Enable less than 20 ms after reset");
            return;
        }
        programming_ = true;
        return;
    }
    // The mask works only while kPageWords is a power of two. With pages of 16 words, address byte
    // 0x13 selects word 3, which is bytes 6 and 7 of the buffer.
    const auto wordIndex = static_cast<std::size_t>(instruction.bytes[2] & (kPageWords - 1));
    const std::size_t low = 2 * wordIndex;
    switch (kind) {
        case Kind::ProgrammingEnable:
            break;
        case Kind::ChipErase:
            flash_.fill(kErased);
            ApplyWear();
            ++flashWrites_;
            busyUntil_ = completed + eraseTicks_;
            break;
        case Kind::LoadLow:
            pageBuffer_[low] = instruction.bytes[3];
            lowLoaded_[wordIndex] = true;
            break;
        case Kind::LoadHigh:
            // This breach is only recorded; the high byte is still loaded.
            if (!lowLoaded_[wordIndex])
                Violation(instruction.firstEdge, "high byte loaded before low byte");
            pageBuffer_[low + 1] = instruction.bytes[3];
            break;
        case Kind::WritePage: {
            // Address bits above the chip's flash are not decoded: the address wraps.
            const unsigned wordAddress =
                ((static_cast<unsigned>(instruction.bytes[1]) << 8) | instruction.bytes[2]) %
                kChipFlashWords;
            // Rounds down to the start of the page, since the low address bits do not matter here:
            // with pages of 16 words, word 0x25 becomes 0x20, byte 64.
            const std::size_t first = 2u * (wordAddress & ~static_cast<unsigned>(kPageWords - 1));
            // Programming only clears bits; an unerased cell keeps its zeros.
            for (std::size_t i = 0; i < pageBuffer_.size(); ++i)
                flash_[first + i] &= pageBuffer_[i];
            ApplyWear();
            // The next page starts from an empty buffer; leftover bytes would otherwise clear bits
            // in it.
            pageBuffer_.fill(kErased);
            lowLoaded_.fill(false);
            ++flashWrites_;
            busyUntil_ = completed + pageWriteTicks_;
            break;
        }
        case Kind::Unknown:
            Violation(instruction.firstEdge, "unknown instruction");
            break;
    }
}

// Sets the byte outright, so bits can go from 0 to 1 without an erase, and neither programming
// mode nor busy time is checked. An address beyond the flash makes at() throw.
void IspChip::WriteByte(std::size_t address, std::uint8_t value) {
    flash_.at(address) = value;
    ApplyWear();
    ++flashWrites_;
}

// Stuck bits add up over calls and take effect at once, also on what is already stored.
void IspChip::WearOut(std::size_t address, std::uint8_t bitsStuckLow) {
    stuckLow_.at(address) |= bitsStuckLow;
    ApplyWear();
}

// Has to follow each change that can set bits: with 0x01 stuck low, an erased byte reads 0xFE.
// Repeating it changes nothing more.
void IspChip::ApplyWear() {
    for (std::size_t address = 0; address < flash_.size(); ++address)
        flash_[address] &= static_cast<std::uint8_t>(~stuckLow_[address]);
}

void IspChip::Violation(std::int64_t counter, const std::string& what) {
    std::ostringstream text;
    // The time is the counter reading itself in milliseconds, not the time since the start:
    // reading 25000 at 1 MHz gives "25 ms".
    text << what << " at "
         << static_cast<double>(counter) * 1000.0 / static_cast<double>(frequency_) << " ms";
    violations_.push_back(text.str());
}
