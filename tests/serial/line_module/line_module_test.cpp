/*
 * Exercises the serial line module from opening a port to waiting on the clock, against a
 * simulated board with a virtual clock and against an in-process device. The module keeps one open
 * port between calls, so the fixtures close it and reset the board around each test. Tests act
 * through the module's functions and then read the board's records, or the call list of
 * FakeDevice, to see what really arrived. Parameterized tables cover unusable ports, bad mode
 * strings, time-outs, written values and waits. Because the virtual clock moves by a fixed number
 * of ticks per reading, times can be checked exactly.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <deque>
#include <functional>
#include <limits>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../steady_clock_check.h"
#include "scripted_device.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

using SerialLine::ClockMillis;
using SerialLine::ClockStart;
using SerialLine::LineCts;
using SerialLine::LineDtr;
using SerialLine::LineRts;
using SerialLine::LineTxd;
using SerialLine::PortClose;
using SerialLine::PortOpen;
using SerialLine::PortPendingInput;
using SerialLine::PortPurge;
using SerialLine::PortReadByte;
using SerialLine::PortSetTimeouts;
using SerialLine::PortUsable;
using SerialLine::PortWriteByte;
using SerialLine::WaitMillis;

constexpr std::int64_t kTenMegahertz = 10'000'000;
constexpr const char* kCom3 = "COM3:9600,N,8,1";

class LineModule : public ::testing::Test {
  protected:
    // The close comes first because the module may still hold a port from an earlier test, which a
    // reset of the board alone is not known to release.
    void SetUp() override {
        PortClose();
        SimBoard::Reset();
        // At 10,000,000 ticks a second, 50 ticks a reading move the clock on by 0.005 ms, so a
        // waiting loop ends without real time passing.
        SimBoard::UseVirtualClock(kTenMegahertz, 50);
    }
    void TearDown() override {
        PortClose();
        SimBoard::Reset();
    }

    // On the virtual clock SimBoard::Now looks without moving it, so the difference holds only
    // what the operation itself spent.
    static double MillisSpentBy(const std::function<void()>& operation) {
        const std::int64_t before = SimBoard::Now();
        operation();
        return SimBoard::CounterToMillis(SimBoard::Now() - before);
    }
};

// Every port operation once, with CTS on and a byte waiting so that a wrong default shows.
void ExpectEveryOperationFailsQuietly() {
    SimBoard::SetCts(true);
    SimBoard::SendFromBoard({0x55});
    const std::int64_t before = SimBoard::Now();
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(SimBoard::Now(), before) << "a read without a usable port must not wait";
    EXPECT_EQ(PortPendingInput(), 0u);
    EXPECT_EQ(LineCts(), 0);
    EXPECT_EQ(PortUsable(), 0);
    // These calls return nothing, so the board's records below have to show that none of them got
    // through.
    PortWriteByte(0x41);
    PortPurge();
    LineDtr(1);
    LineRts(1);
    LineTxd(1);
    PortSetTimeouts(300);
    EXPECT_TRUE(SimBoard::ReceivedBytes().empty());
    EXPECT_TRUE(SimBoard::LineChanges().empty());
    EXPECT_EQ(SimBoard::PurgeCount(), 0);
    // Closing with no port open, and closing twice, must both be harmless.
    PortClose();
    PortClose();
}

// Gives each row its own name in the test list. googletest accepts only letters, digits and
// underscores there and wants each name once per suite.
template <typename Case>
std::string NamedCase(const ::testing::TestParamInfo<Case>& tested) {
    return tested.param.name;
}

// The constraint limits this printer to case types with a name; WrittenValue and Wait have none
// and bring their own.
template <typename Case>
requires requires(Case c) {
    c.name;
}
void PrintTo(const Case& tested, std::ostream* out) {
    *out << tested.name;
}

// makeUnusable runs inside the test body, after SetUp, so it starts from a closed port and a fresh
// board.
struct UnusablePort {
    const char* name;
    std::function<void()> makeUnusable;
};

class WithoutUsablePort : public LineModule, public ::testing::WithParamInterface<UnusablePort> {};

TEST_P(WithoutUsablePort, EveryOperationFailsQuietly) {
    GetParam().makeUnusable();
    // Some rows open a port first, which leaves modes and line changes behind; without this the
    // checks for empty records would see them.
    SimBoard::ClearRecords();
    ExpectEveryOperationFailsQuietly();
}

INSTANTIATE_TEST_SUITE_P(
    SerialLine, WithoutUsablePort,
    ::testing::Values(UnusablePort{"NothingOpenedYet", [] {}},
                      UnusablePort{"AbsentPort",
                                   [] {
                                       SimBoard::SetPortPresent(3, false);
                                       EXPECT_EQ(PortOpen(kCom3), 0);
                                   }},
                      UnusablePort{"PortZero", [] { EXPECT_EQ(PortOpen("COM0:9600,N,8,1"), 0); }},
                      UnusablePort{"ClosedAfterUse",
                                   [] {
                                       EXPECT_EQ(PortOpen(kCom3), 1);
                                       PortClose();
                                   }},
                      UnusablePort{"ReopenOfAbsentPortDropsTheHeldOne",
                                   [] {
                                       // A failed open does not fall back to the port held before:
                                       // COM3 is given up although COM4 is absent.
                                       EXPECT_EQ(PortOpen(kCom3), 1);
                                       SimBoard::SetPortPresent(4, false);
                                       EXPECT_EQ(PortOpen("COM4:9600,N,8,1"), 0);
                                       EXPECT_FALSE(SimBoard::State().open);
                                   }}),
    NamedCase<UnusablePort>);

class BadModeString : public LineModule, public ::testing::WithParamInterface<std::string> {};

TEST_P(BadModeString, OpensNothing) {
    // A buffer of exactly the text's length, so that a read past its end is caught by the
    // address sanitizer.
    const std::vector<char> exact(GetParam().begin(), GetParam().end());
    EXPECT_EQ(PortOpen(std::string_view(exact.data(), exact.size())), 0);
    EXPECT_FALSE(SimBoard::State().open);
    // No mode was recorded, so the text was turned down before any port was configured.
    EXPECT_TRUE(SimBoard::ConfiguredModes().empty());
    ExpectEveryOperationFailsQuietly();
}

// Texts that name no device from COM1 to COM9 and no device in front of the board.
INSTANTIATE_TEST_SUITE_P(SerialLine, BadModeString,
                         ::testing::Values("", "C", "CO", "COM", "COM0:9600,N,8,1", "COMA:9600",
                                           "LPT1:9600,N,8,1", "com3:9600,N,8,1", " COM3:9600",
                                           "COMV:9600,N,8,1"));

TEST_F(LineModule, OpenConfiguresTheNamedPortAndClearsDtrAndRts) {
    ASSERT_EQ(PortOpen("COM3:9600,N,8,1"), 1);
    // Raised on purpose, so that the low lines checked below are the work of the second open and
    // not just the starting state.
    LineDtr(1);
    LineRts(1);
    // Reopening the held port at another rate closes it first, so the exclusive open succeeds.
    ASSERT_EQ(PortOpen("COM3:115200,N,8,1"), 1);
    const SimBoard::PortState state = SimBoard::State();
    EXPECT_TRUE(state.open);
    EXPECT_EQ(state.device, "COM3");
    EXPECT_EQ(state.baudRate, 115200u);
    EXPECT_FALSE(state.dtr);
    EXPECT_FALSE(state.rts);
    // The time-out an open sets by itself; ReadTimesOut measures it as 11 ms.
    EXPECT_EQ(state.timeoutConstantMs, 10u);
    EXPECT_EQ(SimBoard::ConfiguredModes(),
              (std::vector<std::string>{"COM3:9600,N,8,1", "COM3:115200,N,8,1"}));
    EXPECT_EQ(PortUsable(), 1);
}

// Linux raises DTR and RTS on the open of a port whose rate is not 0; typing "115200"
// reopens the port six times, and each raise could reset the chip.
TEST_F(LineModule, ReopensForABaudChangeRaiseNoLine) {
    // Gives the port a rate other than 0 before the module has touched it, the one situation here
    // in which an open raises the lines.
    SimBoard::LeavePortAtRate(3, 9600);
    ASSERT_EQ(PortOpen(kCom3), 1);
    using PortPlatform::Line;
    std::vector<std::pair<Line, bool>> recorded;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        recorded.emplace_back(change.line, change.on);
    }
    // The order matters: the open itself raises both lines, then the module clears DTR before RTS.
    const std::vector<std::pair<Line, bool>> raisedAndCleared{
        {Line::Dtr, true}, {Line::Rts, true}, {Line::Dtr, false}, {Line::Rts, false}};
    EXPECT_EQ(recorded, raisedAndCleared) << "the first open finds the rate another program left";

    // Drops the changes of the first open, so that any change from here on comes from a reopen.
    SimBoard::ClearRecords();
    std::string typed;
    // Opens with the rates 1, 11, 115, 1152, 11520 and 115200 in turn, as a rate typed digit by
    // digit would.
    for (const char digit : std::string("115200")) {
        typed += digit;
        ASSERT_EQ(PortOpen("COM3:" + typed + ",N,8,1"), 1);
    }
    EXPECT_TRUE(SimBoard::LineChanges().empty());
    EXPECT_EQ(SimBoard::State().baudRate, 115200u);
    // An explicit close followed by an open has to be as quiet as a reopen of the held port.
    PortClose();
    ASSERT_EQ(PortOpen(kCom3), 1);
    EXPECT_TRUE(SimBoard::LineChanges().empty());
}

TEST_F(LineModule, ModeWithoutRateKeepsTheRateThePortHad) {
    // 48 is taken as the short form of 4800. The second open has no number in its rate, so 4800
    // must survive both the reopen and the unreadable rate.
    ASSERT_EQ(PortOpen("COM3:48,N,8,1"), 1);
    ASSERT_EQ(PortOpen("COM3:abc,N,8,1"), 1);
    EXPECT_EQ(SimBoard::State().baudRate, 4800u);
}

// expectedMs is the time-out constant plus 1: 10 set by the open gives 11, 300 gives 301 and 2
// gives 3. setUp runs after the open, which would otherwise overwrite the constant with 10.
struct ReadTimeout {
    const char* name;
    std::function<void()> setUp;
    double expectedMs;
};

class ReadTimesOut : public LineModule, public ::testing::WithParamInterface<ReadTimeout> {};

TEST_P(ReadTimesOut, AfterTheConstantPlusOneMillisecond) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    GetParam().setUp();
    int result = 0;
    EXPECT_DOUBLE_EQ(MillisSpentBy([&] { result = PortReadByte(); }), GetParam().expectedMs);
    // A time-out and a failed device both read as -1; only PortUsable tells them apart.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(PortUsable(), 1) << "a time-out is no failure of the device";
}

INSTANTIATE_TEST_SUITE_P(
    SerialLine, ReadTimesOut,
    ::testing::Values(ReadTimeout{"AfterOpen", [] {}, 11.0},
                      ReadTimeout{"StartUpPoll", [] { PortSetTimeouts(300); }, 301.0},
                      ReadTimeout{"Terminal", [] { PortSetTimeouts(2); }, 3.0}),
    NamedCase<ReadTimeout>);

// 0x00, 0x1A, the line ends and 0xFF are the values a text mode or a signed char would swallow or
// change. 0xFF must come back as 255, not as the -1 that means no byte.
TEST_F(LineModule, ReadDeliversEveryByteValueIncludingZeroAndEndOfFile) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    const std::vector<std::uint8_t> sent{0x00, 0x1A, 0x0D, 0x0A, 0xFF};
    SimBoard::SendFromBoard(sent);
    EXPECT_EQ(PortPendingInput(), sent.size());
    for (const std::uint8_t value : sent) EXPECT_EQ(PortReadByte(), value);
    EXPECT_EQ(PortPendingInput(), 0u);
}

TEST_F(LineModule, ReadWaitsForAByteThatArrivesWithinTheTimeout) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    PortSetTimeouts(300);
    // The board answers 0x20 with 0x3F after 120 ms. That is inside the 300 ms set above, but
    // would be past the 10 ms an open sets. The read has to return at 120 ms and not use up the
    // whole time-out.
    SimBoard::SetAnswer(0x20, {0x3F}, 120.0);
    PortWriteByte(0x20);
    int result = 0;
    EXPECT_DOUBLE_EQ(MillisSpentBy([&] { result = PortReadByte(); }), 120.0);
    EXPECT_EQ(result, 0x3F);
}

struct WrittenValue {
    std::int32_t value;
    std::uint8_t sent;
};

void PrintTo(const WrittenValue& tested, std::ostream* out) {
    *out << tested.value;
}

class WriteSendsLowByte : public LineModule, public ::testing::WithParamInterface<WrittenValue> {};

TEST_P(WriteSendsLowByte, OfTheValue) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    PortWriteByte(GetParam().value);
    EXPECT_EQ(SimBoard::ReceivedValues(), std::vector<std::uint8_t>{GetParam().sent});
}

// Only the low eight bits go out: 256 + 0x41 is 0x141 and sends 0x41, -1 has all bits set and
// sends 0xFF, and 0x12345678 sends 0x78.
INSTANTIATE_TEST_SUITE_P(SerialLine, WriteSendsLowByte,
                         ::testing::Values(WrittenValue{0x41, 0x41}, WrittenValue{256 + 0x41, 0x41},
                                           WrittenValue{0, 0}, WrittenValue{255, 255},
                                           WrittenValue{-1, 0xFF}, WrittenValue{0x12345678, 0x78}));

TEST_F(LineModule, PurgeDropsWhatArrivedAndKeepsLaterBytes) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    SimBoard::SendFromBoard({1, 2, 3});
    // Makes sure the three bytes had arrived, since a purge of an empty buffer would prove
    // nothing.
    ASSERT_EQ(PortPendingInput(), 3u);
    PortPurge();
    EXPECT_EQ(PortPendingInput(), 0u);
    SimBoard::SendFromBoard({9});
    EXPECT_EQ(PortPendingInput(), 1u);
    EXPECT_EQ(PortReadByte(), 9);
}

TEST_F(LineModule, EachLineCallIsOneChangeAtOnce) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    // The open clears DTR and RTS and may leave changes of its own; the expected list starts after
    // them.
    SimBoard::ClearRecords();
    LineTxd(1);
    LineDtr(1);
    LineDtr(1);  // repeated: still one change each, nothing suppressed
    LineRts(0);
    LineTxd(0);
    LineDtr(7);  // any nonzero value sets
    using PortPlatform::Line;
    const std::vector<std::pair<Line, bool>> expected{{Line::TxdBreak, true},  {Line::Dtr, true},
                                                      {Line::Dtr, true},       {Line::Rts, false},
                                                      {Line::TxdBreak, false}, {Line::Dtr, true}};
    std::vector<std::pair<Line, bool>> recorded;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        recorded.emplace_back(change.line, change.on);
    }
    EXPECT_EQ(recorded, expected);
    EXPECT_FALSE(SimBoard::State().txdBreak);
}

TEST_F(LineModule, CtsFollowsTheBoard) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    SimBoard::SetCts(true);
    EXPECT_EQ(LineCts(), 1);
    SimBoard::SetCts(false);
    EXPECT_EQ(LineCts(), 0);
}

TEST_F(LineModule, PulledAdapterMakesThePortUnusableUntilTheNextOpen) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    // Two more operations succeed and the third fails: DTR on and TXD on pass, DTR off does not.
    // PortUsable in between does not use up an operation.
    SimBoard::FailAfterOperations(2);
    LineDtr(1);
    LineTxd(1);
    EXPECT_EQ(PortUsable(), 1);
    LineDtr(0);
    EXPECT_EQ(PortUsable(), 0);
    // A byte is waiting, so the -1 and the count of 0 come from the unusable port and not from an
    // empty buffer.
    SimBoard::SendFromBoard({0x55});
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortPendingInput(), 0u);
    EXPECT_EQ(LineCts(), 0);
    EXPECT_EQ(PortUsable(), 0);

    // Ends the simulated failure; the module still needs a new open before it uses the port again.
    SimBoard::FailAfterOperations(-1);
    ASSERT_EQ(PortOpen(kCom3), 1);
    EXPECT_EQ(PortUsable(), 1);
}

TEST_F(LineModule, FailedReadAloneMarksThePortUnusable) {
    ASSERT_EQ(PortOpen(kCom3), 1);
    // With 0 the very next operation fails, so the read is the first to notice and no earlier
    // write or line call has marked the port.
    SimBoard::FailAfterOperations(0);
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortUsable(), 0);
}

// The device is there, but its configuration fails, and that must count as a failed open and not
// leave a half-configured port in use.
TEST_F(LineModule, OpenWhoseConfigurationFailsGivesZero) {
    SimBoard::FailAfterOperations(0);
    EXPECT_EQ(PortOpen(kCom3), 0);
    EXPECT_EQ(PortUsable(), 0);
}

TEST_F(LineModule, ClockStartTakesTheCounterFrequency) {
    SimBoard::UseVirtualClock(kTenMegahertz, 15'000);
    ClockStart();
    // 1000 ms divided by 10,000,000 ticks is 0.0001 ms per tick, which replaces the default in use
    // before ClockStart.
    EXPECT_DOUBLE_EQ(SerialLine::ClockMsPerTick, 0.0001);
    // ClockStart read the epoch; the next reading is 15,000 ticks later.
    EXPECT_DOUBLE_EQ(ClockMillis(), 1.5);
    // Two readings of 15,000 ticks were made, one for the epoch and one by ClockMillis, so the
    // clock now stands 30,000 past the epoch.
    EXPECT_EQ(SerialLine::ClockEpoch + 30'000, SimBoard::Now());
}

TEST_F(LineModule, ClockFollowsTheSteadyClockOnTheRealCounter) {
    SimBoard::UseRealClock();
    SteadyClockCheck::ExpectClockMillisFollowsTheSteadyClock(0.001);
    // The real counter counts nanoseconds, and one of them is 1e-6 ms.
    EXPECT_DOUBLE_EQ(SerialLine::ClockMsPerTick, 1e-6);
}

// An in-process port that writes down every call it gets and answers as scripted.
class FakeDevice final : public ScriptedDevice {
  public:
    std::vector<std::string> calls;
    // opens decides only whether Open succeeds; failing affects the other operations that report a
    // result, so a device can open and then fail its configuration.
    bool opens = true;
    bool failing = false;
    bool cts = false;
    std::deque<int> incoming;  // what the next reads give; -1 once it is empty

    bool Open() override {
        calls.emplace_back("Open");
        return opens;
    }
    void Close() override { calls.emplace_back("Close"); }
    bool Configure(const std::string& mode) override {
        calls.push_back("Configure " + mode);
        return !failing;
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        calls.push_back("SetTimeouts " + std::to_string(constantMs));
        return !failing;
    }
    bool WriteByte(std::uint8_t value) override {
        calls.push_back("WriteByte " + std::to_string(value));
        return !failing;
    }
    int ReadByte() override {
        calls.emplace_back("ReadByte");
        // -2 reports a failed device and -1 a time-out. The module turns both into -1 for its
        // caller but marks the port unusable only for -2.
        if (failing) return -2;
        if (incoming.empty()) return -1;
        const int value = incoming.front();
        incoming.pop_front();
        return value;
    }
    bool Purge() override {
        calls.emplace_back("Purge");
        return !failing;
    }
    bool PendingInput(std::uint32_t& count) override {
        calls.emplace_back("PendingInput");
        count = static_cast<std::uint32_t>(incoming.size());
        return !failing;
    }
    bool SetLine(PortPlatform::Line line, bool on) override {
        // Indexed by the enum's numeric value, so the names must keep the order of
        // PortPlatform::Line.
        constexpr const char* kNames[] = {"Dtr", "Rts", "TxdBreak"};
        calls.push_back(std::string("SetLine ") + kNames[static_cast<int>(line)] +
                        (on ? " on" : " off"));
        return !failing;
    }
    bool ReadCts(bool& on) override {
        calls.emplace_back("ReadCts");
        on = cts;
        return !failing;
    }
};

class DeviceInFront : public LineModule {
  protected:
    void SetUp() override {
        LineModule::SetUp();
        // From here until inFront is reset, the name COMV leads to the fake device instead of a
        // port of the platform.
        inFront.emplace("COMV", device);
    }
    void TearDown() override {
        // Closed while the device still exists, so the module does not keep hold of an object
        // about to be destroyed.
        PortClose();
        inFront.reset();
        LineModule::TearDown();
    }
    FakeDevice device;
    std::optional<ScriptedDeviceInFront> inFront;
};

// Compares the complete call list, so an extra, missing or reordered call fails the test.
// PortUsable must not show up in it, as it answers without asking the device.
TEST_F(DeviceInFront, GetsEveryOperationOfTheLineModule) {
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    device.incoming = {0x00, 0xFF};
    device.cts = true;
    PortWriteByte(256 + 0x41);
    EXPECT_EQ(PortPendingInput(), 2u);
    EXPECT_EQ(PortReadByte(), 0x00);
    EXPECT_EQ(PortReadByte(), 0xFF);
    // The queue is empty by now, so the device answers -1, an ordinary time-out.
    EXPECT_EQ(PortReadByte(), -1);
    PortSetTimeouts(300);
    PortPurge();
    LineDtr(1);
    LineRts(0);
    LineTxd(7);
    EXPECT_EQ(LineCts(), 1);
    EXPECT_EQ(PortUsable(), 1) << "a read time-out is no failure of the device";
    // The second close must not reach the device: the list below ends with a single Close.
    PortClose();
    PortClose();
    EXPECT_EQ(device.calls,
              (std::vector<std::string>{
                  "Open", "Configure COMV:9600,N,8,1", "SetTimeouts 10", "WriteByte 65",
                  "PendingInput", "ReadByte", "ReadByte", "ReadByte", "SetTimeouts 300", "Purge",
                  "SetLine Dtr on", "SetLine Rts off", "SetLine TxdBreak on", "ReadCts", "Close"}));
    EXPECT_FALSE(SimBoard::State().open) << "the platform's port was never touched";
    EXPECT_TRUE(SimBoard::ConfiguredModes().empty());
}

// Only one port is held at a time, whichever kind it is. Opening COM3 closes the device, and
// opening the device again closes COM3. The calls are cleared between the steps, so that front and
// back refer to the latest switch.
TEST_F(DeviceInFront, IsClosedWhenAnotherPortOpensAndTheOtherWay) {
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    ASSERT_EQ(PortOpen(kCom3), 1);
    EXPECT_EQ(device.calls.back(), "Close");
    EXPECT_TRUE(SimBoard::State().open);
    device.calls.clear();
    LineDtr(1);
    EXPECT_TRUE(device.calls.empty()) << "calls after the switch reach the COM port";
    EXPECT_TRUE(SimBoard::State().dtr);

    ASSERT_EQ(PortOpen("COMV:19200,N,8,1"), 1);
    EXPECT_FALSE(SimBoard::State().open);
    // Open comes first and not Close, because the switch to COM3 had already closed the device.
    EXPECT_EQ(device.calls.front(), "Open");
    // Reopening the device itself closes it before it opens again.
    device.calls.clear();
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    EXPECT_EQ(device.calls.front(), "Close");
    EXPECT_EQ(device.calls.at(1), "Open");
}

TEST_F(DeviceInFront, ThatDoesNotOpenLeavesNoPort) {
    device.opens = false;
    EXPECT_EQ(PortOpen("COMV:9600,N,8,1"), 0);
    // After a failed open there is no Configure, no time-out setting and no Close.
    EXPECT_EQ(device.calls, std::vector<std::string>{"Open"});
    device.calls.clear();
    ExpectEveryOperationFailsQuietly();
    EXPECT_TRUE(device.calls.empty()) << "a device that did not open gets no calls, no Close";
}

TEST_F(DeviceInFront, ThatFailsMakesThePortUnusable) {
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    device.failing = true;
    // The device answers -2 here, which reaches the caller as -1.
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortUsable(), 0);
    // Recovering the device is not enough; PortUsable becomes 1 again only through the open that
    // follows.
    device.failing = false;
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    EXPECT_EQ(PortUsable(), 1);
    // opens is still true, so Open succeeds and it is Configure that fails.
    device.failing = true;
    EXPECT_EQ(PortOpen("COMV:9600,N,8,1"), 0) << "its configuration failed";
    EXPECT_EQ(PortUsable(), 0);
}

// Taking the device away from its name does not close it. The module goes on holding it and must
// close it exactly once when the next port opens.
TEST_F(DeviceInFront, HeldOverAChangeOfPlatformStillGetsItsClose) {
    ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
    // The name COMV no longer leads anywhere, while the module still holds the open device.
    inFront.reset();
    device.calls.clear();
    ASSERT_EQ(PortOpen(kCom3), 1);
    EXPECT_EQ(device.calls, std::vector<std::string>{"Close"});
    EXPECT_TRUE(SimBoard::State().open);
    // The name finds no device any more, so the open fails, and the unchanged call list shows that
    // the old device is not touched again.
    EXPECT_EQ(PortOpen("COMV:9600,N,8,1"), 0);
    EXPECT_EQ(device.calls, std::vector<std::string>{"Close"});
}

struct Wait {
    double ms;
    std::int64_t ticksPerReading;
};

void PrintTo(const Wait& tested, std::ostream* out) {
    *out << tested.ms << " ms, " << tested.ticksPerReading << " ticks a reading";
}

class WaitNeverEarly : public LineModule, public ::testing::WithParamInterface<Wait> {};

// The wait ends at the first reading at or past its target, never before it.
TEST_P(WaitNeverEarly, EndsAtTheFirstReadingPastTheTarget) {
    const auto [ms, ticksPerReading] = GetParam();
    SimBoard::UseVirtualClock(kTenMegahertz, ticksPerReading);
    ClockStart();
    // Now shows the value the next reading will give, which is the one WaitMillis starts from.
    const std::int64_t firstReading = SimBoard::Now();
    WaitMillis(ms);
    // For the same reason the last reading the wait made lies one step before Now.
    const std::int64_t lastReading = SimBoard::Now() - ticksPerReading;
    // The clock has 10,000 ticks per millisecond, so 0.15 ms is 1500 ticks. Rounding keeps a
    // product that lands just below a whole number from losing a tick.
    const auto target = static_cast<std::int64_t>(std::llround(ms * 10'000.0));
    EXPECT_GE(lastReading - firstReading, target);
    // Less than one step past the target means the reading before it was still short, so the wait
    // made no reading too many.
    EXPECT_LT(lastReading - firstReading, target + ticksPerReading);
}

// With a target of 1500 ticks, steps of 50 hit it exactly, steps of 7 end at 1505 and steps of
// 1499 miss it by one tick and end at 2998. The 400 ms row needs 4,000,000 ticks and ends at
// 4,000,329.
INSTANTIATE_TEST_SUITE_P(SerialLine, WaitNeverEarly,
                         ::testing::Values(Wait{0.15, 50}, Wait{0.15, 7}, Wait{0.15, 1},
                                           Wait{0.15, 1499}, Wait{2.0, 50}, Wait{400.0, 333}));

class WaitNothing : public LineModule, public ::testing::WithParamInterface<double> {};

TEST_P(WaitNothing, ReturnsAfterTwoReadings) {
    ClockStart();
    const std::int64_t before = SimBoard::Now();
    WaitMillis(GetParam());
    // One reading takes the start and one finds the target already reached; at 50 ticks each, that
    // makes 100.
    EXPECT_EQ(SimBoard::Now() - before, 2 * 50);
}

// Negative waits have their target in the past. NaN compares false with everything, so a loop that
// ran until the time was at least the target would not end.
INSTANTIATE_TEST_SUITE_P(SerialLine, WaitNothing,
                         ::testing::Values(0.0, -0.15, -1e9,
                                           std::numeric_limits<double>::quiet_NaN()));

}  // namespace
