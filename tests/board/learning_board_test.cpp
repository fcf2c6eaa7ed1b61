// The board on a counter of its own: every change lands at the reading the test gives it.

#include "learning_board.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Line = PortPlatform::Line;
using ChipState = LearningBoard::ChipState;

// Counter ticks per second: one millisecond is 10,000 ticks.
constexpr std::int64_t kFrequency = 10'000'000;

// Fractions of a tick are cut off; the 0.15 ms of a shift phase come to 1,500 ticks.
std::int64_t Ticks(double millis) {
    return static_cast<std::int64_t>(millis * kFrequency / 1000.0);
}

// srec_cat's reading of a fixture.
LearningBoard::Flash Image(const std::string& name) {
    LearningBoard::Flash flash{};
    std::ifstream file(std::string(TM_BOARD_IMAGES) + "/" + name + ".bin", std::ios::binary);
    file.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    // A fixture has to fill the whole flash. A shorter one would leave zeros at the end, which are
    // not the erased value.
    EXPECT_EQ(file.gcount(), static_cast<std::streamsize>(flash.size())) << name;
    return flash;
}

LearningBoard::Flash Erased() {
    LearningBoard::Flash flash;
    flash.fill(0xFF);
    return flash;
}

// Puts the words at the start of an erased flash, low byte first as the AVR reads them: 0x9AB9
// becomes B9, 9A. The list must fit into the flash, as the address is not checked.
LearningBoard::Flash Words(std::initializer_list<std::uint16_t> words) {
    LearningBoard::Flash flash = Erased();
    std::size_t address = 0;
    for (const std::uint16_t word : words) {
        flash[address++] = static_cast<std::uint8_t>(word & 0xFF);
        flash[address++] = static_cast<std::uint8_t>(word >> 8);
    }
    return flash;
}

// One change of LED1: the state it changed to, and the counter's reading in milliseconds. That
// reading counts from the counter's zero and not from power-on, so tests subtract a start of their
// own.
struct Edge {
    bool lit;
    double millis;
};

// A clock, a board and the lines of a port, driven the way the programming link drives them.
class BoardTest : public ::testing::Test {
  protected:
    // A second call replaces the board but lets the counter run on, so the new board starts at the
    // present reading.
    void Make(const LearningBoard::Flash& flash) {
        board = std::make_unique<LearningBoard>(flash, now, kFrequency);
    }

    // Takes no time: several calls in a row land on the same reading, and only Wait moves the
    // counter.
    void Set(Line line, bool on) { board->SetLine(line, on, now); }
    void Wait(double millis) {
        now += Ticks(millis);
        board->AdvanceTo(now);
    }
    // RES rises once DTR has held for 2 ms, so after these 5 ms the program has already been
    // running for about 3 ms.
    void Power() {
        Set(Line::Dtr, true);
        Wait(5);
    }

    // LED1's changes, sampled every millisecond for the given time.
    std::vector<Edge> WatchLed1(double millis) {
        // An edge is noted at the first sample after it, up to 1 ms late, which is why the tests
        // allow a tolerance of 1 ms. Two changes inside the same millisecond would go unseen.
        std::vector<Edge> edges;
        bool lit = board->Led1Lit();
        for (int step = 0; step < millis; ++step) {
            Wait(1);
            if (board->Led1Lit() != lit) {
                lit = !lit;
                edges.push_back({lit, static_cast<double>(now) * 1000.0 / kFrequency});
            }
        }
        return edges;
    }

    // Sends a byte with its highest bit first, DTR as data and the TXD break as clock. Data is set
    // one phase before the clock rises and held for one phase after it falls, so it is steady
    // around both edges. A bit takes four phases, 0.6 ms by default.
    void Shift(std::uint8_t value, double phaseMillis = 0.15) {
        for (int bit = 7; bit >= 0; --bit) {
            Set(Line::Dtr, (value >> bit) & 1);
            Wait(phaseMillis);
            Set(Line::TxdBreak, true);
            Wait(phaseMillis);
            Set(Line::TxdBreak, false);
            Wait(phaseMillis);
            // Data goes back to low after every bit. A one thus holds DTR on for only three
            // phases, 0.45 ms, and a run of ones cannot add up to the 2 ms that would lift RES and
            // end programming.
            Set(Line::Dtr, false);
            Wait(phaseMillis);
        }
    }
    void Send(std::initializer_list<std::uint8_t> bytes, double waitAfterMillis,
              double phaseMillis = 0.15) {
        for (const std::uint8_t value : bytes) Shift(value, phaseMillis);
        // The pause gives the chip time to finish an erase or a page write before the next
        // instruction arrives.
        Wait(waitAfterMillis);
    }
    void EnterProgramming() {
        // The clock is put low first and stays low, as serial programming needs when reset falls.
        // DTR then lifts RES for a moment with its 5 ms pulse, and its fall starts a fresh reset.
        // After 20 ms the programming enable instruction follows.
        Set(Line::TxdBreak, false);
        Set(Line::Dtr, false);
        Wait(10);
        Set(Line::Dtr, true);
        Wait(5);
        Set(Line::Dtr, false);
        Wait(20);
        Send({0xAC, 0x53, 0x00, 0x00}, 5);
    }
    // Expects a chip in programming mode whose pages are erased, since writing can only clear
    // bits. Every word is loaded into the page buffer as low and high byte before the page write
    // commits all sixteen.
    void WritePages(const LearningBoard::Flash& image, int pages) {
        for (int page = 0; page < pages; ++page) {
            for (int word = 0; word < 16; ++word) {
                const auto index = static_cast<std::uint8_t>(word);
                // Addresses count bytes here but words in the write instruction: page 1, word 3
                // reads image bytes 38 and 39, while page 1 itself is written at word address 16.
                const std::size_t address = static_cast<std::size_t>(32 * page + 2 * word);
                Send({0x40, 0x00, index, image[address]}, 0);
                Send({0x48, 0x00, index, image[address + 1]}, 0);
            }
            const int wordAddress = 16 * page;
            Send({0x4C, static_cast<std::uint8_t>(wordAddress >> 8),
                  static_cast<std::uint8_t>(wordAddress & 0xFF), 0x00},
                 5);
        }
    }
    void Release() {
        // The clock line goes high as well as DTR, because its low level would read as a pressed
        // S2 to the program that starts now.
        Set(Line::TxdBreak, true);
        Set(Line::Dtr, true);
        Wait(5);
    }

    std::int64_t now = 1'000'000;
    std::unique_ptr<LearningBoard> board;
};

TEST_F(BoardTest, BlinkTogglesLed1EveryQuarterSecondFromTheRiseOfRes) {
    Make(Image("blink"));
    EXPECT_EQ(board->State(), ChipState::InReset);
    // The reading at which DTR goes on, from which the first change is measured.
    const double powerOn = static_cast<double>(now) * 1000.0 / kFrequency;
    Set(Line::Dtr, true);
    Wait(1);
    EXPECT_EQ(board->State(), ChipState::InReset) << "RES rises only after DTR has held 2 ms";
    // Together with the 1 ms before, DTR has now held for 2.5 ms, just past the delay.
    Wait(1.5);
    EXPECT_EQ(board->State(), ChipState::Running);
    EXPECT_TRUE(board->Led1Lit());
    EXPECT_FALSE(board->Led2Lit());

    // 2100 ms hold eight quarter seconds and a little more, so the eighth change at about 2002 ms
    // still falls inside.
    const std::vector<Edge> edges = WatchLed1(2100);
    ASSERT_GE(edges.size(), 8u);
    // _delay_ms(250) at 1.2 MHz, plus the loop's few cycles: from RES rising at 2 ms.
    EXPECT_NEAR(edges[0].millis - powerOn, 2 + 250, 1.0);
    EXPECT_FALSE(edges[0].lit);
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NEAR(edges[i].millis - edges[i - 1].millis, 250, 1.0) << "edge " << i;
        EXPECT_NE(edges[i].lit, edges[i - 1].lit);
    }
}

// A sleeping core still counts its cycles, wakes at its timer's interrupt and never sleeps
// past the moment the board runs it to.
TEST_F(BoardTest, ASleepingProgramWakesOnItsTimerOnTime) {
    Make(Image("sleeper"));
    Power();
    // One cycle at the chip's 1.2 MHz. The 256 * 1024 cycles expected between changes come to
    // about 218.5 ms, so four of them fit into the second watched.
    const double cycleMillis = 1000.0 / 1'200'000;
    std::vector<Edge> edges = WatchLed1(1000);
    ASSERT_GE(edges.size(), 4u);
    for (std::size_t i = 1; i < edges.size(); ++i)
        EXPECT_NEAR(edges[i].millis - edges[i - 1].millis, 256 * 1024 * cycleMillis, 1.0);
    const std::uint64_t cycles = board->ChipCycles();
    // Half a millisecond is 600 cycles at 1.2 MHz, far less than the time between two wake-ups, so
    // the count has to grow even while the core sleeps.
    Wait(0.5);
    EXPECT_NEAR(static_cast<double>(board->ChipCycles() - cycles), 600, 10);
}

TEST_F(BoardTest, DtrOffHoldsTheChipInResetWithItsLedsDark) {
    Make(Image("blink"));
    Power();
    Set(Line::Dtr, false);
    Wait(1);
    EXPECT_EQ(board->State(), ChipState::InReset);
    EXPECT_FALSE(board->Led1Lit());
    EXPECT_FALSE(board->Led2Lit());
    EXPECT_TRUE(WatchLed1(1000).empty());
    // Short data pulses do not lift RES.
    for (int pulse = 0; pulse < 20; ++pulse) {
        // The pulses have the shape that Shift gives a one: 0.45 ms on and 0.15 ms off. Twenty of
        // them add up to 9 ms on, yet RES must stay low because no single pulse lasts 2 ms.
        Set(Line::Dtr, true);
        Wait(0.45);
        Set(Line::Dtr, false);
        Wait(0.15);
    }
    EXPECT_EQ(board->State(), ChipState::InReset);
    // The program restarts from its beginning.
    Set(Line::Dtr, true);
    // Long enough for RES to rise, and far short of the 250 ms after which the program turns LED1
    // off again.
    Wait(2.5);
    EXPECT_TRUE(board->Led1Lit());
    ASSERT_FALSE(WatchLed1(300).empty());
}

// A switch, the port line that drives the same pin, and the LEDs expected while that pin is low.
struct SwitchCase {
    const char* name;
    int number;
    Line driver;
    bool led1;
    bool led2;
};

void PrintTo(const SwitchCase& row, std::ostream* os) {
    *os << row.name;
}

class SwitchTest : public BoardTest, public ::testing::WithParamInterface<SwitchCase> {};

TEST_P(SwitchTest, APressedSwitchPullsItsPinLowWhileHeld) {
    const SwitchCase& c = GetParam();
    Make(Image("switches"));
    // TXD's break keeps the pin of S2 high from the start; with the line low, the program would
    // see a press nobody made.
    Set(Line::TxdBreak, true);
    Power();
    EXPECT_FALSE(board->Led1Lit());
    EXPECT_FALSE(board->Led2Lit());
    board->SetSwitchPressed(c.number, true, now);
    Wait(0.1);
    EXPECT_EQ(board->Led1Lit(), c.led1);
    EXPECT_EQ(board->Led2Lit(), c.led2);
    board->SetSwitchPressed(c.number, false, now);
    Wait(0.1);
    EXPECT_FALSE(board->Led1Lit());
    EXPECT_FALSE(board->Led2Lit());
    // The driver's low level reads as a press too.
    if (c.driver != Line::Dtr) {
        Set(c.driver, false);
        Wait(0.1);
        EXPECT_EQ(board->Led1Lit(), c.led1);
        EXPECT_EQ(board->Led2Lit(), c.led2);
    }
}

INSTANTIATE_TEST_SUITE_P(Switches, SwitchTest,
                         ::testing::Values(SwitchCase{"S1OnPB0", 1, Line::Dtr, false, true},
                                           SwitchCase{"S2OnPB2", 2, Line::TxdBreak, true, false}),
                         [](const ::testing::TestParamInfo<SwitchCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(BoardTest, ProgrammedThroughTheLinesItRunsTheNewProgram) {
    Make(Image("blink"));
    Power();
    EnterProgramming();
    EXPECT_EQ(board->State(), ChipState::Programming);
    // The chip erase. Without it, the new pages would be combined with the bits blink had already
    // cleared.
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    const LearningBoard::Flash switches = Image("switches");
    // Two pages are 64 bytes. The whole flash is compared below, so everything after them must be
    // erased in the fixture too.
    WritePages(switches, 2);
    Release();
    EXPECT_EQ(board->FlashMemory(), switches);
    EXPECT_EQ(board->State(), ChipState::Running);
    // One erase and two page writes.
    EXPECT_EQ(board->FlashWrites(), 3u);
    EXPECT_TRUE(board->Led1Lit() == false && board->Led2Lit() == false)
        << "runs the switch program";
    board->SetSwitchPressed(1, true, now);
    Wait(0.1);
    EXPECT_TRUE(board->Led2Lit());
}

TEST_F(BoardTest, PagesPastTheFlashEndWrapToItsStart) {
    Make(Erased());
    Power();
    EnterProgramming();
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    const LearningBoard::Flash large = Image("large");
    WritePages(large, 1);
    // Page 32 is word 512: the chip's address decoding drops the bit.
    for (int word = 0; word < 16; ++word)
        Send({0x40, 0x00, static_cast<std::uint8_t>(word), 0xF0}, 0);
    // The word address 0x0200 is 512, one past the last of the 512 words, so without its top bit
    // it selects page 0 again.
    Send({0x4C, 0x02, 0x00, 0x00}, 5);
    Release();
    // The second write meets bytes that are already programmed and can only clear bits: the old
    // low byte keeps what 0xF0 lets through. No high bytes were loaded this time, so those stay as
    // they were.
    EXPECT_EQ(board->FlashMemory()[0], large[0] & 0xF0);
    EXPECT_EQ(board->FlashMemory()[1], large[1]);
    EXPECT_EQ(board->FlashMemory()[1023], 0xFF);
}

TEST_F(BoardTest, APassCutShortLeavesThePagesWrittenSoFar) {
    Make(Image("blink"));
    Power();
    EnterProgramming();
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    const LearningBoard::Flash large = Image("large");
    WritePages(large, 3);
    // This byte reaches the page buffer only. No page write follows, so it must not show in the
    // flash.
    Send({0x40, 0x00, 0x00, 0x00}, 0);
    // The port goes away: its lines fall.
    Set(Line::Dtr, false);
    Set(Line::TxdBreak, false);
    Wait(50);
    // Three pages of 32 bytes end at 96; from there on the erase must still show.
    for (std::size_t address = 0; address < large.size(); ++address) {
        ASSERT_EQ(board->FlashMemory()[address], address < 96 ? large[address] : 0xFF)
            << "address " << address;
    }
}

// A program that the core cannot go on with, and a piece of the text that StopReason() must
// contain.
struct StopCase {
    const char* name;
    LearningBoard::Flash flash;
    const char* reason;
};

void PrintTo(const StopCase& row, std::ostream* os) {
    *os << row.name;
}

class StopTest : public BoardTest, public ::testing::WithParamInterface<StopCase> {};

TEST_P(StopTest, TheCoreStopsAndSaysWhyUntilTheNextReset) {
    Make(GetParam().flash);
    Power();
    Wait(10);
    EXPECT_EQ(board->State(), ChipState::Stopped);
    EXPECT_NE(board->StopReason().find(GetParam().reason), std::string::npos)
        << board->StopReason();
    // A stopped core must not count cycles, however far the board's clock moves on.
    const std::uint64_t cycles = board->ChipCycles();
    Wait(100);
    EXPECT_EQ(board->ChipCycles(), cycles);
    Set(Line::Dtr, false);
    Wait(1);
    EXPECT_EQ(board->State(), ChipState::InReset);
    EXPECT_EQ(board->StopReason(), "");
}

// The address in a reason counts bytes: two words stand before 9C00 in the first row, so it lies
// at 0004.
INSTANTIATE_TEST_SUITE_P(
    Faults, StopTest,
    ::testing::Values(
        // LED1 on, then MUL, which the ATtiny13 does not have.
        StopCase{"Multiplication", Words({0x9AB9, 0x9AC1, 0x9C00}),
                 "ungültiger Befehl 9C00 an Adresse 0004"},
        StopCase{"LongJump", Words({0x940C, 0x0000}), "ungültiger Befehl 940C"},
        // RET with nothing on the stack takes the stack pointer past the RAM.
        StopCase{"ReturnFromAnEmptyStack", Words({0x9508}), "Absturz"}),
    [](const ::testing::TestParamInfo<StopCase>& param) { return std::string(param.param.name); });

TEST_F(BoardTest, AnErasedChipRunsThroughItsFlashAndKeepsRunning) {
    Make(Erased());
    Power();
    // 100 ms are 120,000 cycles at 1.2 MHz. The flash has only 512 words, so the count expected
    // below is reached only by starting over at its beginning many times.
    Wait(100);
    EXPECT_EQ(board->State(), ChipState::Running);
    EXPECT_GT(board->ChipCycles(), 100'000u);
}

}  // namespace

namespace {

// A halt of 700 ms after 300 ms: every later change of LED1 comes 700 ms later than on a board
// that ran through, and the chip's clock stood meanwhile.
TEST_F(BoardTest, AHaltedChipsClockStandsAndResumesWhereItStood) {
    constexpr double kHaltAt = 300;
    constexpr double kHaltFor = 700;
    const auto millisNow = [this] { return static_cast<double>(now) * 1000.0 / kFrequency; };
    // Takes the edges by value and makes their times relative to a start, so that two boards
    // powered on at different readings can be compared.
    const auto since = [](std::vector<Edge> edges, double start) {
        for (Edge& edge : edges) edge.millis -= start;
        return edges;
    };
    Make(Image("blink"));
    Power();
    const double throughOn = millisNow();
    const std::vector<Edge> through = since(WatchLed1(1500), throughOn);

    Make(Image("blink"));
    Power();
    const double poweredOn = millisNow();
    // Three hundred milliseconds take in the first change, at about 247 ms after Power(), and stop
    // between it and the second.
    std::vector<Edge> halted = WatchLed1(kHaltAt);
    board->DebugCore(now, [](AvrCore& core) { core.Halt(); });
    EXPECT_EQ(board->State(), ChipState::Halted);
    const std::uint64_t cycles = board->ChipCycles();
    const bool lit = board->Led1Lit();
    Wait(kHaltFor);
    EXPECT_EQ(board->ChipCycles(), cycles);
    EXPECT_EQ(board->Led1Lit(), lit);
    // A step moves the chip by its cycles alone.
    board->DebugCore(now, [](AvrCore& core) { core.StepInstruction(); });
    // Two cycles are under 2 microseconds, so the step does not disturb the comparison of times
    // below.
    EXPECT_LE(board->ChipCycles() - cycles, 2u);
    board->DebugCore(now, [](AvrCore& core) { core.Resume(); });
    EXPECT_EQ(board->State(), ChipState::Running);
    // Watches the remaining 1200 ms, so that both boards have run their program equally long and
    // must show the same number of changes.
    for (const Edge& edge : WatchLed1(1500 - kHaltAt)) halted.push_back(edge);
    halted = since(halted, poweredOn);

    ASSERT_GE(halted.size(), 3u);
    ASSERT_EQ(halted.size(), through.size());
    for (std::size_t index = 0; index < halted.size(); ++index) {
        // A change before the halt keeps its time, a later one moves by the whole halt: the
        // second, at about 497 ms on the first board, is expected at about 1197 ms.
        const double late = through[index].millis > kHaltAt ? kHaltFor : 0;
        EXPECT_EQ(halted[index].lit, through[index].lit);
        EXPECT_NEAR(halted[index].millis, through[index].millis + late, 1.0) << "change " << index;
    }
}

// A DTR reset and a whole write pass end a halt: the new program runs from its start.
TEST_F(BoardTest, AResetAndAWritePassWorkOnAHaltedChip) {
    Make(Image("blink"));
    Power();
    Wait(50);
    board->DebugCore(now, [](AvrCore& core) { core.Halt(); });
    Set(Line::Dtr, false);
    Wait(1);
    Power();
    EXPECT_EQ(board->State(), ChipState::Running);

    // Address 0 is where the program starts after a reset, so the chip has to halt as soon as RES
    // rises.
    board->DebugCore(now, [](AvrCore& core) { core.SetBreakpoint(0x0000, true); });
    Set(Line::Dtr, false);
    Wait(1);
    Power();
    EXPECT_EQ(board->State(), ChipState::Halted);
    const LearningBoard::Flash image = Image("switches");
    EnterProgramming();
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    WritePages(image, 2);
    Release();
    EXPECT_EQ(board->FlashMemory(), image);
    // Halted at the breakpoint the reset kept, on the new program.
    EXPECT_EQ(board->State(), ChipState::Halted);
    // The core must hold the new program as well as the flash, since a debugger reads it there.
    EXPECT_EQ(board->Core().Program(), image);
    // The breakpoint is removed before the core resumes, so nothing stops the program at its start
    // again.
    board->DebugCore(now, [](AvrCore& core) {
        core.SetBreakpoint(0x0000, false);
        core.Resume();
    });
    Wait(10);
    EXPECT_EQ(board->State(), ChipState::Running);
}

}  // namespace
