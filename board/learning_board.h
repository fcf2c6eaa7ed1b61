#pragma once

// The learning board around its ATtiny13: the port's lines and the two switches reach the
// chip's pins through the wiring of the Start picture, the chip's programming interface takes
// what a pass shifts in while RES is low, and the core runs the flash while RES is high.
// Time is a counter reading; every change takes effect at its own reading, and the core is
// brought up to a reading before anything happens at it. Nothing waits in real time.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "avr_core.h"
#include "isp_chip.h"
#include "port_platform.h"
#include "serial_path.h"
#include "signal_trace.h"

class LearningBoard {
  public:
    enum class ChipState { Running, Sleeping, InReset, Programming, Stopped, Halted };
    using Flash = IspChip::Flash;

    // The port's lines all off, as a board without a port sees them, the switches released.
    LearningBoard(const Flash& flash, std::int64_t now, std::int64_t counterFrequency);

    void SetLine(PortPlatform::Line line, bool on, std::int64_t now);
    // number 1 or 2; others are ignored.
    void SetSwitchPressed(int number, bool pressed, std::int64_t now);
    // Runs the chip up to now.
    void AdvanceTo(std::int64_t now);

    // The byte channel: TXD into PB2, PB4 back to RXD and CTS, at the port's baud rate.
    void SetBaudRate(std::uint32_t baudRate);
    void SendByte(std::uint8_t value, std::int64_t now);
    std::uint32_t ReceivedBytes(std::int64_t now);
    std::optional<std::uint8_t> TakeReceivedByte(std::int64_t now);
    // The earliest reading after the one reached at which another byte can be received.
    std::int64_t NextArrival() const { return receiver_.NextArrival(reached_); }
    std::int64_t Reached() const { return reached_; }
    // Discards what waits to be sent and what has been received.
    void Purge(std::int64_t now);
    bool Cts(std::int64_t now);

    bool Led1Lit() const;
    bool Led2Lit() const;
    ChipState State() const;
    std::string StopReason() const;
    // The level of a pin of port B as the chip's inputs see it, for the board's own checks.
    bool PinInputHigh(int pin) const;

    // Records every change of the pins, RES and the LEDs into trace from now on; none stops it.
    void RecordInto(Signals::Trace* trace, std::int64_t now);
    // How far the program's counter, which the trace is on, stands ahead of the board's
    // readings after time the board skipped.
    void SetTraceOffset(std::int64_t ticks) { traceOffset_ = ticks; }

    const Flash& FlashMemory() const { return chip_.FlashMemory(); }
    void WearOut(std::size_t address, std::uint8_t bitsStuckLow) {
        chip_.WearOut(address, bitsStuckLow);
    }
    std::uint64_t FlashWrites() const { return chip_.FlashWrites(); }
    // A debug operation on the core at the reading now (see chip_debug.h). The core's clock
    // stands while it is halted, and goes on from there when it runs again.
    void DebugCore(std::int64_t now, const std::function<void(AvrCore&)>& operation);
    // A byte of the flash written by a debugger: the core runs the new program at once.
    void WriteFlashByte(std::size_t address, std::uint8_t value, std::int64_t now);
    const AvrCore& Core() const { return core_; }
    std::optional<ChipDebug::HaltEvent> TakeNewHalt() { return core_.TakeNewHalt(); }

    // Cycles the chip's clock has run since the board was made, and how many of them the
    // core slept through.
    std::uint64_t ChipCycles() const;
    std::uint64_t SleptCycles() const { return core_.SleptCycles(); }

  private:
    bool LineOn(PortPlatform::Line line) const;
    bool LinePositive(PortPlatform::Line line) const;
    void DriveInputs(std::int64_t now);
    std::uint64_t CyclesUntil(std::int64_t counter) const;
    std::int64_t CounterAt(std::uint64_t cycle) const;
    void RunCoreUntil(std::int64_t counter);
    void LetResRise(std::int64_t rise);
    void ResetCore();
    void PinDriveChanged(int pin, AvrCore::Drive drive, std::uint64_t cycle);
    bool PinHigh(int pin) const;
    void RecordPins(std::int64_t reading);

    std::int64_t frequency_;
    std::int64_t start_;
    std::int64_t reached_;
    bool dtr_ = false;
    bool rts_ = false;
    bool txdBreak_ = false;
    bool txdData_ = false;  // the transmitter holds TXD at its positive level
    bool switchPressed_[2] = {false, false};
    IspChip chip_;
    AvrCore core_;
    bool coreRunning_ = false;
    // Where the core's cycle count stood when RES last rose, and the counter at that moment.
    std::uint64_t coreCycleAtRise_ = 0;
    std::int64_t riseCounter_ = 0;
    SerialTransmitter transmitter_;
    SerialReceiver receiver_;
    bool rxdPositive_ = false;
    Signals::Trace* trace_ = nullptr;
    std::int64_t traceOffset_ = 0;
};
