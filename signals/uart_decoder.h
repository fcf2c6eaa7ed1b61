#pragma once

// Serial bytes on one recorded signal: 8 data bits, no parity, one stop bit, least
// significant bit first. The signal is 0 at rest and 1 for the start bit and each 0 bit, as
// both an RS232 line at its positive level and the board's pins behind its drivers are. Each
// bit is sampled in its middle; a stop bit at 1 marks a framing error.

#include <cstdint>
#include <deque>
#include <string>

#include "signal_trace.h"

namespace Signals {

struct UartByte {
    std::int64_t start;  // the start bit's edge
    std::int64_t end;    // the stop bit's end
    std::uint8_t value;
    bool framingError;
};

// "48 'H'", "0A", "00 Rahmenfehler".
std::string UartByteText(const UartByte& byte);

class UartDecoder {
  public:
    UartDecoder(Signal line, std::uint32_t baudRate, std::int64_t counterFrequency);
    void Begin(bool level);
    // For the frames that start from now on.
    void SetBaudRate(std::uint32_t baudRate);
    // Changes of other signals pass by.
    void Feed(const Change& change);
    // Completes the frames whose last sample lies before now.
    void Advance(std::int64_t now);
    const std::deque<UartByte>& Bytes() const { return bytes_; }
    void ForgetBefore(std::int64_t at);

  private:
    std::int64_t SampleAt(int bit) const;

    Signal line_;
    std::int64_t frequency_;
    double bitTicks_;
    double frameBitTicks_ = 1.0;  // the rate of the frame under way
    bool level_ = false;
    bool inFrame_ = false;
    std::int64_t frameStart_ = 0;
    int nextBit_ = 0;  // start bit 0, data bits 1 to 8, stop bit 9
    std::uint8_t value_ = 0;
    std::deque<UartByte> bytes_;
};

}  // namespace Signals
