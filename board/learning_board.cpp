#include "learning_board.h"

namespace {

using Line = PortPlatform::Line;

// The wiring of the Start picture, one row a connection. A driver passes its port line's
// level to the pin through its series resistance; a pressed switch pulls the pin to ground
// harder than the driver holds it up (the 10k pull-ups hold the pins up only where no driver
// is, which the board does not have). DTR also feeds RES through the third driver and its
// 100 nF capacitor, whose rule IspChip keeps. RTS goes nowhere.
struct PinFromLine {
    int pin;
    Line driver;
    int pullingSwitch;  // S1 or S2, to ground
};
constexpr PinFromLine kPinsFromLines[] = {
    {0, Line::Dtr, 1},       // DTR -> driver -> PB0 (MOSI); S1 to ground
    {2, Line::TxdBreak, 2},  // TXD break -> driver -> PB2 (SCK); S2 to ground
};
constexpr Line kResetDriverLine = Line::Dtr;  // DTR -> third driver, 100 nF -> RES
constexpr int kMosiPin = 0;
constexpr int kSckPin = 2;
constexpr int kLed1Pin = 1;  // PB1 -> 1k -> LED1 green -> ground
constexpr int kLed2Pin = 3;  // PB3 -> 1k -> LED2 red -> ground
constexpr int kRxdPin = 4;   // PB4 -> RXD and CTS: PB4 high is the line's positive level
// PB2 also takes TXD's data: TXD at its positive level (start bit, 0 bit, break) drives it high.

// The analog inputs read the pin's own level while it drives, else a fixed voltage.
struct AnalogInput {
    int channel;
    int pin;
    std::uint32_t openMillivolts;
};
constexpr AnalogInput kAnalogInputs[] = {
    {2, 4, 2500},  // ADC2 on PB4: half the supply
    {3, 3, 1000},  // ADC3 on PB3: 1 V
};
constexpr std::uint32_t kSupplyMillivolts = 5000;

constexpr int kPinCount = 5;  // PB0 to PB4; PB5 is RES
constexpr Signals::Signal kPinSignals[kPinCount] = {Signals::Signal::Pb0, Signals::Signal::Pb1,
                                                    Signals::Signal::Pb2, Signals::Signal::Pb3,
                                                    Signals::Signal::Pb4};
constexpr std::uint32_t kDefaultBaudRate = 9600;

}  // namespace

LearningBoard::LearningBoard(const Flash& flash, std::int64_t now, std::int64_t counterFrequency)
    : frequency_(counterFrequency), start_(now), reached_(now), chip_(flash) {
    chip_.TakeLevels(false, false, false, now, counterFrequency);
    core_.SetOutputListener([this](int pin, AvrCore::Drive drive, std::uint64_t cycle) {
        PinDriveChanged(pin, drive, cycle);
    });
    ResetCore();
    SetBaudRate(kDefaultBaudRate);
}

// Every pin an input after the reset: the analog inputs read their fixed voltages, the pins
// driven from the port read the lines.
void LearningBoard::ResetCore() {
    core_.Reset(chip_.FlashMemory());
    for (const AnalogInput& input : kAnalogInputs)
        PinDriveChanged(input.pin, core_.PinDrive(input.pin), core_.Cycle());
    for (const PinFromLine& wire : kPinsFromLines) core_.SetInput(wire.pin, PinInputHigh(wire.pin));
}

void LearningBoard::PinDriveChanged(int pin, AvrCore::Drive drive, std::uint64_t cycle) {
    for (const AnalogInput& input : kAnalogInputs) {
        if (input.pin != pin) continue;
        const std::uint32_t millivolts = drive == AvrCore::Drive::High  ? kSupplyMillivolts
                                         : drive == AvrCore::Drive::Low ? 0
                                                                        : input.openMillivolts;
        core_.SetAnalogInput(input.channel, millivolts);
    }
    // A step of a halted core happens at the reading reached.
    const std::int64_t at = coreRunning_ && !core_.CurrentHalt() ? CounterAt(cycle) : reached_;
    if (pin == kRxdPin) {
        rxdPositive_ = drive == AvrCore::Drive::High;
        receiver_.LineChanges(rxdPositive_, at);
    }
    RecordPins(at);
}

// A pin that nothing drives reads low: the LEDs and the RXD driver pull it there.
bool LearningBoard::PinHigh(int pin) const {
    const AvrCore::Drive drive = core_.ReportedDrive(pin);
    return drive == AvrCore::Drive::High || (drive == AvrCore::Drive::None && PinInputHigh(pin));
}

void LearningBoard::RecordInto(Signals::Trace* trace, std::int64_t now) {
    AdvanceTo(now);
    trace_ = trace;
    if (trace_ == nullptr) return;
    const std::int64_t at = reached_ + traceOffset_;
    for (int pin = 0; pin < kPinCount; ++pin) trace_->Start(kPinSignals[pin], PinHigh(pin), at);
    trace_->Start(Signals::Signal::Res, chip_.ResHigh(), at);
    trace_->Start(Signals::Signal::Led1, Led1Lit(), at);
    trace_->Start(Signals::Signal::Led2, Led2Lit(), at);
}

void LearningBoard::RecordPins(std::int64_t reading) {
    if (trace_ == nullptr) return;
    const std::int64_t at = reading + traceOffset_;
    for (int pin = 0; pin < kPinCount; ++pin) trace_->Record(kPinSignals[pin], PinHigh(pin), at);
    trace_->Record(Signals::Signal::Res, chip_.ResHigh(), at);
    trace_->Record(Signals::Signal::Led1, Led1Lit(), at);
    trace_->Record(Signals::Signal::Led2, Led2Lit(), at);
}

void LearningBoard::SetBaudRate(std::uint32_t baudRate) {
    const double bitTicks = static_cast<double>(frequency_) / baudRate;
    transmitter_.SetBitTicks(bitTicks);
    receiver_.SetBitTicks(bitTicks);
}

void LearningBoard::SendByte(std::uint8_t value, std::int64_t now) {
    AdvanceTo(now);
    transmitter_.Send(value, reached_);
    // A frame that starts at once starts with this very reading.
    txdData_ = transmitter_.PositiveAt(reached_);
    DriveInputs(reached_);
}

std::uint32_t LearningBoard::ReceivedBytes(std::int64_t now) {
    AdvanceTo(now);
    return receiver_.Arrived(reached_);
}

std::optional<std::uint8_t> LearningBoard::TakeReceivedByte(std::int64_t now) {
    AdvanceTo(now);
    return receiver_.Take(reached_);
}

void LearningBoard::Purge(std::int64_t now) {
    AdvanceTo(now);
    transmitter_.Purge(reached_);
    receiver_.Purge(reached_);
}

bool LearningBoard::Cts(std::int64_t now) {
    AdvanceTo(now);
    return rxdPositive_;
}

bool LearningBoard::LineOn(Line line) const {
    switch (line) {
        case Line::Dtr:
            return dtr_;
        case Line::Rts:
            return rts_;
        case Line::TxdBreak:
            return txdBreak_;
    }
    return false;
}

// TXD is at its positive level in a break and for each start bit and 0 bit it sends.
bool LearningBoard::LinePositive(Line line) const {
    return LineOn(line) || (line == Line::TxdBreak && txdData_);
}

bool LearningBoard::PinInputHigh(int pin) const {
    for (const PinFromLine& wire : kPinsFromLines) {
        if (wire.pin == pin)
            return LinePositive(wire.driver) && !switchPressed_[wire.pullingSwitch - 1];
    }
    return false;
}

void LearningBoard::SetLine(Line line, bool on, std::int64_t now) {
    AdvanceTo(now);
    switch (line) {
        case Line::Dtr:
            dtr_ = on;
            break;
        case Line::Rts:
            rts_ = on;
            break;
        case Line::TxdBreak:
            txdBreak_ = on;
            break;
    }
    DriveInputs(reached_);
}

void LearningBoard::SetSwitchPressed(int number, bool pressed, std::int64_t now) {
    if (number != 1 && number != 2) return;
    AdvanceTo(now);
    switchPressed_[number - 1] = pressed;
    DriveInputs(reached_);
}

void LearningBoard::DriveInputs(std::int64_t now) {
    const bool resWasHigh = chip_.ResHigh();
    chip_.Drive(IspChip::Pin::ResDriver, LineOn(kResetDriverLine), now);
    chip_.Drive(IspChip::Pin::Mosi, PinInputHigh(kMosiPin), now);
    chip_.Drive(IspChip::Pin::Sck, PinInputHigh(kSckPin), now);
    if (resWasHigh && !chip_.ResHigh()) {
        // In reset every pin is an input: the LEDs go dark.
        coreRunning_ = false;
        ResetCore();
    }
    for (const PinFromLine& wire : kPinsFromLines) core_.SetInput(wire.pin, PinInputHigh(wire.pin));
    RecordPins(now);
}

void LearningBoard::AdvanceTo(std::int64_t now) {
    if (now < reached_) now = reached_;
    // Changes due before now happen in order, each at its own moment.
    for (;;) {
        const std::int64_t rise = chip_.PendingResRise();
        const std::optional<std::int64_t> txdChange = transmitter_.NextChange(reached_);
        const bool riseDue = rise >= 0 && rise <= now && (!txdChange || rise <= *txdChange);
        if (riseDue) {
            RunCoreUntil(rise);
            reached_ = rise;
            LetResRise(rise);
            continue;
        }
        if (!txdChange || *txdChange > now) break;
        RunCoreUntil(*txdChange);
        reached_ = *txdChange;
        txdData_ = transmitter_.PositiveAt(reached_);
        DriveInputs(reached_);
    }
    RunCoreUntil(now);
    reached_ = now;
    transmitter_.Forget(now);
    receiver_.Advance(now);
}

void LearningBoard::LetResRise(std::int64_t rise) {
    chip_.Settle(rise);
    ResetCore();
    coreRunning_ = true;
    coreCycleAtRise_ = core_.Cycle();
    riseCounter_ = rise;
    RecordPins(rise);
}

std::int64_t LearningBoard::CounterAt(std::uint64_t cycle) const {
    const std::uint64_t cycles = cycle - coreCycleAtRise_;
    const auto frequency = static_cast<std::uint64_t>(frequency_);
    return riseCounter_ +
           static_cast<std::int64_t>(cycles / AvrCore::kClockHz * frequency +
                                     cycles % AvrCore::kClockHz * frequency / AvrCore::kClockHz);
}

std::uint64_t LearningBoard::CyclesUntil(std::int64_t counter) const {
    // In two parts, so that hours of a fine counter do not overflow.
    const auto ticks = static_cast<std::uint64_t>(counter - riseCounter_);
    const auto frequency = static_cast<std::uint64_t>(frequency_);
    return coreCycleAtRise_ + ticks / frequency * AvrCore::kClockHz +
           ticks % frequency * AvrCore::kClockHz / frequency;
}

void LearningBoard::RunCoreUntil(std::int64_t counter) {
    if (coreRunning_ && counter > riseCounter_) core_.RunTo(CyclesUntil(counter));
}

bool LearningBoard::Led1Lit() const {
    return coreRunning_ && core_.DrivesHigh(kLed1Pin);
}

bool LearningBoard::Led2Lit() const {
    return coreRunning_ && core_.DrivesHigh(kLed2Pin);
}

void LearningBoard::DebugCore(std::int64_t now, const std::function<void(AvrCore&)>& operation) {
    AdvanceTo(now);
    const bool haltedBefore = core_.CurrentHalt().has_value();
    operation(core_);
    if (!coreRunning_ || !(haltedBefore || core_.CurrentHalt())) return;
    // The core's cycle at the reading reached: no cycle of the halt is caught up.
    coreCycleAtRise_ = core_.Cycle();
    riseCounter_ = reached_;
}

void LearningBoard::WriteFlashByte(std::size_t address, std::uint8_t value, std::int64_t now) {
    chip_.WriteByte(address, value);
    DebugCore(now, [&](AvrCore& core) {
        core.WriteProgram(static_cast<std::uint16_t>(address), chip_.FlashMemory()[address]);
    });
}

LearningBoard::ChipState LearningBoard::State() const {
    if (!chip_.ResHigh()) return chip_.Programming() ? ChipState::Programming : ChipState::InReset;
    if (core_.Stopped()) return ChipState::Stopped;
    if (core_.CurrentHalt()) return ChipState::Halted;
    return core_.Sleeping() ? ChipState::Sleeping : ChipState::Running;
}

std::string LearningBoard::StopReason() const {
    return chip_.ResHigh() ? core_.StopReason() : std::string();
}

std::uint64_t LearningBoard::ChipCycles() const {
    return core_.Cycle();
}
