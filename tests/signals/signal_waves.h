#pragma once

// Recorded changes as a port and a board make them, on a 1 MHz counter: the clocked bits of
// the programming instructions and the frames of serial bytes.

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "signal_trace.h"

namespace Waves {

using Signals::Change;
using Signals::Signal;

inline constexpr std::int64_t kFrequency = 1'000'000;  // 1 us a tick
inline constexpr std::int64_t kPhase = 150;            // the link's clock phase

// Appends the bytes as the programming link shifts them: data set, clock up, clock down, data
// cleared, one phase apart; returns the moment after the last bit.
inline std::int64_t Shift(std::vector<Change>& changes, std::int64_t at,
                          std::initializer_list<std::uint8_t> bytes, Signal clock = Signal::Txd,
                          Signal data = Signal::Dtr) {
    for (const std::uint8_t value : bytes) {
        for (int bit = 7; bit >= 0; --bit) {
            const bool one = ((value >> bit) & 1) != 0;
            if (one) changes.push_back({at, data, true});
            changes.push_back({at + kPhase, clock, true});
            changes.push_back({at + 2 * kPhase, clock, false});
            if (one) changes.push_back({at + 3 * kPhase, data, false});
            at += 4 * kPhase;
        }
    }
    return at;
}

// Appends the byte's frame on a line that rests at 0: start bit and 0 bits at 1.
inline std::int64_t Frame(std::vector<Change>& changes, std::int64_t at, std::uint8_t value,
                          double bitTicks, Signal line, bool stopBitAtOne = false) {
    bool level = false;
    for (int bit = 0; bit < 10; ++bit) {
        const bool next = bit == 0   ? true
                          : bit == 9 ? stopBitAtOne
                                     : ((value >> (bit - 1)) & 1) == 0;
        if (next != level)
            changes.push_back({at + static_cast<std::int64_t>(bit * bitTicks), line, next});
        level = next;
    }
    const std::int64_t end = at + static_cast<std::int64_t>(10 * bitTicks);
    if (level) changes.push_back({end, line, false});
    return end;
}

}  // namespace Waves
