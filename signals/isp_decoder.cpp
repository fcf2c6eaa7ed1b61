/*
 * Rebuilds four-byte programming instructions from recorded changes of a clock and a data signal.
 * Begin sets the starting levels, then Feed takes the changes in time order and passes each rising
 * clock edge to ClockRises, which first hunts for the frame bit by bit and then cuts the stream
 * every 32 bits. IspMeaning puts finished instructions into words.
 */
#include "isp_decoder.h"

#include <cstdio>

#include "chip_flash.h"

namespace Signals {

namespace {

constexpr std::uint32_t kProgrammingEnableStart = 0xAC53;
constexpr int kInstructionBits = 32;

std::string Hex(std::uint8_t value) {
    char text[3];
    std::snprintf(text, sizeof text, "%02X", value);
    return text;
}

}  // namespace

std::string IspMeaning(const std::array<std::uint8_t, 4>& bytes) {
    if (bytes[0] == 0xAC && bytes[1] == 0x53) return "Programming Enable";
    if (bytes[0] == 0xAC && (bytes[1] & 0x80) == 0x80) return "Chip Erase";
    if (bytes[0] == 0x40 || bytes[0] == 0x48) {
        // The mask takes the word's place within its page, which holds only while kPageWords is a
        // power of two.
        return std::string(bytes[0] == 0x40 ? "Load Low Byte" : "Load High Byte") + " Wort " +
               std::to_string(bytes[2] & (kPageWords - 1)) + " = " + Hex(bytes[3]);
    }
    if (bytes[0] == 0x4C) {
        const int wordAddress = (bytes[1] << 8) | bytes[2];
        return "Write Page " + std::to_string(wordAddress / kPageWords);
    }
    return Hex(bytes[0]) + " " + Hex(bytes[1]) + " " + Hex(bytes[2]) + " " + Hex(bytes[3]);
}

IspDecoder::IspDecoder(Signal clock, Signal data, std::int64_t counterFrequency)
    : clock_(clock),
      data_(data),
      frameEndTicks_(
          static_cast<std::int64_t>(kFrameEndSeconds * static_cast<double>(counterFrequency))) {}

void IspDecoder::Begin(bool clockLevel, bool dataLevel) {
    clockLevel_ = clockLevel;
    dataLevel_ = dataLevel;
}

void IspDecoder::Feed(const Change& change) {
    if (change.signal == data_) {
        dataLevel_ = change.level;
    } else if (change.signal == clock_) {
        // A repeated high level is no edge, so the level given to Begin decides whether the first
        // change counts.
        const bool rises = change.level && !clockLevel_;
        clockLevel_ = change.level;
        if (rises) ClockRises(change.at);
    }
}

void IspDecoder::ClockRises(std::int64_t at) {
    // A long rest drops the frame and any half-read instruction; finished ones stay. At a counter
    // of 10,000,000 per second the limit is 2,000,000 ticks.
    if (anyEdge_ && at - lastEdge_ >= frameEndTicks_) {
        framed_ = false;
        bits_ = 0;
        bitCount_ = 0;
    }
    anyEdge_ = true;
    lastEdge_ = at;
    bits_ = (bits_ << 1) | (dataLevel_ ? 1u : 0u);
    if (!framed_) {
        for (int i = 0; i < 15; ++i) edgeTimes_[i] = edgeTimes_[i + 1];
        edgeTimes_[15] = at;
        // Tested after every bit, so stray bits ahead of the pattern do no harm. Its top bit is 1,
        // so after a reset it can match only once 16 new bits are in, and edgeTimes_[0] is then
        // the first of them.
        if ((bits_ & 0xFFFF) == kProgrammingEnableStart) {
            framed_ = true;
            // The two bytes matched are already half of the first instruction.
            bitCount_ = 16;
            instructionStart_ = edgeTimes_[0];
        }
        return;
    }
    if (bitCount_ == 0) instructionStart_ = at;
    if (++bitCount_ < kInstructionBits) return;
    instructions_.push_back(
        {instructionStart_,
         at,
         {static_cast<std::uint8_t>(bits_ >> 24), static_cast<std::uint8_t>(bits_ >> 16),
          static_cast<std::uint8_t>(bits_ >> 8), static_cast<std::uint8_t>(bits_)}});
    bitCount_ = 0;
}

// An instruction that began before the given moment but ended at or after it is kept.
void IspDecoder::ForgetBefore(std::int64_t at) {
    while (!instructions_.empty() && instructions_.front().end < at) instructions_.pop_front();
}

}  // namespace Signals
