// The virtual board behind the port seam as "COMV", programmed by the program's own write
// sequence over SerialLine, on the simulated board's virtual counter.

#include "virtual_board.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "chip_debug.h"
#include "flash_store.h"
#include "flash_writer.h"
#include "hang_guard.h"
#include "hex_image.h"
#include "interface_poll.h"
#include "isp_link.h"
#include "port_platform.h"
#include "port_recorder.h"
#include "serial_line.h"
#include "signal_trace.h"
#include "sim_board.h"

namespace {

using Flash = std::vector<std::uint8_t>;

Flash Image(const std::string& name) {
    Flash flash(1024);
    std::ifstream file(std::string(TM_BOARD_IMAGES) + "/" + name + ".bin", std::ios::binary);
    file.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    EXPECT_EQ(file.gcount(), 1024) << name;
    return flash;
}

Flash FirstProgram() {
#ifdef TM_FIRST_PROGRAM_IMAGE
    Flash flash(1024);
    std::ifstream file(TM_FIRST_PROGRAM_IMAGE, std::ios::binary);
    file.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    EXPECT_EQ(file.gcount(), 1024);
    return flash;
#else
    return Flash(1024, 0xFF);
#endif
}

HexImage::ParsedHexFile Fixture(const std::string& name) {
    std::ifstream file(std::string(TM_FIXTURES) + "/avr/" + name + ".hex");
    HexImage::ParsedHexFile parsed = HexImage::ParseHexStream(file);
    EXPECT_EQ(parsed.result.outcome, HexImage::LoadOutcome::Loaded) << name;
    return parsed;
}

struct Edge {
    bool lit;
    double millis;
};

class VirtualBoardTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        SerialLine::ClockStart();
        std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"));
    }
    void TearDown() override { SerialLine::PortClose(); }

    // Opened as port selection opens a port: RTS cleared, DTR set.
    void Select() {
        ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
        SerialLine::LineRts(0);
        SerialLine::LineDtr(1);
    }
    void Write(const std::string& fixture) {
        const HexImage::ParsedHexFile program = Fixture(fixture);
        WriteFlashImage(program.image, program.highestAddress, view);
        ASSERT_EQ(view.result.outcome, WriteOutcome::Written);
    }
    // The window's display timer, on the virtual counter.
    std::vector<Edge> WatchLed1(double millis) {
        std::vector<Edge> edges;
        bool lit = VirtualBoard::Led1Lit();
        const double end = SerialLine::ClockMillis() + millis;
        while (SerialLine::ClockMillis() < end) {
            SerialLine::WaitMillis(1);
            VirtualBoard::CatchUp();
            if (VirtualBoard::Led1Lit() != lit) {
                lit = !lit;
                edges.push_back({lit, SerialLine::ClockMillis()});
            }
        }
        return edges;
    }

    QuietWriteView view;
};

TEST_F(VirtualBoardTest, BlinkWrittenByTheWriteSequenceTogglesLed1EveryQuarterSecond) {
    VirtualBoard::ResetForTest(Image("switches"));
    Select();
    Write("blink");
    EXPECT_EQ(VirtualBoard::Flash(), Image("blink"));
    VirtualBoard::CatchUp();
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
    const std::vector<Edge> edges = WatchLed1(2100);
    ASSERT_GE(edges.size(), 8u);
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NEAR(edges[i].millis - edges[i - 1].millis, 250, 1.0) << "edge " << i;
        EXPECT_NE(edges[i].lit, edges[i - 1].lit);
    }
}

TEST_F(VirtualBoardTest, DtrOffHoldsTheChipInResetUntilDtrComesBack) {
    VirtualBoard::ResetForTest(Image("blink"));
    Select();
    SerialLine::WaitMillis(3);
    VirtualBoard::CatchUp();
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
    EXPECT_TRUE(VirtualBoard::Led1Lit());
    SerialLine::LineDtr(0);
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::InReset);
    EXPECT_TRUE(WatchLed1(1000).empty());
    EXPECT_FALSE(VirtualBoard::Led1Lit());
    SerialLine::LineDtr(1);
    EXPECT_EQ(WatchLed1(600).size(), 3u);
}

TEST_F(VirtualBoardTest, ASwitchPressReachesItsPin) {
    VirtualBoard::ResetForTest(Image("switches"));
    Select();
    SerialLine::WaitMillis(3);
    VirtualBoard::SetSwitchPressed(1, true);
    SerialLine::WaitMillis(1);
    VirtualBoard::CatchUp();
    EXPECT_TRUE(VirtualBoard::Led2Lit());
    VirtualBoard::SetSwitchPressed(1, false);
    SerialLine::WaitMillis(1);
    VirtualBoard::CatchUp();
    EXPECT_FALSE(VirtualBoard::Led2Lit());
}

TEST_F(VirtualBoardTest, TheFlashSurvivesARestartOfTheBoard) {
    VirtualBoard::ResetForTest({}, true);
    Select();
    Write("blink");
    // Kept as the pass ends, without a further call: the program may end right here.
    VirtualBoard::RestartForTest();
    SerialLine::PortClose();
    EXPECT_EQ(VirtualBoard::Flash(), Image("blink"));
    Select();
    SerialLine::WaitMillis(3);
    VirtualBoard::CatchUp();
    EXPECT_TRUE(VirtualBoard::Led1Lit());
}

struct SlowBoardCase {
    const char* name;
    double lineCallMillis;
    WriteOutcome outcome;
};

void PrintTo(const SlowBoardCase& slow, std::ostream* out) {
    *out << slow.name;
}

class VirtualBoardSlowLines : public VirtualBoardTest,
                              public ::testing::WithParamInterface<SlowBoardCase> {};

// The board behind an adapter whose line calls are slow: around 0.3125 ms a call, the pass
// writes and reads back, or stops before the first instruction with the chip unchanged. The
// virtual counter's readings add some 0.02 ms to every call.
TEST_P(VirtualBoardSlowLines, WritesOrLeavesTheChipUnchanged) {
    VirtualBoard::ResetForTest(Image("switches"));
    Select();
    VirtualBoard::SetLineCallMillis(GetParam().lineCallMillis);
    const HexImage::ParsedHexFile program = Fixture("blink");
    WriteFlashImage(program.image, program.highestAddress, view);
    EXPECT_EQ(view.result.outcome, GetParam().outcome);
    const bool written = GetParam().outcome == WriteOutcome::Written;
    EXPECT_EQ(view.result.verified, written);
    EXPECT_EQ(VirtualBoard::Flash(), Image(written ? "blink" : "switches"));
}

INSTANTIATE_TEST_SUITE_P(
    LineCalls, VirtualBoardSlowLines,
    ::testing::Values(SlowBoardCase{"Calls028Ms", 0.28, WriteOutcome::Written},
                      SlowBoardCase{"Calls032Ms", 0.32, WriteOutcome::PortTooSlow},
                      SlowBoardCase{"UsbAdapter", 1.0, WriteOutcome::PortTooSlow}),
    [](const ::testing::TestParamInfo<SlowBoardCase>& slow) {
        return std::string(slow.param.name);
    });

struct StallCase {
    const char* name;
    std::vector<int> heldUpBits;  // the data bits whose DTR-off call is held up, from 1
};

void PrintTo(const StallCase& stall, std::ostream* out) {
    *out << stall.name;
}

class VirtualBoardStalls : public VirtualBoardTest,
                           public ::testing::WithParamInterface<StallCase> {};

// The thread held up for 3 ms inside the call that clears DTR at the end of a data bit,
// before the line moved: RES rises and the chip leaves programming. The pass recovers, and the
// board's read-back proves the chip holds the file.
TEST_P(VirtualBoardStalls, ThePassRecoversAndTheChipHoldsTheFile) {
    VirtualBoard::ResetForTest(Image("switches"));
    Select();
    VirtualBoard::HoldUpLineCalls([bits = GetParam().heldUpBits, dataBits = 0, dtr = false,
                                   clocked = false](PortPlatform::Line line, bool on) mutable {
        if (line == PortPlatform::Line::TxdBreak && on && dtr) clocked = true;
        if (line != PortPlatform::Line::Dtr) return 0.0;
        const bool endsADataBit = dtr && clocked && !on;
        dtr = on;
        clocked = false;
        if (!endsADataBit) return 0.0;
        return std::find(bits.begin(), bits.end(), ++dataBits) != bits.end() ? 3.0 : 0.0;
    });
    const HexImage::ParsedHexFile program = Fixture("blink");
    WriteFlashImage(program.image, program.highestAddress, view);
    EXPECT_EQ(view.result.outcome, WriteOutcome::Written);
    EXPECT_EQ(view.result.stallsRecovered, static_cast<int>(GetParam().heldUpBits.size()));
    EXPECT_TRUE(view.result.verified);
    EXPECT_EQ(VirtualBoard::Flash(), Image("blink"));
}

// Programming Enable's first two bytes hold 8 data bits, Chip Erase's 5.
INSTANTIATE_TEST_SUITE_P(
    HeldUpBits, VirtualBoardStalls,
    ::testing::Values(StallCase{"InProgrammingEnable", {2}}, StallCase{"InChipErase", {10}},
                      StallCase{"InALoad", {40}}, StallCase{"TwiceInOnePage", {40, 60}},
                      StallCase{"InTheEnableOfARecovery", {40, 42}}),
    [](const ::testing::TestParamInfo<StallCase>& stall) { return std::string(stall.param.name); });

// The loader refuses such a file; an image longer than the flash, sent whole, shows that the
// chip drops the address bits it does not have, so the pages past its end program the pages
// at its start once more.
TEST_F(VirtualBoardTest, AnImageLargerThanTheFlashWrapsOntoItsFirstPages) {
    VirtualBoard::ResetForTest();
    Select();
    Flash image(1024 + 64);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>(i < 1024 ? 0xF0 | (i & 0x0F) : 0x3C);
    WriteFlashImage(image, static_cast<std::uint16_t>(image.size() - 1), view);
    // Read back, the first page shows what the wrap did to it.
    ASSERT_EQ(view.result.outcome, WriteOutcome::FlashDiffers);
    EXPECT_TRUE(view.result.verified);
    EXPECT_EQ(view.result.mismatch.address, 0);
    EXPECT_EQ(view.result.mismatch.sent, 0xF0);
    EXPECT_EQ(view.result.mismatch.held, 0x30);
    const Flash flash = VirtualBoard::Flash();
    for (std::size_t address = 0; address < flash.size(); ++address) {
        const auto expected =
            static_cast<std::uint8_t>(address < 64 ? image[address] & 0x3C : image[address]);
        ASSERT_EQ(flash[address], expected) << "address " << address;
    }
}

struct StoredFile {
    const char* name;
    int size;             // -1: none
    const char* problem;  // what the one German line says; none on a first start
};

void PrintTo(const StoredFile& row, std::ostream* out) {
    *out << row.name;
}

class VirtualBoardStoredFile : public VirtualBoardTest,
                               public ::testing::WithParamInterface<StoredFile> {};

TEST_P(VirtualBoardStoredFile, UnusableGivesANewChipAndSaysWhy) {
    const std::filesystem::path folder =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "tworra-mellik";
    const std::filesystem::path file = folder / "virtual-board-flash.bin";
    if (GetParam().size >= 0) {
        std::filesystem::create_directories(folder);
        std::ofstream(file, std::ios::binary)
            << std::string(static_cast<std::size_t>(GetParam().size), '\0');
    }
    ::testing::internal::CaptureStderr();
    VirtualBoard::RestartForTest();
    const std::string error = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(VirtualBoard::Flash(), FirstProgram());
    if (GetParam().problem == nullptr) {
        EXPECT_EQ(error, "");
    } else {
        EXPECT_EQ(error, "tworra-mellik: virtuelle Platine: " + file.string() + ": " +
                             GetParam().problem + "; der Chip beginnt wie neu\n");
    }
    Select();
    SerialLine::WaitMillis(3);
    VirtualBoard::CatchUp();
#ifdef TM_FIRST_PROGRAM_IMAGE
    // The interface firmware sleeps until a byte comes.
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Sleeping);
#else
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
#endif
}

INSTANTIATE_TEST_SUITE_P(Files, VirtualBoardStoredFile,
                         ::testing::Values(StoredFile{"Missing", -1, nullptr},
                                           StoredFile{"Short", 1000,
                                                      "ist kürzer als die 1024 Bytes des Chips"}),
                         [](const ::testing::TestParamInfo<StoredFile>& param) {
                             return std::string(param.param.name);
                         });

// The board of the user's data folder is held like a port: its lock file beside the flash
// names the process that has it open, and keeps every other process off it.
TEST_F(VirtualBoardTest, HeldLikeAPortWithALockFileBesideTheFlash) {
    VirtualBoard::ResetForTest({}, true);
    const std::filesystem::path lockFile =
        std::filesystem::path(std::getenv("XDG_DATA_HOME")) / "tworra-mellik" / "LCK..COMV";
    Select();
    std::ifstream held(lockFile);
    int pid = 0;
    EXPECT_TRUE(held >> pid);
    EXPECT_EQ(pid, getpid());
    SerialLine::PortClose();
    EXPECT_FALSE(std::filesystem::exists(lockFile)) << "released with the port";

    std::ofstream(lockFile) << "  " << getppid() << "\n";
    EXPECT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 0);
    EXPECT_EQ(SerialLine::LastFailure(),
              (SerialLine::PortFailure{SerialLine::FailureReason::InUse, 0, getppid()}));
    std::filesystem::remove(lockFile);
    Select();
}

TEST_F(VirtualBoardTest, APassInterruptedByAPortChangeLeavesThePagesWrittenSoFar) {
    VirtualBoard::ResetForTest(Image("blink"), true);
    Select();
    const HexImage::ParsedHexFile program = Fixture("large");
    // The pass ends on COM3, which reads nothing back.
    view.onPage = [](int page) {
        if (page == 3) {
            ASSERT_EQ(SerialLine::PortOpen("COM3:9600,N,8,1"), 1);
        }
    };
    WriteFlashImage(program.image, program.highestAddress, view);
    EXPECT_EQ(view.result.outcome, WriteOutcome::Written) << "COM3 took the rest of the pass";
    const Flash large = Image("large");
    const Flash flash = VirtualBoard::Flash();
    for (std::size_t address = 0; address < flash.size(); ++address)
        ASSERT_EQ(flash[address], address < 96 ? large[address] : 0xFF) << "address " << address;
    VirtualBoard::RestartForTest();
    EXPECT_EQ(VirtualBoard::Flash(), flash) << "stored when the port closed";
}

// A real chip cannot follow a clock faster than its own: the erase is lost, and the pages
// program over the old flash, which clears bits only.
TEST_F(VirtualBoardTest, AChipEraseClockedTooFastIsLostAndThePagesMixWithTheOldFlash) {
    const Flash blink = Image("blink");
    VirtualBoard::ResetForTest(blink);
    Select();
    SerialLine::LineTxd(0);
    SerialLine::LineDtr(0);
    SerialLine::WaitMillis(10);
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(5);
    SerialLine::LineDtr(0);
    SerialLine::WaitMillis(20);
    for (const std::uint8_t value : ProgrammingEnable()) IspShiftByte(value);
    SerialLine::WaitMillis(5);
    SimBoard::UseVirtualClock(SimBoard::Frequency(), 1);
    for (const std::uint8_t value : ChipErase()) {
        for (int bit = 7; bit >= 0; --bit) {
            SerialLine::LineDtr((value >> bit) & 1);
            SerialLine::LineTxd(1);
            SerialLine::LineTxd(0);
            SerialLine::LineDtr(0);
        }
    }
    SimBoard::UseVirtualClock();
    SerialLine::WaitMillis(10);
    const Flash switches = Image("switches");
    for (int word = 0; word < kPageWords; ++word) {
        const auto index = static_cast<std::uint8_t>(word);
        for (const std::uint8_t value :
             LoadProgramMemoryPageLow(index, switches[static_cast<std::size_t>(2 * word)]))
            IspShiftByte(value);
        for (const std::uint8_t value :
             LoadProgramMemoryPageHigh(index, switches[static_cast<std::size_t>(2 * word + 1)]))
            IspShiftByte(value);
    }
    for (const std::uint8_t value : WriteProgramMemoryPage(0)) IspShiftByte(value);
    SerialLine::WaitMillis(5);
    const Flash flash = VirtualBoard::Flash();
    for (std::size_t address = 0; address < flash.size(); ++address) {
        const auto expected = static_cast<std::uint8_t>(
            address < 32 ? blink[address] & switches[address] : blink[address]);
        ASSERT_EQ(flash[address], expected) << "address " << address;
    }
}

TEST_F(VirtualBoardTest, AReadWaitsItsTimeOutOnTheCounterWhileTheChipRuns) {
    VirtualBoard::ResetForTest(Image("blink"));
    Select();
    SerialLine::PortSetTimeouts(300);
    const double start = SerialLine::ClockMillis();
    EXPECT_EQ(SerialLine::PortReadByte(), -1);
    EXPECT_NEAR(SerialLine::ClockMillis() - start, 301, 0.1);
    EXPECT_FALSE(VirtualBoard::Led1Lit()) << "the read ran the chip past its first toggle";
    const std::vector<Edge> edges = WatchLed1(260);
    ASSERT_EQ(edges.size(), 1u);
    EXPECT_NEAR(edges[0].millis - start, 2 + 500, 1.5);
}

// A read on the virtual board sleeps instead of spinning on the counter: on a counter that no
// reading moves, only its own waits, a read still ends, with a byte at the moment the byte
// arrives or without one at its time-out.
TEST_F(VirtualBoardTest, AReadEndsOnACounterThatOnlyItsWaitsMove) {
    struct Case {
        const char* program;
        Flash flash;
        int expected;
        double millis;
    };
    const std::vector<Case> cases = {
        {"blink", Image("blink"), -1, 301.0},
#ifdef TM_FIRST_PROGRAM_IMAGE
        // The interface firmware echoes a letter: one frame there, one back.
        {"interface firmware", FirstProgram(), 'A', 2.27},
#endif
    };
    for (const Case& c : cases) {
        VirtualBoard::ResetForTest(c.flash);
        Select();
        SerialLine::PortSetTimeouts(300);
        SerialLine::WaitMillis(20);
        SimBoard::UseVirtualClock(10'000'000, 0);
        const HangGuard guard(std::string("a read on ") + c.program, std::chrono::seconds(20));
        const double start = SerialLine::ClockMillis();
        SerialLine::PortWriteByte('A');
        EXPECT_EQ(SerialLine::PortReadByte(), c.expected) << c.program;
        EXPECT_NEAR(SerialLine::ClockMillis() - start, c.millis, 0.02) << c.program;
        SimBoard::UseVirtualClock();
        SerialLine::PortClose();
    }
}

#ifdef TM_FIRST_PROGRAM_IMAGE
// The start-up poll's answers come when their frames end, as they did while reads spun on the
// counter: a tick of three commands and five answers, with the poll's pauses, takes 13.09 ms.
TEST_F(VirtualBoardTest, ThePollsAnswersComeWhenTheirFramesEnd) {
    VirtualBoard::ResetForTest(FirstProgram());
    Select();
    SerialLine::PortSetTimeouts(300);
    SerialLine::WaitMillis(20);
    struct Answer {
        std::int32_t command;
        int bytes;
        double lastByteMillis;  // after the command was written
    };
    for (const Answer& answer : {Answer{InterfacePoll::kPinLevelsCommand, 1, 2.27},
                                 Answer{InterfacePoll::kAdc2Command, 2, 3.49},
                                 Answer{InterfacePoll::kAdc3Command, 2, 3.41}}) {
        const double start = SerialLine::ClockMillis();
        SerialLine::PortWriteByte(answer.command);
        for (int i = 0; i < answer.bytes; ++i) EXPECT_GE(SerialLine::PortReadByte(), 0);
        EXPECT_NEAR(SerialLine::ClockMillis() - start, answer.lastByteMillis, 0.02)
            << "command " << answer.command;
        SerialLine::WaitMillis(2);
    }
    const double start = SerialLine::ClockMillis();
    InterfacePoll::RunTick(",");
    EXPECT_NEAR(SerialLine::ClockMillis() - start, 13.09, 0.05);
}
#endif

// After a long gap (a suspended machine) the board skips all but the last second, says so
// for a while, and a display tick catches up for only about 10 ms of work; a port call then
// brings the chip up to the present, and it blinks on as before.
TEST_F(VirtualBoardTest, ALongGapIsSkippedAndADisplayTickCatchesUpInShortSteps) {
    VirtualBoard::ResetForTest(Image("blink"));
    Select();
    SerialLine::WaitMillis(100);
    VirtualBoard::CatchUp();
    EXPECT_EQ(VirtualBoard::RecentSkipSeconds(), std::nullopt);
    SerialLine::WaitMillis(10'000);  // the board is not called meanwhile

    // Every reading of the counter takes 1 ms, as if the chip's simulation were that slow.
    SimBoard::UseVirtualClock(10'000'000, 10'000);
    const double tickStart = SerialLine::ClockMillis();
    VirtualBoard::CatchUp();
    EXPECT_LE(SerialLine::ClockMillis() - tickStart, 14.0);
    SimBoard::UseVirtualClock();
    const std::optional<double> skipped = VirtualBoard::RecentSkipSeconds();
    ASSERT_TRUE(skipped.has_value());
    EXPECT_NEAR(*skipped, 9.0, 0.05);

    SerialLine::PortPendingInput();
    const std::vector<Edge> edges = WatchLed1(1100);
    ASSERT_GE(edges.size(), 4u);
    for (std::size_t i = 1; i < edges.size(); ++i)
        EXPECT_NEAR(edges[i].millis - edges[i - 1].millis, 250, 1.0) << "edge " << i;
    SerialLine::WaitMillis(4'000);
    EXPECT_EQ(VirtualBoard::RecentSkipSeconds(), std::nullopt);
}

// After a skip the board's pins stay on the program's counter, the time base of the PC's
// lines: the blink's edges keep their 250 ms beside the PC's own changes, none pressed onto the
// newest of them.
TEST_F(VirtualBoardTest, AfterASkipThePinsAreRecordedOnThePcsTimeBase) {
    VirtualBoard::ResetForTest(Image("blink"));
    Signals::Trace trace(SimBoard::Platform().CounterFrequency());
    Signals::PortRecorder recorder(trace, PortPlatform::Installed());
    const PortPlatform::Installation recording(recorder);
    Select();
    VirtualBoard::RecordInto(&trace);
    SerialLine::WaitMillis(100);
    VirtualBoard::CatchUp();
    SerialLine::WaitMillis(10'000);
    VirtualBoard::CatchUp();
    ASSERT_TRUE(VirtualBoard::RecentSkipSeconds().has_value());
    const std::int64_t afterGap = PortPlatform::Installed().CounterNow();
    for (int tick = 0; tick < 1200; ++tick) {
        SerialLine::WaitMillis(1);
        VirtualBoard::CatchUp();
        if (tick % 100 == 0) SerialLine::LineRts(tick % 200 == 0 ? 1 : 0);
    }
    VirtualBoard::RecordInto(nullptr);
    std::vector<std::int64_t> edges;
    for (std::size_t i = 0; i < trace.Size(); ++i) {
        if (trace[i].signal == Signals::Signal::Led1 &&
            trace[i].at >= afterGap - trace.CounterFrequency())
            edges.push_back(trace[i].at);
    }
    ASSERT_GE(edges.size(), 6u);
    const double ticksPerMilli = static_cast<double>(trace.CounterFrequency()) / 1000.0;
    for (std::size_t i = 1; i < edges.size(); ++i)
        EXPECT_NEAR(static_cast<double>(edges[i] - edges[i - 1]) / ticksPerMilli, 250.0, 1.0)
            << "edge " << i;
    EXPECT_GT(static_cast<double>(edges.back()),
              static_cast<double>(PortPlatform::Installed().CounterNow()) - 260 * ticksPerMilli);
}

// The last second of a long gap is the chip's own: it runs it, and LED1 toggles as often in
// it as the program says, every quarter of a second; what lies before is skipped.
TEST_F(VirtualBoardTest, AfterALongGapTheChipRunsItsLastSecond) {
    VirtualBoard::ResetForTest(Image("blink"));
    Select();
    Signals::Trace trace(PortPlatform::Installed().CounterFrequency());
    VirtualBoard::RecordInto(&trace);
    SerialLine::WaitMillis(100);
    VirtualBoard::CatchUp();
    const auto led1Changes = [&trace] {
        int count = 0;
        for (std::size_t i = 0; i < trace.Size(); ++i)
            count += trace[i].signal == Signals::Signal::Led1 ? 1 : 0;
        return count;
    };
    const int beforeTheGap = led1Changes();
    SerialLine::WaitMillis(10'000);  // the board is not called meanwhile
    SerialLine::PortPendingInput();
    const int inTheGap = led1Changes() - beforeTheGap;
    VirtualBoard::RecordInto(nullptr);
    EXPECT_GE(inTheGap, 3);
    EXPECT_LE(inTheGap, 5);
    EXPECT_NEAR(VirtualBoard::RecentSkipSeconds().value_or(0.0), 9.0, 0.05);
}

// A program that sleeps between its interrupts reads as sleeping, one that waits in a loop as
// running; one that works between its sleeps reads as what it does most of the time.
TEST_F(VirtualBoardTest, AChipThatSleepsThroughATickIsSleeping) {
    const std::pair<const char*, VirtualBoard::ChipState> cases[] = {
        {"sleeper", VirtualBoard::ChipState::Sleeping},
        {"blink", VirtualBoard::ChipState::Running},
        {"napper", VirtualBoard::ChipState::Running},  // works 10 ms of every 13.65 ms
        {"dozer", VirtualBoard::ChipState::Sleeping},  // works 1 ms of every 13.65 ms
    };
    for (const auto& [program, state] : cases) {
        VirtualBoard::ResetForTest(Image(program));
        Select();
        for (int tick = 0; tick < 20; ++tick) {
            SerialLine::WaitMillis(25);
            VirtualBoard::CatchUp();
            EXPECT_EQ(VirtualBoard::State(), state) << program << " tick " << tick;
        }
        SerialLine::PortClose();
    }
}

// The byte channel through the board's drivers, with a serial program on the chip.
class VirtualBoardSerialTest : public VirtualBoardTest {
  protected:
    void SetUp() override {
        VirtualBoardTest::SetUp();
        VirtualBoard::ResetForTest(Image("uart"));
        Select();
        SerialLine::PortSetTimeouts(30);
        SerialLine::WaitMillis(5);
    }
    std::string Exchange(const std::string& text) {
        std::string answer;
        for (const char c : text) {
            SerialLine::PortWriteByte(static_cast<unsigned char>(c));
            const int value = SerialLine::PortReadByte();
            if (value >= 0) answer += static_cast<char>(value);
        }
        return answer;
    }
};

TEST_F(VirtualBoardSerialTest, TextSentComesBackFromTheChip) {
    EXPECT_EQ(Exchange("Hallo"), "Hallo");
    EXPECT_EQ(SerialLine::PortPendingInput(), 0u);
}

TEST_F(VirtualBoardSerialTest, AnAnswerArrivesWhenItsStopBitEnds) {
    SerialLine::PortWriteByte('U');
    const double sent = SerialLine::ClockMillis();
    while (SerialLine::PortPendingInput() == 0 && SerialLine::ClockMillis() - sent < 50)
        SerialLine::WaitMillis(0.01);
    // The chip answers from the middle of the received stop bit: 9.5 bits in, 10 out, and
    // one bit more to align with its timer.
    const double bit = 1000.0 / 9600;
    EXPECT_NEAR(SerialLine::ClockMillis() - sent, 20.5 * bit, 0.6 * bit);
    EXPECT_EQ(SerialLine::PortReadByte(), 'U');
}

TEST_F(VirtualBoardSerialTest, AnalogInputsReadThePinsOwnLevelOrTheirFixedVoltage) {
    // PB4 drives low between the answer's bits: ADC2 reads 0 V. PB3 is an input: 1 V of 5 V.
    const auto reading = [](std::uint8_t command) {
        SerialLine::PortWriteByte(command);
        const int high = SerialLine::PortReadByte();
        const int low = SerialLine::PortReadByte();
        return high < 0 || low < 0 ? -1 : high << 8 | low;
    };
    EXPECT_EQ(reading(0x38), 0);
    EXPECT_NEAR(reading(0x39), 1024 * 1000 / 5000, 1);
}

TEST_F(VirtualBoardSerialTest, PurgeDuringTrafficDropsTheBytesNotYetSent) {
    for (const char c : std::string("ABCDE")) SerialLine::PortWriteByte(c);
    SerialLine::PortPurge();
    SerialLine::WaitMillis(60);
    EXPECT_EQ(SerialLine::PortPendingInput(), 1u);
    EXPECT_EQ(SerialLine::PortReadByte(), 'A');
    EXPECT_EQ(SerialLine::PortReadByte(), -1);
    // An answer that has arrived is dropped too.
    SerialLine::PortWriteByte('Z');
    SerialLine::WaitMillis(30);
    EXPECT_EQ(SerialLine::PortPendingInput(), 1u);
    SerialLine::PortPurge();
    EXPECT_EQ(SerialLine::PortPendingInput(), 0u);
}

class VirtualBoardOtherRate : public VirtualBoardSerialTest,
                              public ::testing::WithParamInterface<const char*> {};

TEST_P(VirtualBoardOtherRate, GivesNoEchoOfTheText) {
    ASSERT_EQ(SerialLine::PortOpen(GetParam()), 1);
    SerialLine::LineDtr(1);
    SerialLine::PortSetTimeouts(30);
    SerialLine::WaitMillis(5);
    EXPECT_NE(Exchange("Hallo"), "Hallo");
}

INSTANTIATE_TEST_SUITE_P(Rates, VirtualBoardOtherRate,
                         ::testing::Values("COMV:4800,N,8,1", "COMV:19200,N,8,1"));

TEST_F(VirtualBoardTest, CtsFollowsPb4) {
    // PB4 an output, then high, then nothing more.
    VirtualBoard::ResetForTest({0xBC, 0x9A, 0xC4, 0x9A, 0xFF, 0xCF});
    ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
    EXPECT_EQ(SerialLine::LineCts(), 0) << "in reset";
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(3);
    EXPECT_EQ(SerialLine::LineCts(), 1);
    SerialLine::LineDtr(0);
    EXPECT_EQ(SerialLine::LineCts(), 0) << "in reset every pin lets go";
}

}  // namespace

namespace {

// The debugger's calls on the process's board: each halt told once to every listener, after the
// call or the board's advance that brought it; a write pass onto a halted chip.
TEST_F(VirtualBoardTest, TheDebuggerHaltsStepsAndIsToldOfEveryHalt) {
    VirtualBoard::ResetForTest(Image("blink"));
    Select();
    SerialLine::WaitMillis(10);
    std::vector<ChipDebug::HaltEvent> told;
    const int listener =
        ChipDebug::AddHaltListener([&](const ChipDebug::HaltEvent& halt) { told.push_back(halt); });

    ChipDebug::Halt();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0].reason, ChipDebug::HaltReason::Requested);
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Halted);
    const std::uint64_t cycle = ChipDebug::Cycle();
    SerialLine::WaitMillis(100);
    VirtualBoard::CatchUp();
    EXPECT_EQ(ChipDebug::Cycle(), cycle);
    EXPECT_EQ(told.size(), 1u);

    ChipDebug::Step();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1].reason, ChipDebug::HaltReason::Stepped);
    EXPECT_EQ(told[1].pc, ChipDebug::ReadRegisters().pc);

    // blink's toggle after its delay loop
    ChipDebug::SetBreakpoint(0x003E);
    EXPECT_EQ(ChipDebug::Breakpoints(), std::vector<std::uint16_t>{0x003E});
    ChipDebug::Continue();
    EXPECT_FALSE(ChipDebug::Halted());
    EXPECT_EQ(told.size(), 2u);
    SerialLine::WaitMillis(300);
    VirtualBoard::CatchUp();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2].reason, ChipDebug::HaltReason::Breakpoint);
    EXPECT_EQ(told[2].pc, 0x003E);
    EXPECT_EQ(ChipDebug::ReadFlash(0x003E), 0x88);  // in r24, PORTB, not the breakpoint's mark

    ChipDebug::RemoveHaltListener(listener);
    ChipDebug::ClearBreakpoint(0x003E);
    Write("switches");
    EXPECT_EQ(VirtualBoard::Flash(), Image("switches"));
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
    EXPECT_EQ(told.size(), 3u);
}

// Another program wrote the board while this one had closed it: opened again, the board runs
// the new program, and the breakpoints stay as over a pass of this program's own.
TEST_F(VirtualBoardTest, BreakpointsStayWhenTheBoardRunsWhatAnotherProgramWrote) {
    VirtualBoard::ResetForTest(Image("blink"), true);
    Select();
    SerialLine::WaitMillis(10);
    ChipDebug::SetBreakpoint(0x003E);
    SerialLine::PortClose();
    IspChip::Flash written{};
    const Flash switches = Image("switches");
    std::copy(switches.begin(), switches.end(), written.begin());
    std::string problem;
    ASSERT_TRUE(FlashStore::Store(written, problem)) << problem;

    Select();
    EXPECT_EQ(VirtualBoard::Flash(), switches);
    EXPECT_EQ(ChipDebug::Breakpoints(), std::vector<std::uint16_t>{0x003E});
}

}  // namespace
