#pragma once

// The clock phases of the programming link read back from its line changes: the four phases
// of every bit clocked in the way of the link (DTR to the bit, clock up, clock down, DTR
// cleared, up to the next change), in counter ticks. For the chip model and the benchmarks.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "port_platform.h"

class BitPhases {
  public:
    // Takes the next change; true when it ended a bit, whose phases are the last four.
    bool Take(PortPlatform::Line line, bool on, std::int64_t counter) {
        bool ended = false;
        if (phase_ == 4) {
            for (std::size_t i = 0; i < 3; ++i) ticks_.push_back(starts_[i + 1] - starts_[i]);
            ticks_.push_back(counter - starts_[3]);
            phase_ = 0;
            ended = true;
        }
        const bool dtr = line == PortPlatform::Line::Dtr;
        const bool sck = line == PortPlatform::Line::TxdBreak;
        if (dtr && !on && phase_ == 3) {
            phase_ = 4;
        } else if (dtr) {
            phase_ = 1;
        } else if (sck && on && phase_ == 1) {
            phase_ = 2;
        } else if (sck && !on && phase_ == 2) {
            phase_ = 3;
        } else {
            phase_ = 0;
            return ended;
        }
        starts_[static_cast<std::size_t>(phase_ - 1)] = counter;
        return ended;
    }

    // Forgets a bit begun: the lines were taken anew.
    void Restart() { phase_ = 0; }

    const std::vector<std::int64_t>& Ticks() const { return ticks_; }

  private:
    // Where the changes stand in the pattern of one bit, and when each of its phases began.
    int phase_ = 0;
    std::array<std::int64_t, 4> starts_{};
    std::vector<std::int64_t> ticks_;
};
