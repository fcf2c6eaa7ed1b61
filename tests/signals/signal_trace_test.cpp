// The trace keeps the newest changes in order, bounded by time and by count.

#include "signal_trace.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

using Signals::Change;
using Signals::Signal;
using Signals::Trace;

constexpr std::int64_t kFrequency = 1000;  // 1 ms a tick

std::vector<Change> Kept(const Trace& trace) {
    std::vector<Change> kept;
    for (std::size_t i = 0; i < trace.Size(); ++i) kept.push_back(trace[i]);
    return kept;
}

TEST(Trace, KeepsOnlyChangesOfStartedSignalsToANewLevel) {
    Trace trace(kFrequency);
    trace.Record(Signal::Dtr, true, 5);  // not started: not part of the recording
    trace.Start(Signal::Dtr, false, 10);
    trace.Start(Signal::Pb4, true, 10);
    trace.Record(Signal::Dtr, false, 11);
    trace.Record(Signal::Dtr, true, 12);
    trace.Record(Signal::Pb4, true, 13);
    trace.Record(Signal::Pb4, false, 14);
    EXPECT_EQ(Kept(trace),
              (std::vector<Change>{{12, Signal::Dtr, true}, {14, Signal::Pb4, false}}));
    EXPECT_TRUE(trace.Started(Signal::Pb4));
    EXPECT_FALSE(trace.Started(Signal::Rts));
    EXPECT_EQ(trace.SpanStart(), 10);
    EXPECT_TRUE(trace.LevelAtSpanStart(Signal::Pb4));
}

// Sixty seconds, and no more than the capacity: what falls out sets the levels at the start.
TEST(Trace, DropsWhatIsOlderThanSixtySecondsAndWhatExceedsItsCapacity) {
    Trace trace(kFrequency, 3);
    trace.Start(Signal::Txd, false, 0);
    trace.Start(Signal::Rxd, false, 0);
    trace.Record(Signal::Txd, true, 1000);
    trace.Record(Signal::Rxd, true, 2000);
    trace.Record(Signal::Txd, false, 61'500);  // the change at 1000 is older than 60 s
    EXPECT_EQ(trace.Size(), 2u);
    EXPECT_EQ(trace.SpanStart(), 1500);
    EXPECT_TRUE(trace.LevelAtSpanStart(Signal::Txd));
    trace.Record(Signal::Rxd, false, 61'600);
    trace.Record(Signal::Txd, true, 61'700);  // a fourth: the oldest goes
    EXPECT_EQ(Kept(trace), (std::vector<Change>{{61'500, Signal::Txd, false},
                                                {61'600, Signal::Rxd, false},
                                                {61'700, Signal::Txd, true}}));
    EXPECT_EQ(trace.SpanStart(), 2000);
    EXPECT_TRUE(trace.LevelAtSpanStart(Signal::Rxd));
    EXPECT_EQ(trace.EndSequence(), 5u);
    EXPECT_EQ(trace.FirstSequence(), 2u);
    EXPECT_TRUE(trace.AtSequence(4) == (Change{61'700, Signal::Txd, true}));
}

// A paused view and a pass keep their whole span; once released, the sixty seconds hold again.
TEST(Trace, AHeldTraceDropsNothingForItsAgeUntilItIsReleased) {
    Trace trace(kFrequency);
    trace.Start(Signal::Txd, false, 0);
    trace.Record(Signal::Txd, true, 1000);
    {
        const Signals::TraceHold held(trace);
        trace.Record(Signal::Txd, false, 90'000);
        trace.Record(Signal::Txd, true, 130'000);
        EXPECT_EQ(trace.Size(), 3u);
        EXPECT_EQ(trace.SpanStart(), 0);
    }
    trace.Record(Signal::Txd, false, 131'000);
    EXPECT_EQ(Kept(trace), (std::vector<Change>{{90'000, Signal::Txd, false},
                                                {130'000, Signal::Txd, true},
                                                {131'000, Signal::Txd, false}}));
    EXPECT_EQ(trace.SpanStart(), 71'000);
}

TEST(Trace, EachMomentHasTheBaudRateThePortHadThen) {
    Trace trace(kFrequency);
    trace.Start(Signal::Txd, false, 0);
    EXPECT_EQ(trace.BaudRateAt(0), 9600u);
    trace.SetBaudRate(19200, 5000);
    trace.SetBaudRate(19200, 6000);  // no change
    trace.SetBaudRate(4800, 8000);
    EXPECT_EQ(trace.BaudRateAt(4999), 9600u);
    EXPECT_EQ(trace.BaudRateAt(5000), 19200u);
    EXPECT_EQ(trace.BaudRateAt(7999), 19200u);
    EXPECT_EQ(trace.BaudRateAt(9000), 4800u);
    EXPECT_EQ(trace.BaudRate(), 4800u);
    // Rates that ended before the kept span are forgotten, the one at its start stays.
    trace.Record(Signal::Txd, true, 67'000);
    ASSERT_EQ(trace.SpanStart(), 7000);
    EXPECT_EQ(trace.BaudRateAt(trace.SpanStart()), 19200u);
    EXPECT_EQ(trace.BaudRateAt(0), 19200u);
}

// The bits of a byte sent are known before they happen; other changes come between them.
TEST(Trace, ScheduledChangesJoinInTheirOrderWhenTheirMomentIsReached) {
    Trace trace(kFrequency);
    trace.Start(Signal::Txd, false, 0);
    trace.Start(Signal::Pb2, false, 0);
    trace.Start(Signal::Rxd, false, 0);
    trace.Schedule(Signal::Txd, true, 10);
    trace.Schedule(Signal::Txd, false, 30);
    trace.Schedule(Signal::Rxd, true, 20);
    trace.Record(Signal::Pb2, true, 15);
    EXPECT_EQ(trace.Size(), 2u);
    trace.CatchUp(25);
    EXPECT_EQ(Kept(trace),
              (std::vector<Change>{
                  {10, Signal::Txd, true}, {15, Signal::Pb2, true}, {20, Signal::Rxd, true}}));
    trace.CatchUp(30);
    EXPECT_EQ(trace.Size(), 4u);
    EXPECT_EQ(trace.NewestAt(), 30);
}

TEST(Trace, AMomentBeforeTheNewestCountsAsTheNewest) {
    Trace trace(kFrequency);
    trace.Start(Signal::Cts, false, 0);
    trace.Start(Signal::Pb1, false, 0);
    trace.Record(Signal::Cts, true, 50);
    trace.Record(Signal::Pb1, true, 40);
    EXPECT_EQ(trace[1].at, 50);
}

TEST(Trace, ClearForgetsChangesAndSignalsButKeepsCountingSequences) {
    Trace trace(kFrequency);
    trace.Start(Signal::Dtr, false, 0);
    trace.Record(Signal::Dtr, true, 1);
    trace.Clear();
    EXPECT_EQ(trace.Size(), 0u);
    EXPECT_FALSE(trace.Started(Signal::Dtr));
    EXPECT_EQ(trace.FirstSequence(), 1u);
    trace.Start(Signal::Dtr, true, 7);
    EXPECT_EQ(trace.SpanStart(), 7);
}

}  // namespace
