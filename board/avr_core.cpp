#include "avr_core.h"

#include <simavr/avr_adc.h>
#include <simavr/avr_extint.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_core.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_interrupts.h>
#include <simavr/sim_io.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

// simavr's accessors of its queue of pending interrupts, which its header declares only.
DEFINE_FIFO(avr_int_vector_p, avr_int_pending);

namespace {

constexpr std::uint16_t kErasedWord = 0xFFFF;
// simavr makes its flash and data memory just as large as the chip's, yet reads and writes
// wherever a pointer, the stack or Z for LPM points. Both as large as a 16-bit address reaches
// keep every access inside them; the flash repeats there, as the chip reads it with the upper
// bits of Z ignored.
constexpr std::size_t kAddressSpace = 0x10000;
constexpr std::uint32_t kSupplyMillivolts = 5000;

// simavr's default sleep waits in real time; the board keeps time itself.
void DoNotSleep(avr_t*, avr_cycle_count_t) {}

// simavr reports to the terminal; its messages say nothing a user of the board needs. A word
// it has no instruction for it reports and then runs as none; marked here, the core stops at it
// as at any word the chip does not have, also inside a run of many instructions.
void QuietLogger(avr_t* core, int level, const char* format, va_list) {
    if (core != nullptr && level == LOG_ERROR && std::strstr(format, "Invalid Opcode") != nullptr)
        core->state = cpu_Stopped;
}

std::string ForeignWordText(const avr_t& core) {
    const avr_flashaddr_t pc = core.pc;
    const auto op = static_cast<std::uint16_t>(core.flash[pc] | core.flash[pc + 1] << 8);
    char text[64];
    std::snprintf(text, sizeof text, "ungültiger Befehl %04X an Adresse %04X", op, pc);
    return text;
}

// Ends a sleep at the cycle the board runs to, so that a sleeping core never passes it.
avr_cycle_count_t WakeAtTarget(avr_t*, avr_cycle_count_t, void*) {
    return 0;
}

// The instruction set of the ATtiny13: the AVR core with MOVW, LPM and SPM but without
// multiplication, long jumps and calls, extended addressing or the later cores' additions.
bool Implemented(std::uint16_t op) {
    const unsigned hi4 = op >> 12;
    if (op == kErasedWord) return true;  // erased flash runs through, as on the chip
    switch (hi4) {
        case 0x0:
            // 0000 0010 MULS, 0000 0011 MULSU/FMUL*
            return (op & 0xFF00) != 0x0200 && (op & 0xFF00) != 0x0300 &&
                   ((op & 0xFF00) != 0x0000 || op == 0x0000);
        case 0x9: {
            const unsigned group = (op >> 9) & 0x7;  // 1001 xxx
            const unsigned low = op & 0xF;
            if (group == 0 || group == 1) {
                // LD/LDS/LPM/POP and ST/STS/PUSH
                static constexpr bool kLoad[16] = {true,  true,  true,  false, true, true,
                                                   false, false, false, true,  true, false,
                                                   true,  true,  true,  true};
                static constexpr bool kStore[16] = {true,  true,  true,  false, false, false,
                                                    false, false, false, true,  true,  false,
                                                    true,  true,  true,  true};
                return group == 0 ? kLoad[low] : kStore[low];
            }
            if (group == 2) {
                switch (low) {
                    case 0x0:
                    case 0x1:
                    case 0x2:
                    case 0x3:
                    case 0x5:
                    case 0x6:
                    case 0x7:
                    case 0xA:
                        return true;
                    case 0x8:
                        if ((op & 0x0100) == 0) return true;  // BSET, BCLR
                        switch (op) {
                            case 0x9508:
                            case 0x9518:
                            case 0x9588:
                            case 0x9598:
                            case 0x95A8:
                            case 0x95C8:
                            case 0x95E8:
                                return true;  // RET RETI SLEEP BREAK WDR LPM SPM
                            default:
                                return false;
                        }
                    case 0x9:
                        return op == 0x9409 || op == 0x9509;  // IJMP, ICALL
                    default:
                        return false;  // DES, JMP, CALL, reserved
                }
            }
            if (group == 3) return true;                // ADIW, SBIW
            if (group == 4 || group == 5) return true;  // CBI SBIC SBI SBIS
            return false;                               // MUL
        }
        case 0xF:
            // BLD, BST, SBRC, SBRS need bit 3 clear; the branches take any form.
            return (op & 0x0800) == 0 || (op & 0x0008) == 0;
        default:
            return true;
    }
}

// LPM in its three forms.
bool ReadsFlash(std::uint16_t op) {
    return op == 0x95C8 || (op & 0xFE0E) == 0x9004;
}

// LDS and STS, whose second word is an address.
bool TwoWords(std::uint16_t op) {
    return (op & 0xFC0F) == 0x9000;
}

// The reserved words 0000 0000 xxxx xxxx, which simavr reports as it runs them.
bool ReportedBySimavr(std::uint16_t op) {
    return op != 0 && op <= 0x00FF;
}

// Every word an instruction the chip has, or the address in an LDS or STS, which runs as part
// of the instruction before it. A jump into such an address runs it as an instruction, which
// the core must see: one the chip has, or one simavr reports, as an address in the chip's data
// memory always is.
bool AllImplemented(const std::array<std::uint8_t, AvrCore::kFlashBytes>& flash,
                    const std::array<std::uint8_t, AvrCore::kFlashBytes / 2>& attention,
                    std::uint8_t foreign) {
    const auto wordAt = [&](std::size_t word) {
        return static_cast<std::uint16_t>(flash[2 * word] | flash[2 * word + 1] << 8);
    };
    for (std::size_t word = 0; word < attention.size(); ++word) {
        if ((attention[word] & foreign) != 0) return false;
        if (!TwoWords(wordAt(word)) || ++word == attention.size()) continue;
        if ((attention[word] & foreign) != 0 && !ReportedBySimavr(wordAt(word))) return false;
    }
    return true;
}

// The mark on a breakpoint's word, which ends simavr's run on through several instructions:
// OUT 0x00, r0, to an I/O address the ATtiny13 does not have.
constexpr std::uint16_t kMarkWord = 0xB800;
constexpr std::uint16_t kMarkIoAddress = 0x20;  // in the data space
constexpr std::uint16_t kPinbAddress = 0x36;
constexpr std::uint16_t kTcnt0Address = 0x52;

std::uint16_t WordAt(const std::uint8_t* flash, std::uint16_t address) {
    return static_cast<std::uint16_t>(flash[address] | flash[address + 1] << 8);
}

void PutWord(std::uint8_t* flash, std::uint16_t address, std::uint16_t word) {
    flash[address] = static_cast<std::uint8_t>(word);
    flash[address + 1] = static_cast<std::uint8_t>(word >> 8);
}

constexpr int kInt0Pin = 1;

avr_extint_t* ExternalInterrupts(avr_t* core) {
    for (avr_io_t* io = core->io_port; io != nullptr; io = io->next)
        if (std::strcmp(io->kind, "extint") == 0) return reinterpret_cast<avr_extint_t*>(io);
    throw std::runtime_error("simavr's attiny13 has no external interrupt");
}

// An interrupt no longer requested leaves simavr's queue too, so that the queue holds each
// vector once however often a request comes and goes before it is taken.
void Withdraw(avr_t* core, avr_int_vector_t* vector) {
    avr_int_pending_t* const queue = &core->interrupts.pending;
    for (int left = avr_int_pending_get_read_size(queue); left > 0; --left) {
        avr_int_vector_t* const queued = avr_int_pending_read(queue);
        if (queued != vector) avr_int_pending_write(queue, queued);
    }
    avr_clear_interrupt(core, vector);
    if (core->interrupt_state > 0 && !avr_has_pending_interrupts(core)) core->interrupt_state = 0;
}

std::optional<avr_ioport_state_t> PortBState(avr_t* core) {
    avr_ioport_state_t state{};
    if (avr_ioctl(core, AVR_IOCTL_IOPORT_GETSTATE('B'), &state) != 0) return std::nullopt;
    return state;
}

AvrCore::Drive DriveOf(const avr_ioport_state_t& port, int pin) {
    const unsigned bit = 1u << pin;
    if ((port.ddr & bit) == 0) return AvrCore::Drive::None;
    return (port.port & bit) != 0 ? AvrCore::Drive::High : AvrCore::Drive::Low;
}

}  // namespace

AvrCore::AvrCore() {
    avr_global_logger_set(QuietLogger);
    core_ = avr_make_mcu_by_name("attiny13");
    if (core_ == nullptr || avr_init(core_) != 0)
        throw std::runtime_error("simavr has no attiny13 core");
    std::free(core_->flash);
    std::free(core_->data);
    core_->flash = static_cast<std::uint8_t*>(std::malloc(kAddressSpace));
    core_->data = static_cast<std::uint8_t*>(std::calloc(kAddressSpace, 1));
    if (core_->flash == nullptr || core_->data == nullptr) throw std::bad_alloc();
    core_->frequency = kClockHz;
    core_->sleep = DoNotSleep;
    core_->log = 0;
    core_->codeend = core_->flashend;
    core_->vcc = kSupplyMillivolts;
    core_->avcc = kSupplyMillivolts;
    core_->aref = kSupplyMillivolts;
    for (std::size_t pin = 0; pin < pins_.size(); ++pin) {
        pins_[pin] = avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), static_cast<int>(pin));
        avr_irq_register_notify(pins_[pin], OutputsChanged, this);
    }
    avr_irq_register_notify(
        avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_DIRECTION_ALL),
        OutputsChanged, this);
    avr_register_io_write(core_, kMarkIoAddress, MarkReached, this);
    extint_ = ExternalInterrupts(core_);
    avr_extint_set_strict_lvl_trig(core_, EXTINT_IRQ_OUT_INT0, 0);
    avr_irq_register_notify(pins_[kInt0Pin], LevelPinChanged, this);
    const auto& int0 = extint_->eint[EXTINT_IRQ_OUT_INT0];
    avr_register_io_write(core_, int0.isc[0].reg, LevelSettingWritten, this);
    avr_register_io_write(core_, int0.vector.enable.reg, LevelSettingWritten, this);
}

AvrCore::~AvrCore() {
    avr_terminate(core_);
    std::free(core_);
}

void AvrCore::Reset(const std::array<std::uint8_t, kFlashBytes>& flash) {
    flash_ = flash;
    for (std::size_t at = 0; at < kAddressSpace; at += flash.size())
        std::memcpy(core_->flash + at, flash.data(), flash.size());
    for (std::uint8_t& word : attention_) word &= kBreakpoint;
    ReadProgram();
    halt_.reset();
    newHalt_ = false;
    resumeAt_.reset();
    resetCycle_ = core_->cycle;
    // simavr's reset leaves the registers as they were; the chip's reset clears them, and the
    // port's signals with them.
    std::memset(core_->data, 0, kAddressSpace);
    avr_reset(core_);
    // In its strict mode simavr polls a low INT0 pin every cycle, enabled or not, which took
    // most of the core's time while blink held PB1 (LED1) low; the core keeps the request up
    // itself (HoldLevelInterrupt).
    avr_extint_set_strict_lvl_trig(core_, EXTINT_IRQ_OUT_INT0, 0);
    for (int irq = 0; irq < IOPORT_IRQ_COUNT; ++irq)
        avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), irq)->value = 0;
    levelRequested_ = false;
    stopReason_.clear();
    ReportOutputs();
}

// The chip takes INT0 at the low level for as long as PB1 reads low while it is enabled, each
// time I is set; without strict mode simavr raises it once as the pin falls, and only with I
// set then. The request is worked out anew whenever one of its inputs changes: the pin, MCUCR
// and GIMSK, and the entry into the handler, which takes it.
void AvrCore::HoldLevelInterrupt(bool pinLow) {
    avr_t* const core = core_;
    auto& int0 = extint_->eint[EXTINT_IRQ_OUT_INT0];
    const bool levelMode =
        avr_regbit_get(core, int0.isc[0]) == 0 && avr_regbit_get(core, int0.isc[1]) == 0;
    const bool request = levelMode && pinLow && avr_regbit_get(core, int0.vector.enable) != 0;
    if (request && int0.vector.pending == 0) avr_raise_interrupt(core, &int0.vector);
    if (!request && levelRequested_) Withdraw(core, &int0.vector);
    levelRequested_ = request;
    // The chip's INTF0 stays clear while INT0 is at the low level.
    if (levelMode) avr_regbit_clear(core, int0.vector.raised);
}

// Called before simavr takes the new level as the pin's.
void AvrCore::LevelPinChanged(avr_irq_t*, std::uint32_t value, void* param) {
    static_cast<AvrCore*>(param)->HoldLevelInterrupt(value == 0);
}

bool AvrCore::Int0PinLow() const {
    return pins_[kInt0Pin]->value == 0;
}

// MCUCR and GIMSK have no other writer in simavr: the value is kept here.
void AvrCore::LevelSettingWritten(avr_t* core, std::uint16_t address, std::uint8_t value,
                                  void* param) {
    core->data[address] = value;
    auto* const self = static_cast<AvrCore*>(param);
    self->HoldLevelInterrupt(self->Int0PinLow());
}

// A pin's IRQ also carries the level the board puts on it, which changes no output.
void AvrCore::OutputsChanged(avr_irq_t*, std::uint32_t, void* param) {
    auto* const core = static_cast<AvrCore*>(param);
    if (!core->settingInput_) core->ReportOutputs();
}

void AvrCore::ReportOutputs() {
    const std::optional<avr_ioport_state_t> port = PortBState(core_);
    for (int pin = 0; pin < static_cast<int>(drives_.size()); ++pin) {
        const Drive drive = port ? DriveOf(*port, pin) : Drive::None;
        Drive& known = drives_[static_cast<std::size_t>(pin)];
        if (drive == known) continue;
        known = drive;
        if (listener_) listener_(pin, drive, core_->cycle);
    }
}

void AvrCore::SetAnalogInput(int channel, std::uint32_t millivolts) {
    avr_raise_irq(avr_io_getirq(core_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + channel), millivolts);
}

std::uint64_t AvrCore::Cycle() const {
    return core_->cycle;
}

void AvrCore::RunTo(std::uint64_t cycle) {
    bool wakeArmed = false;
    while (core_->cycle < cycle && !halt_) {
        if (core_->state == cpu_Running) {
            RunAwake(cycle);
            continue;
        }
        if (core_->state == cpu_Done) {
            // Asleep with interrupts off: only a reset wakes the chip.
            sleptCycles_ += cycle - core_->cycle;
            core_->cycle = cycle;
            break;
        }
        if (core_->state == cpu_Sleeping && !wakeArmed) {
            avr_cycle_timer_register(core_, cycle - core_->cycle, WakeAtTarget, this);
            wakeArmed = true;
        }
        const bool asleep = core_->state == cpu_Sleeping;
        const std::uint64_t before = core_->cycle;
        const int state = avr_run(core_);
        if (levelRequested_) HoldLevelInterrupt(Int0PinLow());
        if (asleep) sleptCycles_ += core_->cycle - before;
        if (state == cpu_Crashed) StopIfCoreStopped();
    }
    if (wakeArmed) avr_cycle_timer_cancel(core_, WakeAtTarget, this);
}

// One step of avr_run for a core that is awake, in the same order. avr_run asks the cycle
// timers after every instruction, which with its call took a sixth of the time of a core
// serving a serial line; here they are asked only when one is due or the core is no longer
// awake. When the chip has every instruction of its flash, avr_run_one runs on by itself up
// to the next cycle timer or `until`, while no interrupt is pending.
inline void AvrCore::Step(std::uint64_t until, bool single) {
    avr_t* const core = core_;
    std::uint64_t runEnd = core->cycle + 1;
    if (runOn_ && !single) {
        runEnd = until;
        if (const avr_cycle_timer_slot_t* const first = core->cycle_timers.timer)
            runEnd = std::min<std::uint64_t>(runEnd, first->when);
    }
    core->run_cycle_count = runEnd > core->cycle + 1 ? runEnd - core->cycle : 1;
    avr_flashaddr_t next = avr_run_one(core);
    if (markReached_) {
        // The mark ran in place of the breakpoint's instruction: as if it had not.
        markReached_ = false;
        core->state = cpu_Running;
        core->cycle -= 1;
        core->pc %= kFlashBytes;
        return;
    }
    if (core->state == cpu_Stopped) {
        // A word simavr reported: the core at it, its cycle not run, as a check before it.
        core->cycle -= 1;
        return;
    }
    // Run on past the flash end, simavr takes the core for crashed; the chip's program counter
    // wraps there, as for a single step.
    if (core->state == cpu_Crashed && core->pc > core->flashend) {
        core->state = cpu_Running;
        next = core->pc;
    }
    const avr_cycle_timer_slot_t* const first = core->cycle_timers.timer;
    avr_cycle_count_t untilTimer = 0;
    if (core->state != cpu_Running || (first != nullptr && first->when <= core->cycle))
        untilTimer = avr_cycle_timer_process(core);
    // The program counter has as many bits as the flash needs, however far a return, an
    // indirect jump or a branch throws it; wrapped before an interrupt pushes it.
    core->pc = next % (core->flashend + 1);
    if (core->state == cpu_Sleeping) {
        if (!core->sreg[S_I]) {
            core->state = cpu_Done;
            return;
        }
        core->sleep(core, untilTimer);
        core->cycle += 1 + untilTimer;
        // Slept as much as the sleeps that RunTo hands to avr_run.
        sleptCycles_ += 1 + untilTimer;
    }
    if ((core->state == cpu_Running || core->state == cpu_Sleeping) && core->interrupt_state != 0) {
        avr_service_interrupts(core);
        if (levelRequested_) HoldLevelInterrupt(Int0PinLow());
    }
}

// The loop the core spends its time in, kept short: until the cycle, a sleep, a crash or an
// instruction the chip does not have.
void AvrCore::RunAwake(std::uint64_t cycle) {
    avr_t* const core = core_;
    while (core->cycle < cycle && core->state == cpu_Running) {
        const avr_flashaddr_t pc = core->pc;
        if (attention_[pc / 2] != 0) {
            if ((attention_[pc / 2] & kForeign) != 0) {
                char text[64];
                std::snprintf(text, sizeof text, "ungültiger Befehl %04X an Adresse %04X",
                              WordAt(flash_.data(), static_cast<std::uint16_t>(pc)), pc);
                Stop(text);
                HaltAt(ChipDebug::HaltReason::InvalidInstruction);
                return;
            }
            if (resumeAt_ != pc && HaltsAt(static_cast<std::uint16_t>(pc))) return;
            resumeAt_.reset();
            ExecuteOneAtMark();
        } else {
            resumeAt_.reset();
            Step(cycle, false);
        }
    }
    StopIfCoreStopped();
}

// A crash, or a word simavr reported, halts the core for good.
void AvrCore::StopIfCoreStopped() {
    if (core_->state == cpu_Crashed) {
        Stop("Absturz des Kerns");
        HaltAt(ChipDebug::HaltReason::Crashed);
    }
    if (core_->state == cpu_Stopped) {
        core_->pc %= kFlashBytes;
        Stop(ForeignWordText(*core_));
        HaltAt(ChipDebug::HaltReason::InvalidInstruction);
    }
}

// Halts when a breakpoint or the target is due at pc.
bool AvrCore::HaltsAt(std::uint16_t pc) const {
    const std::uint8_t attention = attention_[pc / 2];
    const std::uint16_t sp =
        static_cast<std::uint16_t>(core_->data[R_SPL] | core_->data[R_SPH] << 8);
    if ((attention & kTarget) != 0 && pc == target_ && sp >= targetSp_) {
        const_cast<AvrCore*>(this)->HaltAt(targetReason_);
        return true;
    }
    if ((attention & kBreakpoint) != 0) {
        const_cast<AvrCore*>(this)->HaltAt(ChipDebug::HaltReason::Breakpoint);
        return true;
    }
    return false;
}

// The instruction at pc alone, in place of its mark if it has one.
void AvrCore::ExecuteOneAtMark() {
    const auto pc = static_cast<std::uint16_t>(core_->pc);
    const auto marked = [this](std::uint16_t address) {
        return WordAt(core_->flash, address) == kMarkWord &&
               WordAt(flash_.data(), address) != kMarkWord;
    };
    // An LPM reads the word Z points to as written, within the flash as the chip's Z does.
    std::optional<std::uint16_t> read;
    if (ReadsFlash(WordAt(flash_.data(), pc))) {
        const unsigned zRegister = core_->data[30] | static_cast<unsigned>(core_->data[31]) << 8;
        const auto z = static_cast<std::uint16_t>(zRegister % kFlashBytes & ~1u);
        if (z != pc && marked(z)) read = z;
    }
    const bool markedHere = marked(pc);
    if (markedHere) PutWord(core_->flash, pc, WordAt(flash_.data(), pc));
    if (read) PutWord(core_->flash, *read, WordAt(flash_.data(), *read));
    Step(core_->cycle + 1, true);
    if (markedHere) PutWord(core_->flash, pc, kMarkWord);
    if (read) PutWord(core_->flash, *read, kMarkWord);
}

void AvrCore::MarkReached(avr_t* core, std::uint16_t address, std::uint8_t value, void* param) {
    auto* const self = static_cast<AvrCore*>(param);
    const auto pc = static_cast<std::uint16_t>(core->pc % kFlashBytes);
    if ((self->attention_[pc / 2] & (kBreakpoint | kTarget | kFlashRead)) != 0 &&
        WordAt(self->flash_.data(), pc) != kMarkWord) {
        self->markReached_ = true;
        core->state = cpu_StepDone;
        return;
    }
    core->data[address] = value;
}

void AvrCore::ReadProgram() {
    for (std::size_t word = 0; word < attention_.size(); ++word) {
        const bool implemented =
            Implemented(WordAt(flash_.data(), static_cast<std::uint16_t>(2 * word)));
        attention_[word] = static_cast<std::uint8_t>((attention_[word] & ~kForeign) |
                                                     (implemented ? 0 : kForeign));
    }
    allImplemented_ = AllImplemented(flash_, attention_, kForeign);
    PlaceMarks();
}

// Marks every breakpoint and target word that can carry one; simavr runs on by itself only
// when all do. While any is marked, so is every LPM, which then runs on its own with the
// word it reads as written.
void AvrCore::PlaceMarks() {
    const bool anyMarked = std::any_of(attention_.begin(), attention_.end(), [](std::uint8_t word) {
        return (word & (kBreakpoint | kTarget)) != 0;
    });
    bool allMarked = true;
    for (std::uint16_t word = 0; word < attention_.size(); ++word) {
        const auto address = static_cast<std::uint16_t>(2 * word);
        const std::uint16_t original = WordAt(flash_.data(), address);
        std::uint8_t& attention = attention_[word];
        attention = static_cast<std::uint8_t>(attention & ~kFlashRead);
        if (anyMarked && ReadsFlash(original)) attention |= kFlashRead;
        std::uint16_t placed = original;
        if ((attention & (kBreakpoint | kTarget | kFlashRead)) != 0) {
            const bool inTwoWords =
                TwoWords(original) || (word > 0 && TwoWords(WordAt(flash_.data(), address - 2)));
            if (inTwoWords) {
                allMarked = false;
            } else {
                placed = kMarkWord;
            }
        }
        // In every repetition of the flash, which a run inside simavr can reach before the
        // program counter wraps.
        for (std::size_t at = 0; at < kAddressSpace; at += kFlashBytes)
            PutWord(core_->flash + at, address, placed);
    }
    runOn_ = allImplemented_ && allMarked;
}

void AvrCore::HaltAt(ChipDebug::HaltReason reason) {
    halt_ = ChipDebug::HaltEvent{reason, static_cast<std::uint16_t>(core_->pc % kFlashBytes)};
    newHalt_ = true;
    if (target_ != kNoTarget) {
        attention_[target_ / 2] &= static_cast<std::uint8_t>(~kTarget);
        target_ = kNoTarget;
        PlaceMarks();
    }
}

std::optional<ChipDebug::HaltEvent> AvrCore::TakeNewHalt() {
    if (!std::exchange(newHalt_, false)) return std::nullopt;
    return halt_;
}

void AvrCore::Halt() {
    if (!halt_) HaltAt(ChipDebug::HaltReason::Requested);
}

void AvrCore::Resume() {
    if (!halt_ || core_->state == cpu_Crashed) return;
    // A word simavr reported runs again, and is reported again.
    if (core_->state == cpu_Stopped) core_->state = cpu_Running;
    resumeAt_ = static_cast<std::uint16_t>(core_->pc);
    halt_.reset();
    stopReason_.clear();
}

void AvrCore::StepInstruction() {
    if (core_->state == cpu_Crashed) return;
    if (core_->state == cpu_Stopped) core_->state = cpu_Running;
    const auto pc = static_cast<std::uint16_t>(core_->pc);
    if (core_->state == cpu_Running) {
        if ((attention_[pc / 2] & kForeign) != 0) {
            RunAwake(core_->cycle + 1);  // halts there, with its reason
            return;
        }
        ExecuteOneAtMark();
    } else if (core_->state == cpu_Sleeping) {
        const std::uint64_t before = core_->cycle;
        avr_run(core_);
        if (levelRequested_) HoldLevelInterrupt(Int0PinLow());
        sleptCycles_ += core_->cycle - before;
    }
    StopIfCoreStopped();
    if (!Stopped()) HaltAt(ChipDebug::HaltReason::Stepped);
}

void AvrCore::StepOver() {
    const auto pc = static_cast<std::uint16_t>(core_->pc);
    const std::uint16_t op = WordAt(flash_.data(), pc);
    const bool call = (op & 0xF000) == 0xD000 || op == 0x9509;  // RCALL, ICALL
    if (!halt_ || !call || core_->state != cpu_Running) {
        Halt();
        StepInstruction();
        return;
    }
    SetTarget(static_cast<std::uint16_t>((pc + 2) % kFlashBytes), ChipDebug::HaltReason::Stepped,
              static_cast<std::uint16_t>(core_->data[R_SPL] | core_->data[R_SPH] << 8));
    Resume();
}

void AvrCore::RunToAddress(std::uint16_t address) {
    Halt();
    SetTarget(static_cast<std::uint16_t>(address % kFlashBytes & ~1u),
              ChipDebug::HaltReason::RunToReached, 0);
    Resume();
}

void AvrCore::SetTarget(std::uint16_t address, ChipDebug::HaltReason reason, std::uint16_t sp) {
    target_ = address;
    targetReason_ = reason;
    targetSp_ = sp;
    attention_[address / 2] |= kTarget;
    PlaceMarks();
}

void AvrCore::SetBreakpoint(std::uint16_t address, bool set) {
    if (address >= kFlashBytes) return;
    std::uint8_t& attention = attention_[address / 2];
    attention = static_cast<std::uint8_t>(set ? attention | kBreakpoint : attention & ~kBreakpoint);
    PlaceMarks();
}

bool AvrCore::HasBreakpoint(std::uint16_t address) const {
    return address < kFlashBytes && (attention_[address / 2] & kBreakpoint) != 0;
}

ChipDebug::Registers AvrCore::ReadRegisters() const {
    ChipDebug::Registers registers;
    std::memcpy(registers.r.data(), core_->data, registers.r.size());
    std::uint8_t sreg = 0;
    for (int flag = 0; flag < 8; ++flag)
        if (core_->sreg[flag]) sreg = static_cast<std::uint8_t>(sreg | 1u << flag);
    registers.sreg = sreg;
    registers.sp = static_cast<std::uint16_t>(core_->data[R_SPL] | core_->data[R_SPH] << 8);
    registers.pc = static_cast<std::uint16_t>(core_->pc);
    return registers;
}

void AvrCore::WriteRegisters(const ChipDebug::Registers& registers) {
    std::memcpy(core_->data, registers.r.data(), registers.r.size());
    core_->data[R_SREG] = registers.sreg;
    for (int flag = 0; flag < 8; ++flag)
        avr_sreg_set(core_, static_cast<std::uint8_t>(flag),
                     static_cast<std::uint8_t>((registers.sreg >> flag) & 1u));
    core_->data[R_SPL] = static_cast<std::uint8_t>(registers.sp);
    core_->data[R_SPH] = static_cast<std::uint8_t>(registers.sp >> 8);
    core_->pc = registers.pc % kFlashBytes & ~1u;
    if (halt_) halt_->pc = static_cast<std::uint16_t>(core_->pc);
}

std::uint8_t AvrCore::ReadData(std::uint16_t address) {
    if (address >= ChipDebug::kDataEnd) return 0;
    if (address == R_SREG) return ReadRegisters().sreg;
    // PINB and TCNT0 read as the program reads them; the ADC's result registers not, whose read
    // simavr takes for the program's.
    if (address == kPinbAddress || address == kTcnt0Address) {
        const avr_io_addr_t io = AVR_DATA_TO_IO(address);
        if (core_->io[io].r.c)
            core_->data[address] = core_->io[io].r.c(core_, address, core_->io[io].r.param);
    }
    return core_->data[address];
}

bool AvrCore::WriteData(std::uint16_t address, std::uint8_t value) {
    if (address >= ChipDebug::kDataEnd) return false;
    if (address == R_SREG) {
        ChipDebug::Registers registers = ReadRegisters();
        registers.sreg = value;
        WriteRegisters(registers);
        return true;
    }
    if (address > ChipDebug::kIoStart && address < ChipDebug::kSramStart) {
        const avr_io_addr_t io = AVR_DATA_TO_IO(address);
        if (core_->io[io].w.c) {
            core_->io[io].w.c(core_, address, value, core_->io[io].w.param);
            return true;
        }
    }
    core_->data[address] = value;
    return true;
}

void AvrCore::WriteProgram(std::uint16_t address, std::uint8_t value) {
    if (address >= kFlashBytes) return;
    flash_[address] = value;
    ReadProgram();
}

bool AvrCore::Sleeping() const {
    return core_->state == cpu_Sleeping || core_->state == cpu_Done;
}

void AvrCore::SetInput(int pin, bool high) {
    settingInput_ = true;
    avr_raise_irq(pins_[static_cast<std::size_t>(pin)], high ? 1 : 0);
    settingInput_ = false;
}

AvrCore::Drive AvrCore::PinDrive(int pin) const {
    const std::optional<avr_ioport_state_t> port = PortBState(core_);
    return port ? DriveOf(*port, pin) : Drive::None;
}

bool AvrCore::DrivesHigh(int pin) const {
    return PinDrive(pin) == Drive::High;
}

void AvrCore::Stop(const std::string& reason) {
    stopReason_ = reason;
}
