#pragma once

// The recorded lines of an open port and the pins of the board behind it: every change of a
// 1-bit signal with its moment on the program's counter. A line is 1 at its positive RS232
// level, a pin 1 when high. Only the newest changes are kept: those of the last kKeepSeconds,
// and at most a fixed number, so that a long session costs bounded memory.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string_view>

namespace Signals {

enum class Signal : std::uint8_t {
    Dtr,
    Rts,
    Txd,
    Cts,
    Rxd,  // the PC's side of the port
    Pb0,
    Pb1,
    Pb2,
    Pb3,
    Pb4,
    Res,
    Led1,
    Led2  // the virtual board
};
inline constexpr int kSignalCount = 13;
inline constexpr std::array<Signal, 5> kPortSignals = {Signal::Dtr, Signal::Rts, Signal::Txd,
                                                       Signal::Cts, Signal::Rxd};
inline constexpr std::array<Signal, 8> kBoardSignals = {Signal::Pb0,  Signal::Pb1, Signal::Pb2,
                                                        Signal::Pb3,  Signal::Pb4, Signal::Res,
                                                        Signal::Led1, Signal::Led2};

// "DTR", "PB0", "LED1", ...
std::string_view Name(Signal signal);
inline constexpr int Index(Signal signal) {
    return static_cast<int>(signal);
}

struct Change {
    std::int64_t at;  // counter reading
    Signal signal;
    bool level;
    friend bool operator==(const Change&, const Change&) = default;
};

class Trace {
  public:
    static constexpr double kKeepSeconds = 60.0;
    static constexpr std::size_t kDefaultCapacity = 2'000'000;

    explicit Trace(std::int64_t counterFrequency, std::size_t capacity = kDefaultCapacity);

    // The signal is part of the recording from `at` on, at the given level.
    void Start(Signal signal, bool level, std::int64_t at);
    // A change of a started signal; the same level again, or a signal not started, is no
    // change. A moment before the newest one kept counts as that one.
    void Record(Signal signal, bool level, std::int64_t at) {
        if (!scheduled_.empty() && scheduled_.front().at <= at) CatchUp(at);
        const auto index = static_cast<std::size_t>(Index(signal));
        if (!started_[index] || levels_[index] == level) return;
        Append(signal, level, at);
    }
    // A change due at a later moment (a bit of a byte the port sends); it joins the kept
    // changes once the recording reaches its moment.
    void Schedule(Signal signal, bool level, std::int64_t at);
    // Takes in the scheduled changes due by now.
    void CatchUp(std::int64_t now);
    // Forgets every change and every started signal.
    void Clear();
    // The port's baud rate from `at` on, which the byte decoders frame each byte by.
    void SetBaudRate(std::uint32_t baudRate, std::int64_t at);
    std::uint32_t BaudRate() const { return bauds_.back().baudRate; }
    std::uint32_t BaudRateAt(std::int64_t at) const;
    // While held, nothing is dropped for its age, so that a paused view or a pass longer than
    // kKeepSeconds keeps its start; the capacity still bounds the memory. Holds nest.
    void Hold() { ++holds_; }
    void Release() { --holds_; }
    // How many signals have been started: a reader that began before a start reads again.
    std::uint64_t Starts() const { return starts_; }

    std::int64_t CounterFrequency() const { return frequency_; }
    bool Started(Signal signal) const { return started_[static_cast<std::size_t>(Index(signal))]; }
    bool Level(Signal signal) const { return levels_[static_cast<std::size_t>(Index(signal))]; }
    // Where the recording began (its first Start since made or cleared): time 0 for a reader.
    std::int64_t Origin() const { return origin_; }
    // The kept span: from the first moment anything is known to the newest change.
    std::int64_t SpanStart() const { return spanStart_; }
    std::int64_t NewestAt() const { return newestAt_; }
    // A signal's level at the start of the kept span.
    bool LevelAtSpanStart(Signal signal) const {
        return levelsAtStart_[static_cast<std::size_t>(Index(signal))];
    }

    // The kept changes, oldest first. Sequence numbers count every change ever recorded, so
    // that a reader can ask for what came since it last looked.
    std::size_t Size() const { return changes_.size(); }
    const Change& operator[](std::size_t i) const { return changes_[i]; }
    std::uint64_t FirstSequence() const { return recorded_ - changes_.size(); }
    std::uint64_t EndSequence() const { return recorded_; }
    const Change& AtSequence(std::uint64_t sequence) const {
        return (*this)[static_cast<std::size_t>(sequence - FirstSequence())];
    }

  private:
    struct BaudChange {
        std::int64_t at;
        std::uint32_t baudRate;
    };
    void Append(Signal signal, bool level, std::int64_t at);
    void DropOldest();

    std::int64_t frequency_;
    std::int64_t keepTicks_;
    std::size_t capacity_;
    std::deque<Change> changes_;
    std::deque<Change> scheduled_;  // by moment
    std::uint64_t recorded_ = 0;
    std::array<bool, kSignalCount> started_{};
    std::array<bool, kSignalCount> levels_{};
    std::array<bool, kSignalCount> levelsAtStart_{};
    std::int64_t origin_ = 0;
    std::int64_t spanStart_ = 0;
    std::int64_t newestAt_ = 0;
    bool empty_ = true;
    std::deque<BaudChange> bauds_{{0, 9600}};  // by moment; the first holds from the start
    int holds_ = 0;
    std::uint64_t starts_ = 0;
};

// Holds a trace for as long as it lives: the span of a pass stays whole, however long it runs.
class TraceHold {
  public:
    explicit TraceHold(Trace& trace) : trace_(trace) { trace_.Hold(); }
    ~TraceHold() { trace_.Release(); }
    TraceHold(const TraceHold&) = delete;
    TraceHold& operator=(const TraceHold&) = delete;

  private:
    Trace& trace_;
};

}  // namespace Signals
