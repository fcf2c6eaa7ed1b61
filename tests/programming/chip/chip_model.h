#pragma once

// An ATtiny13 on the simulated board, seen through its serial programming interface: it
// samples MOSI (DTR) on each rising SCK edge (TXD break on), assembles bytes MSB first and
// instructions of four bytes, and executes them on its own 1 KiB flash. RES follows DTR
// through the board's third driver and its 100 nF capacitor: only a DTR level held for a
// while lifts it, the short data pulses do not. The model also records every rule of the
// interface that a sequence breaks, and the length of every clock phase.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "sim_board.h"

class ChipModel {
  public:
    static constexpr int kFlashBytes = 1024;

    enum class Kind { ProgrammingEnable, ChipErase, LoadLow, LoadHigh, WritePage, Unknown };

    struct Instruction {
        std::array<std::uint8_t, 4> bytes;
        std::int64_t firstEdge;  // counter at the rising edge of its first bit
        Kind kind() const;
    };

    // The flash holds an earlier program, so that a missing erase or a page not written shows.
    ChipModel();
    ~ChipModel();
    ChipModel(const ChipModel&) = delete;
    ChipModel& operator=(const ChipModel&) = delete;

    // Takes the lines as they are now. Call after the board's clock has been chosen.
    void TakeLines();
    // TakeLines, then becomes the board's line observer.
    void Attach();
    // For a caller that observes the lines itself, or replays recorded changes, after TakeLines.
    void Observe(const SimBoard::LineChange& change);

    const std::array<std::uint8_t, kFlashBytes>& Flash() const { return flash_; }
    // Every complete instruction shifted in while RES was low, executed or not.
    const std::vector<Instruction>& Instructions() const { return instructions_; }
    int Count(Kind kind) const;
    // The rules broken, in order, each with the counter time in milliseconds.
    const std::vector<std::string>& Violations() const { return violations_; }
    // The four phases of every bit clocked in the way of the interface (DTR to the bit, clock
    // up, clock down, DTR cleared), in counter ticks.
    const std::vector<std::int64_t>& PhaseTicks() const { return phaseTicks_; }
    // RES high: the chip runs its program.
    bool Running() const;

  private:
    void UpdateReset(std::int64_t now);
    void LeaveReset();
    void ClockIn(bool bit, std::int64_t now);
    void Execute(const Instruction& instruction, std::int64_t completed);
    void TimePhases(const SimBoard::LineChange& change);
    void Violation(std::int64_t counter, const std::string& what);

    std::array<std::uint8_t, kFlashBytes> flash_{};
    std::array<std::uint8_t, 32> pageBuffer_{};
    std::array<bool, 16> lowLoaded_{};

    bool dtr_ = false;
    bool sck_ = false;
    std::int64_t dtrOnSince_ = 0;
    bool resHigh_ = false;
    std::int64_t resLowSince_ = 0;
    bool programming_ = false;
    std::int64_t busyUntil_ = 0;

    int bitsIn_ = 0;
    std::uint8_t shift_ = 0;
    int bytesIn_ = 0;
    Instruction pending_{};

    // Where the calls stand in the pattern of one bit, and when each of its phases began.
    int phase_ = 0;
    std::array<std::int64_t, 4> phaseStart_{};

    std::int64_t minPhaseTicks_ = 0;
    std::int64_t resetRiseTicks_ = 0;
    std::int64_t enableDelayTicks_ = 0;
    std::int64_t eraseTicks_ = 0;
    std::int64_t pageWriteTicks_ = 0;

    std::vector<Instruction> instructions_;
    std::vector<std::string> violations_;
    std::vector<std::int64_t> phaseTicks_;
};
