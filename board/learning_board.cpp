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

}  // namespace

LearningBoard::LearningBoard(const Flash& flash, std::int64_t now, std::int64_t counterFrequency)
    : frequency_(counterFrequency), start_(now), reached_(now), chip_(flash) {
    chip_.TakeLevels(false, false, false, now, counterFrequency);
    core_.Reset(flash);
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

bool LearningBoard::PinInputHigh(int pin) const {
    for (const PinFromLine& wire : kPinsFromLines) {
        if (wire.pin == pin) return LineOn(wire.driver) && !switchPressed_[wire.pullingSwitch - 1];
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
        core_.Reset(chip_.FlashMemory());
    }
    for (const PinFromLine& wire : kPinsFromLines) core_.SetInput(wire.pin, PinInputHigh(wire.pin));
}

void LearningBoard::AdvanceTo(std::int64_t now) {
    if (now < reached_) now = reached_;
    const std::int64_t rise = chip_.PendingResRise();
    if (rise >= 0 && rise <= now) {
        chip_.Settle(rise);
        core_.Reset(chip_.FlashMemory());
        coreRunning_ = true;
        coreCycleAtRise_ = core_.Cycle();
        riseCounter_ = rise;
        for (const PinFromLine& wire : kPinsFromLines)
            core_.SetInput(wire.pin, PinInputHigh(wire.pin));
    }
    RunCoreUntil(now);
    reached_ = now;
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

LearningBoard::ChipState LearningBoard::State() const {
    if (!chip_.ResHigh()) return chip_.Programming() ? ChipState::Programming : ChipState::InReset;
    return core_.Stopped() ? ChipState::Stopped : ChipState::Running;
}

std::string LearningBoard::StopReason() const {
    return chip_.ResHigh() ? core_.StopReason() : std::string();
}

std::uint64_t LearningBoard::ChipCycles() const {
    return core_.Cycle();
}
