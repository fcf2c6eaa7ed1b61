// The live reading of a trace: decoded in steps as it grows, levels at any kept moment.

#include "trace_decoding.h"

#include <gtest/gtest.h>

#include <vector>

#include "signal_waves.h"

namespace {

using Signals::Change;
using Signals::Signal;
using Signals::Trace;
using Waves::kFrequency;

// The changes must be in order of time, because the trace moves a change that lies before its
// newest one up to the newest moment.
void RecordAll(Trace& trace, const std::vector<Change>& changes) {
    for (const Change& change : changes) trace.Record(change.signal, change.level, change.at);
}

// The trace drops changes of signals that were not started, so each line a test uses is started
// here, at level 0 and moment 0.
Trace PortTrace(std::size_t capacity = Trace::kDefaultCapacity) {
    Trace trace(kFrequency, capacity);
    for (const Signal signal : Signals::kPortSignals) trace.Start(signal, false, 0);
    trace.Start(Signal::Pb4, false, 0);
    return trace;
}

TEST(TraceDecoding, DecodesInStepsWhatItWouldDecodeAtOnce) {
    Trace trace = PortTrace();
    std::vector<Change> changes;
    std::int64_t at = Waves::Shift(changes, 100, {0xAC, 0x53, 0x00, 0x00, 0xAC, 0x80, 0x00, 0x00});
    at = Waves::Frame(changes, at + 1000, 'H', kFrequency / 9600.0, Signal::Txd);
    Waves::Frame(changes, at + 50, 'i', kFrequency / 9600.0, Signal::Pb4);
    Signals::TraceDecoding decoding(trace);
    std::optional<std::int64_t> changedFrom;
    // An Update after every seventh change stops in the middle of instructions and frames. The
    // decoders have to carry their half-read bits from one step to the next to give the same
    // result as one pass.
    for (std::size_t i = 0; i < changes.size(); ++i) {
        RecordAll(trace, {changes[i]});
        if (i % 7 == 0) changedFrom = decoding.Update(changes[i].at);
    }
    EXPECT_TRUE(changedFrom.has_value());
    // The frame on PB4 begins 50 ticks after the one on TXD ends and has no edge after its stop
    // bit begins, so the time must move on well past it before 'i' is complete.
    decoding.Update(at + 100'000);
    ASSERT_EQ(decoding.Instructions().size(), 2u);
    EXPECT_EQ(Signals::IspMeaning(decoding.Instructions()[1].bytes), "Chip Erase");
    // The clock pulses of the instructions are bytes with broken frames on TXD too.
    ASSERT_FALSE(decoding.Bytes(Signal::Txd).empty());
    EXPECT_EQ(decoding.Bytes(Signal::Txd).back().value, 'H');
    ASSERT_EQ(decoding.Bytes(Signal::Pb4).size(), 1u);
    EXPECT_EQ(decoding.Bytes(Signal::Pb4)[0].value, 'i');
    EXPECT_TRUE(decoding.Bytes(Signal::Rxd).empty());
    EXPECT_FALSE(decoding.Update(at + 100'000).has_value()) << "nothing new";
}

// Thousands of changes, so that the levels come from the snapshots; some dropped at the start.
TEST(TraceDecoding, TheLevelAtAMomentIsThatOfTheLastChangeUpToIt) {
    Trace trace = PortTrace(5000);
    std::vector<Change> changes;
    // The value wraps after 255. Each round of 256 bytes makes 6144 changes, 4096 of the clock and
    // 2048 of the data, so the 3000 bytes give far more than the 5000 that are kept. The bytes
    // start 19'200 ticks apart and span 57.6 s, within the trace's sixty seconds: it is the
    // capacity that drops changes, not their age.
    for (int i = 0; i < 3000; ++i)
        Waves::Shift(changes, 100 + i * 32 * 4 * Waves::kPhase, {static_cast<std::uint8_t>(i)});
    Signals::TraceDecoding decoding(trace);
    // Batches of 999 stay below the capacity, so each change is seen by an Update before it can
    // fall out of the trace.
    for (std::size_t i = 0; i < changes.size(); i += 999) {
        RecordAll(trace, std::vector<Change>(changes.begin() + static_cast<long>(i),
                                             changes.begin() + static_cast<long>(std::min(
                                                                   i + 999, changes.size()))));
        decoding.Update(changes[std::min(i + 998, changes.size() - 1)].at);
    }
    ASSERT_EQ(trace.Size(), 5000u);
    const std::size_t first = changes.size() - trace.Size();
    for (std::size_t i = first; i < changes.size(); i += 37) {
        const Change& change = changes[i];
        EXPECT_EQ(decoding.LevelAt(change.signal, change.at), change.level) << i;
        // Changes of one signal are at least a phase apart, so one tick earlier the opposite level
        // holds. For the first kept change that level has to come from the changes already
        // dropped.
        EXPECT_EQ(decoding.LevelAt(change.signal, change.at - 1), !change.level) << i;
    }
    EXPECT_EQ(decoding.IndexAfter(changes[first].at - 1), 0u);
    EXPECT_EQ(decoding.IndexAfter(changes.back().at), trace.Size());
}

// 'H' at 9600 baud, then the port reopened at 19200 and 'i' sent: each at its own rate, also
// when the decoding began before the change or reads the span anew.
TEST(TraceDecoding, EachByteIsDecodedAtTheRateThePortHadWhenItWasOnTheLine) {
    Trace trace = PortTrace();
    std::vector<Change> changes;
    const std::int64_t reopened = Waves::Frame(changes, 100, 'H', kFrequency / 9600.0, Signal::Txd);
    RecordAll(trace, changes);
    Signals::TraceDecoding decoding(trace);
    decoding.Update(reopened);
    changes.clear();
    trace.SetBaudRate(19200, reopened + 10);
    Waves::Frame(changes, reopened + 500, 'i', kFrequency / 19200.0, Signal::Txd);
    RecordAll(trace, changes);
    decoding.Update(reopened + 10'000);
    Signals::TraceDecoding fresh(trace);
    fresh.Update(reopened + 10'000);
    for (const Signals::TraceDecoding* reader : {&decoding, &fresh}) {
        const std::deque<Signals::UartByte>& bytes = reader->Bytes(Signal::Txd);
        ASSERT_EQ(bytes.size(), 2u);
        EXPECT_EQ(bytes[0].value, 'H');
        EXPECT_FALSE(bytes[0].framingError);
        EXPECT_EQ(bytes[1].value, 'i');
        EXPECT_FALSE(bytes[1].framingError);
    }
}

// The board's pins join the recording after the view was made: a pin that starts high is
// high from the span's start, not low until its first change.
TEST(TraceDecoding, ASignalStartedLaterHasItsLevelFromTheStart) {
    Trace trace = PortTrace();
    Signals::TraceDecoding decoding(trace);
    decoding.Update(100);
    trace.Start(Signal::Res, true, 200);
    trace.Start(Signal::Led1, true, 200);
    EXPECT_TRUE(decoding.Update(300).has_value());
    EXPECT_TRUE(decoding.LevelAt(Signal::Res, 250));
    EXPECT_TRUE(decoding.LevelAt(Signal::Led1, 250));
    trace.Record(Signal::Res, false, 400);
    decoding.Update(500);
    EXPECT_TRUE(decoding.LevelAt(Signal::Res, 399));
    EXPECT_FALSE(decoding.LevelAt(Signal::Res, 400));
}

}  // namespace
