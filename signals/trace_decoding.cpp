/*
 * Follows a trace by sequence number and feeds each new change to the instruction decoder and the
 * four byte decoders, while keeping all levels as one bit mask. Update does this work and must run
 * before Instructions or Bytes show anything new; LevelAt and IndexAfter read the trace directly
 * and need no Update. When changes were dropped unread or the set of started signals changed,
 * Restart rebuilds everything from the start of the kept span.
 */
#include "trace_decoding.h"

#include <algorithm>

namespace Signals {

namespace {

// The 13 signals fit the 16 bits of Levels; a signal's bit is its enum value, so RTS is 2 and TXD
// is 4.
std::uint16_t Bit(Signal signal) {
    return static_cast<std::uint16_t>(1u << Index(signal));
}

}  // namespace

TraceDecoding::TraceDecoding(const Trace& trace)
    : trace_(trace),
      isp_(Signal::Txd, Signal::Dtr, trace.CounterFrequency()),
      baudRate_(trace.BaudRateAt(trace.SpanStart())) {
    Restart();
}

TraceDecoding::Levels TraceDecoding::With(Levels levels, const Change& change) {
    return static_cast<Levels>(change.level ? levels | Bit(change.signal)
                                            : levels & ~Bit(change.signal));
}

// From the start of the kept span, as a reader that has just come.
void TraceDecoding::Restart() {
    baudRate_ = trace_.BaudRateAt(trace_.SpanStart());
    starts_ = trace_.Starts();
    isp_ = IspDecoder(Signal::Txd, Signal::Dtr, trace_.CounterFrequency());
    isp_.Begin(trace_.LevelAtSpanStart(Signal::Txd), trace_.LevelAtSpanStart(Signal::Dtr));
    // Filled in the order of kByteLines, because Bytes finds a line's decoder by its position
    // there.
    uart_.clear();
    for (const Signal line : kByteLines) {
        uart_.emplace_back(line, baudRate_, trace_.CounterFrequency());
        uart_.back().Begin(trace_.LevelAtSpanStart(line));
    }
    levels_ = 0;
    for (int index = 0; index < kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        if (trace_.LevelAtSpanStart(signal)) levels_ = static_cast<Levels>(levels_ | Bit(signal));
    }
    // Old snapshots may lack the level of a signal started since; they are made anew as the
    // changes are fed again from the first kept one.
    snapshots_.clear();
    fed_ = trace_.FirstSequence();
}

// Decodes what is new in a fixed order: restart if needed, forget what lies before the span, count
// what is left, feed, then advance to now. The result is the smallest moment passed to changed, or
// nothing if the picture stayed the same.
std::optional<std::int64_t> TraceDecoding::Update(std::int64_t now) {
    std::optional<std::int64_t> changedFrom;
    const auto changed = [&](std::int64_t at) {
        if (!changedFrom || at < *changedFrom) changedFrom = at;
    };
    // A signal started later has its level from the span's start on.
    if (fed_ < trace_.FirstSequence() || starts_ != trace_.Starts()) {
        Restart();
        changed(trace_.SpanStart());
    }
    while (!snapshots_.empty() && snapshots_.front().sequence < trace_.FirstSequence())
        snapshots_.pop_front();
    isp_.ForgetBefore(trace_.SpanStart());
    for (UartDecoder& decoder : uart_) decoder.ForgetBefore(trace_.SpanStart());

    // Counted after the forgetting, so that whatever lies beyond these counts at the end was
    // decoded in this call.
    const std::size_t instructionsBefore = isp_.Instructions().size();
    std::array<std::size_t, kByteLines.size()> bytesBefore{};
    for (std::size_t line = 0; line < uart_.size(); ++line)
        bytesBefore[line] = uart_[line].Bytes().size();

    for (; fed_ < trace_.EndSequence(); ++fed_) {
        const Change& change = trace_.AtSequence(fed_);
        // Taken before the change is applied, at sequences 0, 1024, 2048 and so on, so that
        // LevelAt need not replay the whole trace.
        if (fed_ % kSnapshotEvery == 0) snapshots_.push_back({fed_, levels_});
        changed(change.at);
        levels_ = With(levels_, change);
        isp_.Feed(change);
        // Set before the byte decoders see the change, so that a frame starting with this very
        // change already has the new rate.
        if (const std::uint32_t baudRate = trace_.BaudRateAt(change.at); baudRate != baudRate_) {
            baudRate_ = baudRate;
            for (UartDecoder& decoder : uart_) decoder.SetBaudRate(baudRate);
        }
        for (UartDecoder& decoder : uart_) decoder.Feed(change);
    }
    // The last bits of a byte may bring no further change, so only the passing of time can
    // complete it.
    for (UartDecoder& decoder : uart_) decoder.Advance(now);

    // A finished instruction or byte alters the picture from its start, which may lie before the
    // first change fed in this call.
    for (std::size_t i = instructionsBefore; i < isp_.Instructions().size(); ++i)
        changed(isp_.Instructions()[i].start);
    for (std::size_t line = 0; line < uart_.size(); ++line) {
        const std::deque<UartByte>& bytes = uart_[line].Bytes();
        for (std::size_t i = std::min(bytesBefore[line], bytes.size()); i < bytes.size(); ++i)
            changed(bytes[i].start);
    }
    return changedFrom;
}

const std::deque<UartByte>& TraceDecoding::Bytes(Signal line) const {
    for (std::size_t i = 0; i < kByteLines.size(); ++i) {
        if (kByteLines[i] == line) return uart_[i].Bytes();
    }
    return uart_.front().Bytes();
}

// Binary search in which equal moments count as passed: with changes at 10, 20, 20 and 30, moment
// 20 gives 3. The result is 0 before the first change and Size() from the last one on.
std::size_t TraceDecoding::IndexAfter(std::int64_t at) const {
    std::size_t low = 0;
    std::size_t high = trace_.Size();
    while (low < high) {
        const std::size_t middle = low + (high - low) / 2;
        if (trace_[middle].at <= at) {
            low = middle + 1;
        } else {
            high = middle;
        }
    }
    return low;
}

// Replays changes up to `at` from the nearest known levels, either the span's start or the last
// snapshot not after the end. With the first kept sequence 3000 and end 5000, it begins at
// snapshot 4096 and replays 904 changes.
bool TraceDecoding::LevelAt(Signal signal, std::int64_t at) const {
    const std::uint64_t end = trace_.FirstSequence() + IndexAfter(at);
    std::uint64_t sequence = trace_.FirstSequence();
    Levels levels = 0;
    for (int index = 0; index < kSignalCount; ++index) {
        const auto each = static_cast<Signal>(index);
        if (trace_.LevelAtSpanStart(each)) levels = static_cast<Levels>(levels | Bit(each));
    }
    const auto after = std::upper_bound(
        snapshots_.begin(), snapshots_.end(), end,
        [](std::uint64_t wanted, const Snapshot& snapshot) { return wanted < snapshot.sequence; });
    // The trace may have dropped changes since the last Update, and a snapshot older than the
    // first kept change could not be replayed from.
    if (after != snapshots_.begin() && std::prev(after)->sequence >= sequence) {
        sequence = std::prev(after)->sequence;
        levels = std::prev(after)->before;
    }
    // Changes not yet taken in count as well.
    for (; sequence < end; ++sequence) levels = With(levels, trace_.AtSequence(sequence));
    return (levels & Bit(signal)) != 0;
}

}  // namespace Signals
