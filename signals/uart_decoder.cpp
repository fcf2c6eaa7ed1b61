/*
 * Turns the level changes of one line into bytes by sampling each frame at times reckoned from its
 * first edge. Feed first lets Advance take the samples that lie before the change, then applies
 * the new level and may open a frame. Changes must therefore come in order of time, and a caller
 * uses Advance to finish a frame after which the line stays quiet.
 */
#include "uart_decoder.h"

#include <cmath>
#include <cstdio>

#include "mode_string.h"

namespace Signals {

namespace {

constexpr int kStopBit = SerialLine::kFrameBits - 1;

}  // namespace

std::string UartByteText(const UartByte& byte) {
    char text[32];
    if (byte.value >= 0x20 && byte.value < 0x7F) {
        std::snprintf(text, sizeof text, "%02X '%c'", byte.value, byte.value);
    } else {
        std::snprintf(text, sizeof text, "%02X", byte.value);
    }
    std::string result = text;
    if (byte.framingError) result += " Rahmenfehler";
    return result;
}

UartDecoder::UartDecoder(Signal line, std::uint32_t baudRate, std::int64_t counterFrequency)
    : line_(line),
      frequency_(counterFrequency),
      bitTicks_(static_cast<double>(counterFrequency) / baudRate) {}

void UartDecoder::SetBaudRate(std::uint32_t baudRate) {
    bitTicks_ = static_cast<double>(frequency_) / baudRate;
}

// Opens no frame even at level 1: the decoder waits for a rise it has seen itself.
void UartDecoder::Begin(bool level) {
    level_ = level;
}

// Reckoned from the frame's start, so rounding does not add up: at 1,000,000 ticks a second and
// 9600 baud, bit 0 is sampled at 52 and bit 9 at 990.
std::int64_t UartDecoder::SampleAt(int bit) const {
    return frameStart_ + std::llround((bit + 0.5) * frameBitTicks_);
}

void UartDecoder::Advance(std::int64_t now) {
    while (inFrame_ && SampleAt(nextBit_) < now) {
        const int bit = nextBit_++;
        if (bit == 0) {
            // A pulse shorter than half a bit starts nothing.
            if (!level_) inFrame_ = false;
        } else if (bit < kStopBit) {
            // Level 0 is a data bit of 1. For 'H' (48 hex) the line is 0 at bits 4 and 7, which
            // set 08 and 40.
            if (!level_) value_ = static_cast<std::uint8_t>(value_ | 1u << (bit - 1));
        } else {
            bytes_.push_back({frameStart_,
                              frameStart_ + std::llround(SerialLine::kFrameBits * frameBitTicks_),
                              value_, level_});
            // The frame is over from the middle of the stop bit, so the next start edge may come
            // up to half a bit early.
            inFrame_ = false;
        }
    }
}

void UartDecoder::Feed(const Change& change) {
    if (change.signal != line_) return;
    Advance(change.at);
    const bool rises = change.level && !level_;
    level_ = change.level;
    if (rises && !inFrame_) {
        inFrame_ = true;
        frameStart_ = change.at;
        // Copied for the whole frame, so SetBaudRate does not shift the samples of a byte under
        // way.
        frameBitTicks_ = bitTicks_;
        nextBit_ = 0;
        value_ = 0;
    }
}

void UartDecoder::ForgetBefore(std::int64_t at) {
    while (!bytes_.empty() && bytes_.front().end < at) bytes_.pop_front();
}

}  // namespace Signals
