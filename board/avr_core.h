#pragma once

// The ATtiny13 core of simavr at the clock of a factory-new chip, run in whole instructions
// up to a given cycle. It never sleeps in real time, runs through erased flash and wraps at
// its end as the chip does, and stops for good at an instruction the chip does not have or
// when the simulator reports a crash, until the next reset.

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "chip_debug.h"
#include "chip_flash.h"

struct avr_t;
struct avr_irq_t;
struct avr_extint_t;

class AvrCore {
  public:
    static constexpr std::uint32_t kClockHz = 1'200'000;
    static constexpr int kFlashBytes = kChipFlashBytes;

    AvrCore();
    ~AvrCore();
    AvrCore(const AvrCore&) = delete;
    AvrCore& operator=(const AvrCore&) = delete;

    // Restarts the program in flash from address 0, as a rising RES does.
    void Reset(const std::array<std::uint8_t, kFlashBytes>& flash);
    // Runs until the core's cycle count reaches cycle (or the core has stopped).
    void RunTo(std::uint64_t cycle);
    std::uint64_t Cycle() const;
    // The cycle of the last reset.
    std::uint64_t ResetCycle() const { return resetCycle_; }

    // The level that the board puts on a pin of port B; the chip reads it while the pin is
    // an input.
    void SetInput(int pin, bool high);
    // The pin is an output driving high.
    bool DrivesHigh(int pin) const;
    enum class Drive { None, Low, High };
    Drive PinDrive(int pin) const;
    // The drive last reported to the listener, without asking the core.
    Drive ReportedDrive(int pin) const { return drives_[static_cast<std::size_t>(pin)]; }
    // Called, with the core's cycle, whenever the way a pin is driven changes.
    using OutputListener = std::function<void(int pin, Drive drive, std::uint64_t cycle)>;
    void SetOutputListener(OutputListener listener) { listener_ = std::move(listener); }
    // The voltage an analog input reads from now on.
    void SetAnalogInput(int channel, std::uint32_t millivolts);

    // Asleep, until an interrupt or (with interrupts off) a reset wakes it.
    bool Sleeping() const;
    // Cycles the core has spent asleep since it was made.
    std::uint64_t SleptCycles() const { return sleptCycles_; }

    bool Stopped() const { return !stopReason_.empty(); }
    const std::string& StopReason() const { return stopReason_; }

    // Debugging. A halted core runs no cycle in RunTo; a reset lets it run and keeps the
    // breakpoints. An instruction the chip does not have and a crash are halts too, which no
    // Resume() ends.
    std::optional<ChipDebug::HaltEvent> CurrentHalt() const { return halt_; }
    // A halt since the last call, once.
    std::optional<ChipDebug::HaltEvent> TakeNewHalt();
    void Halt();
    void Resume();
    void StepInstruction();
    void StepOver();
    void RunToAddress(std::uint16_t address);
    void SetBreakpoint(std::uint16_t address, bool set);
    bool HasBreakpoint(std::uint16_t address) const;
    ChipDebug::Registers ReadRegisters() const;
    void WriteRegisters(const ChipDebug::Registers& registers);
    std::uint8_t ReadData(std::uint16_t address);
    bool WriteData(std::uint16_t address, std::uint8_t value);
    // The program as written, without the breakpoints' marks.
    const std::array<std::uint8_t, kFlashBytes>& Program() const { return flash_; }
    void WriteProgram(std::uint16_t address, std::uint8_t value);

  private:
    void Stop(const std::string& reason);
    void HaltAt(ChipDebug::HaltReason reason);
    void StopIfCoreStopped();
    void RunAwake(std::uint64_t cycle);
    void Step(std::uint64_t until, bool single);
    bool HaltsAt(std::uint16_t pc) const;
    void ExecuteOneAtMark();
    void SetTarget(std::uint16_t address, ChipDebug::HaltReason reason, std::uint16_t sp);
    void ReadProgram();
    void PlaceMarks();
    static void MarkReached(avr_t* core, std::uint16_t address, std::uint8_t value, void* param);
    static void OutputsChanged(avr_irq_t* irq, std::uint32_t value, void* param);
    void ReportOutputs();
    static void LevelPinChanged(avr_irq_t* irq, std::uint32_t value, void* param);
    static void LevelSettingWritten(avr_t* core, std::uint16_t address, std::uint8_t value,
                                    void* param);
    void HoldLevelInterrupt(bool pinLow);
    bool Int0PinLow() const;

    avr_t* core_ = nullptr;
    std::array<avr_irq_t*, 6> pins_{};
    std::array<std::uint8_t, kFlashBytes> flash_{};
    // For each word of the flash, why the run looks at it before it runs it: an instruction
    // the chip does not have, a breakpoint, the target of RunToAddress or StepOver, an LPM
    // while there are breakpoints.
    enum Attention : std::uint8_t { kForeign = 1, kBreakpoint = 2, kTarget = 4, kFlashRead = 8 };
    std::array<std::uint8_t, kFlashBytes / 2> attention_{};
    bool allImplemented_ = false;
    // simavr runs on through several instructions by itself only while every breakpoint and
    // target word carries its mark, which a two-word instruction's words cannot.
    bool runOn_ = false;
    std::optional<ChipDebug::HaltEvent> halt_;
    bool newHalt_ = false;
    ChipDebug::HaltReason targetReason_ = ChipDebug::HaltReason::RunToReached;
    static constexpr std::uint16_t kNoTarget = 0xFFFF;
    std::uint16_t target_ = kNoTarget;
    std::uint16_t targetSp_ = 0;  // StepOver's target counts once the stack is back there
    // The run starts with the instruction at this address even where it would halt.
    std::optional<std::uint16_t> resumeAt_;
    bool markReached_ = false;
    std::uint64_t resetCycle_ = 0;
    std::string stopReason_;
    OutputListener listener_;
    std::array<Drive, 6> drives_{};
    std::uint64_t sleptCycles_ = 0;
    bool settingInput_ = false;
    avr_extint_t* extint_ = nullptr;
    // INT0 requested by its low level, which simavr does not keep up by itself.
    bool levelRequested_ = false;
};
