#include "chip_model.h"

#include <cmath>
#include <limits>
#include <sstream>

namespace {

// The chip's own figures, kept apart from the program's constants so that a wrong constant
// there shows here.
constexpr int kFlashWords = ChipModel::kFlashBytes / 2;
constexpr int kPageWords = 16;
constexpr double kMinPhaseMillis = 0.15;
// DTR held on this long charges RES past the chip's threshold; a data pulse lasts 0.45 ms.
constexpr double kResetRiseMillis = 2.0;
// From RES low to the first edge of Programming Enable.
constexpr double kEnableDelayMillis = 20.0;
constexpr double kChipEraseMillis = 9.0;
constexpr double kPageWriteMillis = 4.5;
constexpr std::uint8_t kErased = 0xFF;

std::int64_t Ticks(double millis) {
    return std::llround(millis * static_cast<double>(SimBoard::Frequency()) / 1000.0);
}

}  // namespace

ChipModel::Kind ChipModel::Instruction::kind() const {
    if (bytes[0] == 0xAC && bytes[1] == 0x53) return Kind::ProgrammingEnable;
    if (bytes[0] == 0xAC && bytes[1] == 0x80) return Kind::ChipErase;
    if (bytes[0] == 0x40) return Kind::LoadLow;
    if (bytes[0] == 0x48) return Kind::LoadHigh;
    if (bytes[0] == 0x4C) return Kind::WritePage;
    return Kind::Unknown;
}

ChipModel::ChipModel() {
    for (std::size_t i = 0; i < flash_.size(); ++i) {
        flash_[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
    }
    pageBuffer_.fill(kErased);
}

ChipModel::~ChipModel() {
    SimBoard::SetLineObserver(nullptr);
}

void ChipModel::Attach() {
    TakeLines();
    SimBoard::SetLineObserver([this](const SimBoard::LineChange& change) { Observe(change); });
}

void ChipModel::TakeLines() {
    minPhaseTicks_ = Ticks(kMinPhaseMillis);
    resetRiseTicks_ = Ticks(kResetRiseMillis);
    enableDelayTicks_ = Ticks(kEnableDelayMillis);
    eraseTicks_ = Ticks(kChipEraseMillis);
    pageWriteTicks_ = Ticks(kPageWriteMillis);
    const SimBoard::PortState state = SimBoard::State();
    const std::int64_t now = SimBoard::Now();
    dtr_ = state.dtr;
    sck_ = state.txdBreak;
    dtrOnSince_ = now;
    resHigh_ = state.dtr;
    // Held in reset since power-up: ready for Programming Enable.
    resLowSince_ = std::numeric_limits<std::int64_t>::min() / 2;
}

void ChipModel::Observe(const SimBoard::LineChange& change) {
    TimePhases(change);
    UpdateReset(change.counter);
    if (change.line == PortPlatform::Line::Dtr && change.on != dtr_) {
        dtr_ = change.on;
        if (dtr_) {
            dtrOnSince_ = change.counter;
        } else if (resHigh_) {
            resHigh_ = false;
            resLowSince_ = change.counter;
            bitsIn_ = 0;
            bytesIn_ = 0;
            if (sck_) Violation(change.counter, "RES pulse ended with SCK high");
        }
    }
    if (change.line == PortPlatform::Line::TxdBreak && change.on != sck_) {
        sck_ = change.on;
        if (sck_ && !resHigh_) ClockIn(dtr_, change.counter);
    }
}

int ChipModel::Count(Kind kind) const {
    int count = 0;
    for (const Instruction& instruction : instructions_) {
        if (instruction.kind() == kind) ++count;
    }
    return count;
}

bool ChipModel::Running() const {
    return resHigh_ || (dtr_ && SimBoard::Now() - dtrOnSince_ >= resetRiseTicks_);
}

void ChipModel::UpdateReset(std::int64_t now) {
    if (!resHigh_ && dtr_ && now - dtrOnSince_ >= resetRiseTicks_) LeaveReset();
}

void ChipModel::LeaveReset() {
    resHigh_ = true;
    programming_ = false;
    bitsIn_ = 0;
    bytesIn_ = 0;
}

void ChipModel::ClockIn(bool bit, std::int64_t now) {
    if (bitsIn_ == 0 && bytesIn_ == 0) pending_.firstEdge = now;
    shift_ = static_cast<std::uint8_t>((shift_ << 1) | (bit ? 1 : 0));
    if (++bitsIn_ < 8) return;
    bitsIn_ = 0;
    pending_.bytes[static_cast<std::size_t>(bytesIn_)] = shift_;
    if (++bytesIn_ < 4) return;
    bytesIn_ = 0;
    instructions_.push_back(pending_);
    Execute(pending_, now);
}

void ChipModel::Execute(const Instruction& instruction, std::int64_t completed) {
    const Kind kind = instruction.kind();
    if (instruction.firstEdge < busyUntil_) {
        Violation(instruction.firstEdge, "instruction while the chip is busy writing");
        return;
    }
    if (!programming_) {
        if (kind != Kind::ProgrammingEnable) {
            Violation(instruction.firstEdge, "instruction before Programming Enable");
            return;
        }
        if (instruction.firstEdge - resLowSince_ < enableDelayTicks_) {
            Violation(instruction.firstEdge, "Programming Enable less than 20 ms after reset");
            return;
        }
        programming_ = true;
        return;
    }
    const auto wordIndex = static_cast<std::size_t>(instruction.bytes[2] & (kPageWords - 1));
    const std::size_t low = 2 * wordIndex;
    switch (kind) {
        case Kind::ProgrammingEnable:
            break;
        case Kind::ChipErase:
            flash_.fill(kErased);
            busyUntil_ = completed + eraseTicks_;
            break;
        case Kind::LoadLow:
            pageBuffer_[low] = instruction.bytes[3];
            lowLoaded_[wordIndex] = true;
            break;
        case Kind::LoadHigh:
            if (!lowLoaded_[wordIndex])
                Violation(instruction.firstEdge, "high byte loaded before low byte");
            pageBuffer_[low + 1] = instruction.bytes[3];
            break;
        case Kind::WritePage: {
            // Address bits above the chip's flash are not decoded: the address wraps.
            const unsigned wordAddress =
                ((static_cast<unsigned>(instruction.bytes[1]) << 8) | instruction.bytes[2]) %
                kFlashWords;
            const std::size_t first = 2u * (wordAddress & ~static_cast<unsigned>(kPageWords - 1));
            // Programming only clears bits; an unerased cell keeps its zeros.
            for (std::size_t i = 0; i < pageBuffer_.size(); ++i)
                flash_[first + i] &= pageBuffer_[i];
            pageBuffer_.fill(kErased);
            lowLoaded_.fill(false);
            busyUntil_ = completed + pageWriteTicks_;
            break;
        }
        case Kind::Unknown:
            Violation(instruction.firstEdge, "unknown instruction");
            break;
    }
}

void ChipModel::TimePhases(const SimBoard::LineChange& change) {
    if (phase_ == 4) {
        phaseTicks_.push_back(phaseStart_[1] - phaseStart_[0]);
        phaseTicks_.push_back(phaseStart_[2] - phaseStart_[1]);
        phaseTicks_.push_back(phaseStart_[3] - phaseStart_[2]);
        phaseTicks_.push_back(change.counter - phaseStart_[3]);
        for (std::size_t i = phaseTicks_.size() - 4; i < phaseTicks_.size(); ++i) {
            if (phaseTicks_[i] < minPhaseTicks_)
                Violation(change.counter, "clock phase shorter than 0.15 ms");
        }
        phase_ = 0;
    }
    const bool dtr = change.line == PortPlatform::Line::Dtr;
    const bool sck = change.line == PortPlatform::Line::TxdBreak;
    if (dtr && !change.on && phase_ == 3) {
        phase_ = 4;
    } else if (dtr) {
        phase_ = 1;
        phaseStart_[0] = change.counter;
        return;
    } else if (sck && change.on && phase_ == 1) {
        phase_ = 2;
    } else if (sck && !change.on && phase_ == 2) {
        phase_ = 3;
    } else {
        phase_ = 0;
        return;
    }
    phaseStart_[static_cast<std::size_t>(phase_ - 1)] = change.counter;
}

void ChipModel::Violation(std::int64_t counter, const std::string& what) {
    std::ostringstream text;
    text << what << " at " << SimBoard::CounterToMillis(counter) << " ms";
    violations_.push_back(text.str());
}
