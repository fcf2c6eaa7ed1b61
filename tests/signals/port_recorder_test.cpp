// The recorder in front of the simulated board: each call of the serial line as a change of
// the PC's lines at its moment, the bytes as frames at the port's baud rate.

#include "port_recorder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <vector>

#include "serial_line.h"
#include "sim_board.h"

namespace {

using Signals::Change;
using Signals::Signal;
using Signals::Trace;

constexpr std::int64_t kFrequency = 10'000'000;

std::vector<Change> Kept(Trace& trace, Signal only) {
    trace.CatchUp(SimBoard::Now());
    std::vector<Change> kept;
    for (std::size_t i = 0; i < trace.Size(); ++i) {
        if (trace[i].signal == only) kept.push_back(trace[i]);
    }
    return kept;
}

class PortRecorderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock(kFrequency, 1);
        SerialLine::ClockStart();
        recorder = std::make_unique<Signals::PortRecorder>(trace, PortPlatform::Installed());
        recording = std::make_unique<PortPlatform::Installation>(*recorder);
    }
    void TearDown() override {
        SerialLine::PortClose();
        recording.reset();
        recorder.reset();
    }
    Trace trace{kFrequency};
    std::unique_ptr<Signals::PortRecorder> recorder;
    std::unique_ptr<PortPlatform::Installation> recording;
};

TEST_F(PortRecorderTest, LineCallsAreChangesAtTheirMomentsAndTheCloseLetsThemFall) {
    ASSERT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1);
    for (const Signal signal : Signals::kPortSignals) EXPECT_TRUE(trace.Started(signal));
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(1);
    SerialLine::LineTxd(1);
    SerialLine::LineRts(1);
    SerialLine::LineTxd(0);
    SerialLine::PortClose();
    const std::vector<SimBoard::LineChange>& seen = SimBoard::LineChanges();
    ASSERT_GE(seen.size(), 4u);
    const std::vector<Change> dtr = Kept(trace, Signal::Dtr);
    ASSERT_EQ(dtr.size(), 2u);
    EXPECT_TRUE(dtr[0].level);
    // The board sees the change within the call that the recorder timed just before it.
    EXPECT_NEAR(static_cast<double>(dtr[0].at), static_cast<double>(seen[seen.size() - 4].counter),
                10);
    EXPECT_FALSE(dtr[1].level) << "the close lets DTR fall";
    EXPECT_EQ(Kept(trace, Signal::Txd).size(), 2u);
    EXPECT_EQ(Kept(trace, Signal::Rts).size(), 2u);
    EXPECT_NEAR(static_cast<double>(Kept(trace, Signal::Txd)[0].at - dtr[0].at),
                kFrequency / 1000.0, 20);
}

// 'A' (0x41) at 19200 baud: start bit and the 0 bits at 1, each 1/19200 s.
TEST_F(PortRecorderTest, ABytesBitsFollowEachOtherAtThePortsRateAndTheNextWaitsForTheLine) {
    ASSERT_EQ(SerialLine::PortOpen("COM3:19200,N,8,1"), 1);
    EXPECT_EQ(trace.BaudRate(), 19200u);
    SerialLine::PortWriteByte(0x41);
    const std::int64_t written = SimBoard::Now();
    SerialLine::PortWriteByte(0xFF);
    SerialLine::WaitMillis(2);
    const std::vector<Change> txd = Kept(trace, Signal::Txd);
    const double bit = kFrequency / 19200.0;
    // 0x41 = 0100 0001: start 1, bit0 1 -> 0, bits 1-5 0 -> 1, bit 6 1 -> 0, bit 7 0 -> 1,
    // stop 0; then the second frame's start bit at the end of the first.
    const std::vector<std::pair<double, bool>> expected = {{0, true},  {1, false}, {2, true},
                                                           {7, false}, {8, true},  {9, false},
                                                           {10, true}, {11, false}};
    ASSERT_EQ(txd.size(), expected.size());
    for (std::size_t i = 0; i < txd.size(); ++i) {
        EXPECT_NEAR(static_cast<double>(txd[i].at - txd[0].at), expected[i].first * bit, 1.0) << i;
        EXPECT_EQ(txd[i].level, expected[i].second) << i;
    }
    EXPECT_NEAR(static_cast<double>(txd[0].at), static_cast<double>(written), 10);
}

TEST_F(PortRecorderTest, AByteReadIsAFrameOnRxdFromTheReadAndCtsIsRecordedAsRead) {
    ASSERT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1);
    SimBoard::SendFromBoard({0x00});
    SimBoard::SetCts(true);
    ASSERT_EQ(SerialLine::PortReadByte(), 0x00);
    const std::int64_t read = SimBoard::Now();
    EXPECT_EQ(SerialLine::LineCts(), 1);
    SerialLine::WaitMillis(2);
    const std::vector<Change> rxd = Kept(trace, Signal::Rxd);
    ASSERT_EQ(rxd.size(), 2u);  // start and eight 0 bits at 1, then the stop bit
    EXPECT_NEAR(static_cast<double>(rxd[0].at), static_cast<double>(read), 10);
    EXPECT_NEAR(static_cast<double>(rxd[1].at - rxd[0].at), 9 * kFrequency / 9600.0, 1.0);
    const std::vector<Change> cts = Kept(trace, Signal::Cts);
    ASSERT_EQ(cts.size(), 1u);
    EXPECT_TRUE(cts[0].level);
}

// The window's recording may end before the port it saw open is closed.
TEST_F(PortRecorderTest, APortThatOutlivesTheRecorderRecordsNothingMore) {
    ASSERT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1);
    PortPlatform::Platform* before = nullptr;
    recording.reset();
    recorder.reset();
    before = &PortPlatform::Installed();
    EXPECT_NE(before, nullptr);
    const std::size_t kept = trace.Size();
    SerialLine::LineDtr(1);
    SerialLine::PortWriteByte(0x55);
    SerialLine::PortClose();
    EXPECT_EQ(trace.Size(), kept);
    EXPECT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1) << "the platform before is back";
}

// A sleep behind the recorder is the platform's own: on the virtual clock it is over at once,
// where the waiting of a platform that knows no better would take the time in real time.
TEST_F(PortRecorderTest, ASleepReachesThePlatformBehindIt) {
    const std::int64_t target = SimBoard::Now() + 90 * kFrequency;
    const auto began = std::chrono::steady_clock::now();
    PortPlatform::Installed().SleepUntil(target);
    EXPECT_GE(SimBoard::Now(), target);
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::minutes(1));
}

}  // namespace
