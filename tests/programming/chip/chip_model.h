#pragma once

// The board's ATtiny13 programming interface on the simulated board's lines, for every test
// and benchmark that programs it: DTR feeds MOSI and the reset driver, the TXD break is SCK.
// Beside the chip's own rules it records the length of every clock phase of the link and
// reports a phase shorter than the link's own minimum.

#include <array>
#include <cstdint>
#include <vector>

#include "bit_phases.h"
#include "isp_chip.h"
#include "sim_board.h"

class ChipModel : public IspChip {
  public:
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

    const std::array<std::uint8_t, kFlashBytes>& Flash() const { return FlashMemory(); }
    // The four phases of every bit clocked in the way of the link (DTR to the bit, clock up,
    // clock down, DTR cleared), in counter ticks.
    const std::vector<std::int64_t>& PhaseTicks() const { return phases_.Ticks(); }
    // RES high: the chip runs its program.
    bool Running() const;

  private:
    BitPhases phases_;
    std::int64_t minPhaseTicks_ = 0;
};
