#pragma once

// The byte channel of the board's RS232 side at the port's baud rate, 8 data bits, no parity,
// one stop bit, in counter ticks. On the wire a start bit and a 0 bit are the line's positive
// level, a 1 bit, the stop bit and a resting line its idle level.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>

#include "mode_string.h"

// The port's transmitter: bytes leave back to back, each as soon as the line is free.
class SerialTransmitter {
  public:
    void SetBitTicks(double ticks);
    // Queues the byte's frame to start at now or when the frame before it ends.
    void Send(std::uint8_t value, std::int64_t now);
    // Drops the frames that have not started by now; one under way goes out whole.
    void Purge(std::int64_t now);
    // The moment of the next change of the line after `after`, if any.
    std::optional<std::int64_t> NextChange(std::int64_t after) const;
    // The line at its positive level at `at`.
    bool PositiveAt(std::int64_t at) const;
    // Lets go of the frames that have ended by now.
    void Forget(std::int64_t now);

  private:
    struct Frame {
        std::int64_t start;
        std::uint8_t value;
    };
    std::int64_t BitStart(const Frame& frame, int bit) const;
    bool PositiveIn(const Frame& frame, std::int64_t at) const;

    // Where each bit of a frame starts, and where the frame ends, from its start.
    std::array<std::int64_t, SerialLine::kFrameBits + 1> bitStarts_{};
    std::deque<Frame> frames_;
};

// The port's receiver: it finds a start bit by its edge, samples each bit in its middle and
// checks the stop bit; a byte with a broken frame is dropped. A byte arrives when its stop bit
// ends.
class SerialReceiver {
  public:
    struct Byte {
        std::uint8_t value;
        std::int64_t arrival;
    };

    void SetBitTicks(double ticks) { bitTicks_ = ticks; }
    // The line's level changes at `at` (changes come in order).
    void LineChanges(bool positive, std::int64_t at);
    // Decodes every frame complete by now.
    void Advance(std::int64_t now);
    // Bytes that have arrived by now, oldest first.
    std::uint32_t Arrived(std::int64_t now) const;
    // The earliest moment after now (decoded up to now) at which another byte can arrive: the
    // end of the frame under way, else a whole frame from now.
    std::int64_t NextArrival(std::int64_t now) const;
    std::optional<std::uint8_t> Take(std::int64_t now);
    // Drops the bytes that have arrived by now; a frame under way still arrives.
    void Purge(std::int64_t now);

  private:
    struct Change {
        bool positive;
        std::int64_t at;
    };
    bool PositiveAt(std::int64_t at) const;

    double bitTicks_ = 1.0;
    bool positive_ = false;  // the level before the first change kept
    std::deque<Change> changes_;
    std::int64_t searchFrom_ = 0;
    std::deque<Byte> bytes_;
};
