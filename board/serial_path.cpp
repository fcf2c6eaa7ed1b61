#include "serial_path.h"

#include <algorithm>
#include <cmath>

// Worked out once for the baud rate: the line changes at every edge of every frame.
void SerialTransmitter::SetBitTicks(double ticks) {
    for (int bit = 0; bit <= SerialLine::kFrameBits; ++bit)
        bitStarts_[static_cast<std::size_t>(bit)] = std::llround(bit * ticks);
}

std::int64_t SerialTransmitter::BitStart(const Frame& frame, int bit) const {
    return frame.start + bitStarts_[static_cast<std::size_t>(bit)];
}

void SerialTransmitter::Send(std::uint8_t value, std::int64_t now) {
    std::int64_t start = now;
    if (!frames_.empty()) start = std::max(start, BitStart(frames_.back(), SerialLine::kFrameBits));
    frames_.push_back({start, value});
}

void SerialTransmitter::Purge(std::int64_t now) {
    while (!frames_.empty() && frames_.back().start > now) frames_.pop_back();
}

void SerialTransmitter::Forget(std::int64_t now) {
    while (!frames_.empty() && BitStart(frames_.front(), SerialLine::kFrameBits) <= now)
        frames_.pop_front();
}

namespace {

// A start bit and a 0 bit are the positive level.
bool BitPositive(std::uint8_t value, int bit) {
    if (bit == 0) return true;                            // start bit
    if (bit == SerialLine::kFrameBits - 1) return false;  // stop bit
    return ((value >> (bit - 1)) & 1) == 0;
}

}  // namespace

bool SerialTransmitter::PositiveIn(const Frame& frame, std::int64_t at) const {
    if (at < frame.start || at >= BitStart(frame, SerialLine::kFrameBits)) return false;
    int bit = 0;
    while (at >= BitStart(frame, bit + 1)) ++bit;
    return BitPositive(frame.value, bit);
}

bool SerialTransmitter::PositiveAt(std::int64_t at) const {
    for (const Frame& frame : frames_) {
        if (at < frame.start) return false;
        if (at < BitStart(frame, SerialLine::kFrameBits)) return PositiveIn(frame, at);
    }
    return false;
}

// The first bit after `after` whose level differs from the line's then: a frame's stop bit is
// idle and a start bit positive, so frames back to back need no case of their own.
std::optional<std::int64_t> SerialTransmitter::NextChange(std::int64_t after) const {
    const bool level = PositiveAt(after);
    for (const Frame& frame : frames_) {
        if (BitStart(frame, SerialLine::kFrameBits) <= after) continue;
        for (int bit = 0; bit < SerialLine::kFrameBits; ++bit) {
            const std::int64_t edge = BitStart(frame, bit);
            if (edge > after && BitPositive(frame.value, bit) != level) return edge;
        }
    }
    return std::nullopt;
}

void SerialReceiver::LineChanges(bool positive, std::int64_t at) {
    const bool current = changes_.empty() ? positive_ : changes_.back().positive;
    if (positive != current) changes_.push_back({positive, at});
}

bool SerialReceiver::PositiveAt(std::int64_t at) const {
    bool level = positive_;
    for (const Change& change : changes_) {
        if (change.at > at) break;
        level = change.positive;
    }
    return level;
}

void SerialReceiver::Advance(std::int64_t now) {
    for (;;) {
        // A start bit begins where the line turns positive.
        const Change* start = nullptr;
        for (const Change& change : changes_) {
            if (change.at >= searchFrom_ && change.positive) {
                start = &change;
                break;
            }
        }
        if (start == nullptr) break;
        const std::int64_t begin = start->at;
        const auto middleOf = [&](int bit) {
            return begin + std::llround((bit + 0.5) * bitTicks_);
        };
        const std::int64_t end = begin + std::llround(SerialLine::kFrameBits * bitTicks_);
        if (now < end) break;
        const bool framed =
            PositiveAt(middleOf(0)) && !PositiveAt(middleOf(SerialLine::kFrameBits - 1));
        std::uint8_t value = 0;
        for (int bit = 0; bit < 8; ++bit) {
            if (!PositiveAt(middleOf(bit + 1)))
                value = static_cast<std::uint8_t>(value | 1u << bit);
        }
        if (framed) bytes_.push_back({value, end});
        // The next start edge is looked for from the middle of this frame's stop bit.
        searchFrom_ = middleOf(SerialLine::kFrameBits - 1);
        while (!changes_.empty() && changes_.front().at <= searchFrom_) {
            positive_ = changes_.front().positive;
            changes_.pop_front();
        }
    }
    // Without a start in sight, only the level matters of what went before.
    while (!changes_.empty() && changes_.front().at <= now && !changes_.front().positive &&
           changes_.size() == 1) {
        positive_ = false;
        changes_.pop_front();
    }
}

std::uint32_t SerialReceiver::Arrived(std::int64_t now) const {
    std::uint32_t count = 0;
    for (const Byte& byte : bytes_) {
        if (byte.arrival <= now) ++count;
    }
    return count;
}

std::int64_t SerialReceiver::NextArrival(std::int64_t now) const {
    const std::int64_t frame = std::llround(SerialLine::kFrameBits * bitTicks_);
    for (const Change& change : changes_) {
        if (change.at >= searchFrom_ && change.positive)
            return std::max(change.at + frame, now + 1);
    }
    return now + std::max<std::int64_t>(frame, 1);
}

std::optional<std::uint8_t> SerialReceiver::Take(std::int64_t now) {
    if (bytes_.empty() || bytes_.front().arrival > now) return std::nullopt;
    const std::uint8_t value = bytes_.front().value;
    bytes_.pop_front();
    return value;
}

void SerialReceiver::Purge(std::int64_t now) {
    while (!bytes_.empty() && bytes_.front().arrival <= now) bytes_.pop_front();
}
