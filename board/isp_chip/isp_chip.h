#pragma once

// The ATtiny13 as its serial programming interface sees the world: it samples MOSI on each
// rising SCK edge while RES is low, assembles bytes MSB first and instructions of four bytes,
// and executes them on its 1 KiB flash. RES follows the reset driver's input through the
// board's 100 nF capacitor: only a level held for a while lifts it, short pulses do not.
// Every rule of the interface that a sequence breaks is recorded; an instruction that breaks
// one the chip depends on is lost, as on the real chip. Time is in ticks of a counter.
// No dependency on any port or simulator, so that the Windows build's tests use it too.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "chip_flash.h"

class IspChip {
  public:
    static constexpr int kFlashBytes = kChipFlashBytes;
    using Flash = std::array<std::uint8_t, kFlashBytes>;

    // The chip's inputs as the board wires them.
    enum class Pin { Mosi, Sck, ResDriver };
    enum class Kind { ProgrammingEnable, ChipErase, LoadLow, LoadHigh, WritePage, Unknown };

    struct Instruction {
        std::array<std::uint8_t, 4> bytes;
        std::int64_t firstEdge;  // counter at the rising edge of its first bit
        Kind kind() const;
    };

    explicit IspChip(const Flash& flash);

    // Takes the inputs as they are at now, with history unknown: a RES that is high counts as
    // high since long ago, but not as a pulse that prepares Programming Enable.
    void TakeLevels(bool resDriver, bool mosi, bool sck, std::int64_t now,
                    std::int64_t counterFrequency);
    // An input changes its level at counter (a call that repeats the level is no change).
    void Drive(Pin pin, bool level, std::int64_t counter);
    // Lets RES rise if its driver has held it up long enough by now.
    void Settle(std::int64_t now);
    // The moment RES rises if the inputs stay as they are, or -1 when it will not rise.
    std::int64_t PendingResRise() const;

    bool ResHigh() const { return resHigh_; }
    // RES high, or about to be by now: the chip runs its program.
    bool Running(std::int64_t now) const;
    // Programming Enable accepted and RES still low.
    bool Programming() const { return programming_; }

    const Flash& FlashMemory() const { return flash_; }
    // Counts the erases and page writes executed: a changed count means a changed flash.
    std::uint64_t FlashWrites() const { return flashWrites_; }

    // A byte written by a debugger, as a write pass would leave it (worn bits stay 0).
    void WriteByte(std::size_t address, std::uint8_t value);
    // A worn cell: the given bits of the byte at address stay 0 whatever is erased or written.
    void WearOut(std::size_t address, std::uint8_t bitsStuckLow);

    const std::vector<Instruction>& Instructions() const { return instructions_; }
    int Count(Kind kind) const;
    const std::vector<std::string>& Violations() const { return violations_; }

  protected:
    std::int64_t Ticks(double millis) const;
    void Violation(std::int64_t counter, const std::string& what);

  private:
    void LeaveReset();
    void EnterReset(std::int64_t counter);
    void ClockIn(bool bit, std::int64_t now);
    void Execute(const Instruction& instruction, bool tooFast, std::int64_t completed);
    void ClockEdge(bool rising, std::int64_t counter);

    void ApplyWear();

    Flash flash_;
    Flash stuckLow_{};
    std::array<std::uint8_t, kPageBytes> pageBuffer_{};
    std::array<bool, kPageWords> lowLoaded_{};
    std::uint64_t flashWrites_ = 0;

    std::int64_t frequency_ = 1;
    std::int64_t minSckPhaseTicks_ = 0;
    std::int64_t resetRiseTicks_ = 0;
    std::int64_t enableDelayTicks_ = 0;
    std::int64_t eraseTicks_ = 0;
    std::int64_t pageWriteTicks_ = 0;

    bool resDriver_ = false;
    bool mosi_ = false;
    bool sck_ = false;
    std::int64_t resDriverUpSince_ = 0;
    std::int64_t lastSckEdge_ = 0;
    bool resHigh_ = false;
    // RES rose with SCK low and SCK has not risen since: its fall prepares Programming Enable.
    bool cleanPulse_ = false;
    bool enableAllowed_ = false;
    std::int64_t resLowSince_ = 0;
    bool programming_ = false;
    std::int64_t busyUntil_ = 0;

    int bitsIn_ = 0;
    std::uint8_t shift_ = 0;
    int bytesIn_ = 0;
    bool pendingTooFast_ = false;
    Instruction pending_{};

    std::vector<Instruction> instructions_;
    std::vector<std::string> violations_;
};
