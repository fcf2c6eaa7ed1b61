#pragma once

// What a reader of a live trace needs besides the changes themselves: the programming
// instructions on DTR and TXD, the bytes on the serial lines at the port's baud rate, and each
// signal's level at any kept moment. Brought up to date by taking in what the trace recorded
// since the last look, so that a display at its frame rate does work only for what is new.

#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "isp_decoder.h"
#include "signal_trace.h"
#include "uart_decoder.h"

namespace Signals {

// The lines whose bytes are decoded: the PC's send line, the board's pins behind it and in
// front of the PC's receive line, and that line.
inline constexpr std::array<Signal, 4> kByteLines = {Signal::Txd, Signal::Pb2, Signal::Pb4,
                                                     Signal::Rxd};

class TraceDecoding {
  public:
    explicit TraceDecoding(const Trace& trace);

    // Takes in the trace's changes since the last call and decodes up to now; the earliest
    // moment whose picture changed, if any did.
    std::optional<std::int64_t> Update(std::int64_t now);

    const std::deque<IspInstructionSeen>& Instructions() const { return isp_.Instructions(); }
    // line: one of kByteLines.
    const std::deque<UartByte>& Bytes(Signal line) const;

    // The signal's level once every change up to and including `at` has happened.
    bool LevelAt(Signal signal, std::int64_t at) const;
    // The index in the trace of the first kept change after `at`.
    std::size_t IndexAfter(std::int64_t at) const;

  private:
    using Levels = std::uint16_t;
    struct Snapshot {
        std::uint64_t sequence;
        Levels before;  // the levels before the change of that sequence
    };
    static constexpr std::uint64_t kSnapshotEvery = 1024;

    void Restart();
    static Levels With(Levels levels, const Change& change);

    const Trace& trace_;
    IspDecoder isp_;
    std::vector<UartDecoder> uart_;
    std::uint32_t baudRate_;
    std::uint64_t starts_ = 0;
    std::uint64_t fed_ = 0;
    Levels levels_ = 0;
    std::deque<Snapshot> snapshots_;
};

}  // namespace Signals
