#pragma once

// The chip's serial programming instructions on two recorded signals: the data line is
// sampled at each rising edge of the clock line, bit 7 of each byte first, four bytes an
// instruction. The first instruction of a pass, Programming Enable (AC 53), sets the frame;
// a clock that rests long enough ends it, so that the next pass finds its own.

#include <array>
#include <cstdint>
#include <deque>
#include <string>

#include "signal_trace.h"

namespace Signals {

struct IspInstructionSeen {
    std::int64_t start;  // the first clock edge
    std::int64_t end;    // the last clock edge
    std::array<std::uint8_t, 4> bytes;
};

// "Programming Enable", "Chip Erase", "Load Low Byte Wort 5 = 0C", "Write Page 3"; the bytes
// in hex for any other.
std::string IspMeaning(const std::array<std::uint8_t, 4>& bytes);

class IspDecoder {
  public:
    // The rest of the clock after which a new frame is looked for.
    static constexpr double kFrameEndSeconds = 0.2;

    IspDecoder(Signal clock, Signal data, std::int64_t counterFrequency);
    // The levels before the first change fed.
    void Begin(bool clockLevel, bool dataLevel);
    // Changes of other signals pass by.
    void Feed(const Change& change);
    // Instructions complete so far, oldest first.
    const std::deque<IspInstructionSeen>& Instructions() const { return instructions_; }
    // Drops the instructions that ended before `at`.
    void ForgetBefore(std::int64_t at);

  private:
    void ClockRises(std::int64_t at);

    Signal clock_;
    Signal data_;
    std::int64_t frameEndTicks_;
    bool clockLevel_ = false;
    bool dataLevel_ = false;
    bool framed_ = false;
    std::uint32_t bits_ = 0;  // the newest bits, the newest lowest
    int bitCount_ = 0;        // of the instruction under way, once framed
    std::int64_t lastEdge_ = 0;
    bool anyEdge_ = false;
    std::int64_t instructionStart_ = 0;
    std::int64_t edgeTimes_[16]{};  // while unframed: the moments of the newest 16 bits
    std::deque<IspInstructionSeen> instructions_;
};

}  // namespace Signals
