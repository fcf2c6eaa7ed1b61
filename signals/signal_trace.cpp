/*
 * Gathers level changes into one time-ordered list and lets go of the old end. Changes enter
 * through Append, while those due later wait in scheduled_ until Record or CatchUp reaches their
 * moment. What is dropped is folded into levelsAtStart_, so the start levels plus the kept changes
 * still give every later level. Clear leaves recorded_ alone, so sequence numbers are not reused,
 * and starts_ tells a reader when to begin again.
 */
#include "signal_trace.h"

#include <algorithm>

namespace Signals {

namespace {

// In the order of Signal, since Name takes the enum's value as the index.
constexpr std::array<std::string_view, kSignalCount> kNames = {
    "DTR", "RTS", "TXD", "CTS", "RXD", "PB0", "PB1", "PB2", "PB3", "PB4", "RES", "LED1", "LED2"};

}  // namespace

std::string_view Name(Signal signal) {
    return kNames[static_cast<std::size_t>(Index(signal))];
}

Trace::Trace(std::int64_t counterFrequency, std::size_t capacity)
    : frequency_(counterFrequency),
      keepTicks_(static_cast<std::int64_t>(kKeepSeconds * static_cast<double>(counterFrequency))),
      capacity_(capacity > 0 ? capacity : 1) {}

void Trace::Start(Signal signal, bool level, std::int64_t at) {
    const auto index = static_cast<std::size_t>(Index(signal));
    if (empty_) {
        origin_ = at;
        spanStart_ = at;
        newestAt_ = at;
        empty_ = false;
    }
    if (started_[index]) {
        Record(signal, level, at);
        return;
    }
    started_[index] = true;
    levels_[index] = level;
    // No change is recorded for a start, so the level counts from the span's start, and readers
    // learn of it only through starts_.
    levelsAtStart_[index] = level;
    ++starts_;
}

void Trace::SetBaudRate(std::uint32_t baudRate, std::int64_t at) {
    if (baudRate == BaudRate()) return;
    // A moment not after the newest entry replaces that entry's rate, which keeps bauds_ sorted
    // for the search in BaudRateAt.
    if (at <= bauds_.back().at) {
        bauds_.back().baudRate = baudRate;
        return;
    }
    bauds_.push_back({at, baudRate});
}

std::uint32_t Trace::BaudRateAt(std::int64_t at) const {
    // Nearly always the newest: a port changes its rate rarely.
    if (at >= bauds_.back().at) return bauds_.back().baudRate;
    const auto after = std::upper_bound(
        bauds_.begin(), bauds_.end(), at,
        [](std::int64_t moment, const BaudChange& change) { return moment < change.at; });
    // The entry before the first later one is in force: with 9600 from 0 and 19200 from 500,
    // moment 499 gives 9600.
    return after == bauds_.begin() ? after->baudRate : std::prev(after)->baudRate;
}

void Trace::Schedule(Signal signal, bool level, std::int64_t at) {
    const auto later = std::upper_bound(
        scheduled_.begin(), scheduled_.end(), at,
        [](std::int64_t moment, const Change& change) { return moment < change.at; });
    scheduled_.insert(later, {at, signal, level});
}

void Trace::CatchUp(std::int64_t now) {
    while (!scheduled_.empty() && scheduled_.front().at <= now) {
        // Copied and removed before Record, which calls CatchUp itself while the front is due and
        // would otherwise meet this change again without end.
        const Change due = scheduled_.front();
        scheduled_.pop_front();
        Record(due.signal, due.level, due.at);
    }
}

void Trace::Clear() {
    changes_.clear();
    scheduled_.clear();
    started_ = {};
    levels_ = {};
    levelsAtStart_ = {};
    empty_ = true;
    origin_ = 0;
    spanStart_ = 0;
    newestAt_ = 0;
    bauds_ = {{0, BaudRate()}};
    // Counts as a start, because a reader that was up to date would see no difference in the
    // sequence numbers.
    ++starts_;
}

void Trace::Append(Signal signal, bool level, std::int64_t at) {
    // Moments never go backwards in changes_, which the binary search in TraceDecoding::IndexAfter
    // relies on.
    if (at < newestAt_) at = newestAt_;
    newestAt_ = at;
    levels_[static_cast<std::size_t>(Index(signal))] = level;
    if (changes_.size() == capacity_) DropOldest();
    changes_.push_back({at, signal, level});
    ++recorded_;
    if (holds_ > 0) return;
    while (changes_.front().at < at - keepTicks_) DropOldest();
    // The start also moves when no change was dropped: at 1,000,000 ticks a second, a change at
    // 70,000,000 puts it at 10,000,000 or later. The baud rate in force there is kept.
    if (spanStart_ < at - keepTicks_) spanStart_ = at - keepTicks_;
    while (bauds_.size() > 1 && bauds_[1].at <= spanStart_) bauds_.pop_front();
}

void Trace::DropOldest() {
    const Change& oldest = changes_.front();
    levelsAtStart_[static_cast<std::size_t>(Index(oldest.signal))] = oldest.level;
    if (spanStart_ < oldest.at) spanStart_ = oldest.at;
    changes_.pop_front();
}

}  // namespace Signals
