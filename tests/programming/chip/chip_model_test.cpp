// The chip model is trusted by every programming test, so it must see the faults it claims to.
// These tests drive the lines by hand, not through the program's link.

#include "chip_model.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <ostream>
#include <string>

#include "serial_line.h"
#include "sim_board.h"
#include "sim_port_fixture.h"

namespace {

using Bytes = std::initializer_list<std::uint8_t>;

// Clocks one byte out, most significant bit first, in the four phases per bit that BitPhases
// recognises. At the default 0.15 ms a bit takes 0.6 ms and a byte 4.8 ms.
void Shift(std::uint8_t value, double phaseMillis = 0.15) {
    for (int bit = 7; bit >= 0; --bit) {
        SerialLine::LineDtr((value >> bit) & 1);
        SerialLine::WaitMillis(phaseMillis);
        SerialLine::LineTxd(1);
        SerialLine::WaitMillis(phaseMillis);
        SerialLine::LineTxd(0);
        SerialLine::WaitMillis(phaseMillis);
        // DTR also drives RES, so it drops after every bit. 0xFF thus becomes eight pulses of 0.45
        // ms instead of one level of several milliseconds, which would lift RES and end
        // programming.
        SerialLine::LineDtr(0);
        SerialLine::WaitMillis(phaseMillis);
    }
}
// Shifts the bytes without a gap between them, 19.2 ms for a four-byte instruction, then waits
// once at the end for whatever the last instruction started.
void Send(Bytes bytes, double waitAfterMillis = 0.0) {
    for (const std::uint8_t value : bytes) Shift(value);
    SerialLine::WaitMillis(waitAfterMillis);
}
// The clock is brought low first, since a pulse with SCK high is a violation. DTR then has to stay
// on long enough for RES to follow it: 5 ms does, 1 ms does not. The settle time comes first in
// the parameter list, so ResetPulse(20, 1) is a pulse of 1 ms.
void ResetPulse(double settleMillis = 20.0, double pulseMillis = 5.0) {
    SerialLine::LineTxd(0);
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(pulseMillis);
    SerialLine::LineDtr(0);
    SerialLine::WaitMillis(settleMillis);
}
// Leaves the chip in programming mode with every flash byte 0xFF. The 10 ms at the end outlast the
// 9 ms of the erase, so the caller may send the next instruction at once.
void EnableAndErase() {
    ResetPulse();
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
}
// Gives each test a new model that hears the lines of the simulated board; the free functions
// above move those lines.
class ChipModelTest : public SimPortFixture {
  protected:
    void SetUp() override {
        // The base comes first because Attach takes the lines, which requires that the board's
        // clock has been chosen.
        SimPortFixture::SetUp();
        chip.Attach();
    }

    // Joins the reports one per line, so that a test can search them for a phrase and a failure
    // prints them all. An empty string means that no rule was broken.
    std::string AllViolations() const {
        std::string all;
        for (const std::string& violation : chip.Violations()) all += violation + "\n";
        return all;
    }

    ChipModel chip;
};

// Word 3 of page 1 is word 16 + 3 = 19, so its low byte lands at address 38 and its high byte at
// 39. Every other byte must read 0xFF.
TEST_F(ChipModelTest, DecodesInstructionsMsbFirstAndWritesAPage) {
    // A copy, because Flash() returns a reference to memory that the erase is about to change.
    const IspChip::Flash before = chip.Flash();
    EnableAndErase();
    Send({0x40, 0x00, 0x03, 0x5A});
    Send({0x48, 0x00, 0x03, 0xC1});
    Send({0x4C, 0x00, 0x10, 0x00}, 5);  // page 1

    EXPECT_EQ(AllViolations(), "");
    // Programming Enable, Chip Erase, two loads and the page write; index 2 is therefore the first
    // load and index 4 the page write.
    ASSERT_EQ(chip.Instructions().size(), 5u);
    EXPECT_EQ(chip.Instructions()[2].bytes, (std::array<std::uint8_t, 4>{0x40, 0x00, 0x03, 0x5A}));
    EXPECT_EQ(chip.Instructions()[4].kind(), ChipModel::Kind::WritePage);
    for (std::size_t address = 0; address < 1024; ++address) {
        const std::uint8_t expected = address == 38 ? 0x5A : address == 39 ? 0xC1 : 0xFF;
        ASSERT_EQ(chip.Flash()[address], expected) << "address " << address;
    }
    EXPECT_NE(before[38], 0x5A);  // the earlier program differs from the new one
    EXPECT_NE(before[100], 0xFF);
}

// Writing without an erase can only turn ones into zeros: 0xF0 followed by 0x9F leaves 0x90, and
// 0xFF over 0x3C leaves 0x3C. Word 512 is byte 1024, one past the end, and so reaches page 0
// again, while word 256 is byte 512.
TEST_F(ChipModelTest, ProgrammingClearsBitsOnlyAndPageAddressesWrapAtTheFlashEnd) {
    EnableAndErase();
    Send({0x40, 0x00, 0x00, 0xF0});
    Send({0x48, 0x00, 0x00, 0x3C});
    Send({0x4C, 0x00, 0x00, 0x00}, 5);  // page 0
    Send({0x40, 0x00, 0x00, 0x9F});
    Send({0x48, 0x00, 0x00, 0xFF});
    Send({0x4C, 0x02, 0x00, 0x00}, 5);  // word 512: page 0 again
    Send({0x40, 0x00, 0x00, 0x5A});
    Send({0x48, 0x00, 0x00, 0xA5});
    Send({0x4C, 0x01, 0x00, 0x00}, 5);  // word 256: page 16, the second half's first

    EXPECT_EQ(AllViolations(), "");
    EXPECT_EQ(chip.Flash()[0], 0xF0 & 0x9F);
    EXPECT_EQ(chip.Flash()[1], 0x3C);
    EXPECT_EQ(chip.Flash()[512], 0x5A);
    EXPECT_EQ(chip.Flash()[513], 0xA5);
    EXPECT_EQ(chip.Flash()[1022], 0xFF);
}

// The erase keeps the chip busy for 9 ms: an instruction begun within them is lost, the next
// one is taken.
TEST_F(ChipModelTest, AnInstructionDuringTheEraseIsLost) {
    ResetPulse();
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    // Only 8 ms instead of the usual 10, so that the next instruction starts while the erase still
    // runs.
    Send({0xAC, 0x80, 0x00, 0x00}, 8);
    Send({0x40, 0x00, 0x00, 0x12});  // its first clock edge comes 8.5 ms after the erase
    Send({0x40, 0x00, 0x01, 0x56});
    Send({0x48, 0x00, 0x01, 0x78});
    Send({0x4C, 0x00, 0x00, 0x00}, 5);

    EXPECT_NE(AllViolations().find("busy"), std::string::npos) << AllViolations();
    // Both low-byte loads are counted, the lost one too. What the chip really took shows only in
    // the flash, where byte 0 stays erased.
    EXPECT_EQ(chip.Count(ChipModel::Kind::LoadLow), 2);
    EXPECT_EQ(chip.Flash()[0], 0xFF);
    EXPECT_EQ(chip.Flash()[2], 0x56);
    EXPECT_EQ(chip.Flash()[3], 0x78);
}

// The sixteen one bits raise DTR for 0.45 ms each, too short to lift RES. A single level of 3 ms
// does lift it.
TEST_F(ChipModelTest, LongDtrLevelLiftsResButDataPulsesDoNot) {
    SerialLine::LineDtr(0);
    SerialLine::WaitMillis(1);
    Send({0xFF, 0xFF});
    EXPECT_FALSE(chip.Running());
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(3);
    EXPECT_TRUE(chip.Running());
}

// DTR held on mid-page lifts RES: the chip leaves programming, forgets the words it loaded
// and takes nothing, not even a page write, until a new reset pulse and Programming Enable.
TEST_F(ChipModelTest, RisingResEndsProgrammingUntilTheNextResetPulse) {
    EnableAndErase();
    Send({0x40, 0x00, 0x00, 0x11});
    Send({0x48, 0x00, 0x00, 0x22});
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(2.0);
    // No line changes during the wait, so the model is given the present time by hand before its
    // state is read.
    chip.Settle(SimBoard::Now());
    EXPECT_TRUE(chip.Running());
    EXPECT_FALSE(chip.Programming());
    SerialLine::LineDtr(0);
    Send({0x40, 0x00, 0x01, 0x33});
    Send({0x4C, 0x00, 0x00, 0x00}, 5);
    EXPECT_EQ(chip.Flash()[0], 0xFF) << "written after RES rose";
    EXPECT_EQ(chip.Flash()[2], 0xFF);
    EXPECT_NE(AllViolations().find("before Programming Enable"), std::string::npos);

    ResetPulse();
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    EXPECT_TRUE(chip.Programming());
    // Only the high byte of word 1 is loaded anew. Had the buffer survived, the page write below
    // would also put 0x11 and 0x22 into bytes 0 and 1.
    Send({0x48, 0x00, 0x01, 0x44});
    Send({0x4C, 0x00, 0x00, 0x00}, 5);
    EXPECT_EQ(chip.Flash()[0], 0xFF) << "the words loaded before RES rose are gone";
    EXPECT_EQ(chip.Flash()[1], 0xFF);
    EXPECT_EQ(chip.Flash()[3], 0x44);
}

// The run functions are plain pointers, so their lambdas capture nothing and reach the chip only
// through the static line functions. The violation is a part of the expected report, not its whole
// text.
struct BrokenSequence {
    const char* name;
    void (*run)();
    const char* violation;
};

// GoogleTest finds this by argument-dependent lookup and shows the row by its name instead of
// dumping the bytes of the struct.
void PrintTo(const BrokenSequence& sequence, std::ostream* out) {
    *out << sequence.name;
}

class ChipModelBrokenSequence : public ChipModelTest,
                                public ::testing::WithParamInterface<BrokenSequence> {};

// Asks only that the named violation is among the reports, since one sequence may break several
// rules at once.
TEST_P(ChipModelBrokenSequence, IsReported) {
    GetParam().run();
    EXPECT_NE(AllViolations().find(GetParam().violation), std::string::npos) << AllViolations();
}

// Each row breaks a rule on purpose and keeps the steps before it correct where the rule needs
// them. The unknown opcode, for example, follows a proper enable and erase, so it is not merely
// reported as sent too early.
INSTANTIATE_TEST_SUITE_P(
    Faults, ChipModelBrokenSequence,
    ::testing::Values(BrokenSequence{"ShortPhase",
                                     [] {
                                         ResetPulse();
                                         Shift(0xAC, 0.12);
                                     },
                                     "shorter than 0.15 ms"},
                      BrokenSequence{"NoProgrammingEnable",
                                     [] {
                                         ResetPulse();
                                         Send({0xAC, 0x80, 0x00, 0x00}, 10);
                                     },
                                     "before Programming Enable"},
                      BrokenSequence{"EnableTooSoonAfterReset",
                                     [] {
                                         ResetPulse(5);
                                         Send({0xAC, 0x53, 0x00, 0x00});
                                     },
                                     "less than 20 ms after reset"},
                      BrokenSequence{"ResetPulseTooShortToLiftRes",
                                     [] {
                                         ResetPulse(20, 1);
                                         Send({0xAC, 0x53, 0x00, 0x00});
                                     },
                                     "without a positive RES pulse"},
                      BrokenSequence{"ClockFasterThanTheChip",
                                     [] {
                                         EnableAndErase();
                                         // The clock is switched only after the reset and the
                                         // erase, which need their normal times. The phases that
                                         // follow last 0.0001 ms, 1500 times less than Shift's
                                         // default.
                                         SimBoard::UseVirtualClock(SimBoard::Frequency(), 1);
                                         for (const int value : {0x40, 0x00, 0x00, 0x12})
                                             Shift(static_cast<std::uint8_t>(value), 0.0001);
                                     },
                                     "too short for the chip's clock"},
                      BrokenSequence{"HighByteFirst",
                                     [] {
                                         EnableAndErase();
                                         Send({0x48, 0x00, 0x02, 0x12});
                                     },
                                     "high byte loaded before low byte"},
                      BrokenSequence{"NoWaitAfterPageWrite",
                                     [] {
                                         EnableAndErase();
                                         Send({0x4C, 0x00, 0x00, 0x00});
                                         Send({0x40, 0x00, 0x00, 0x12});
                                     },
                                     "busy"},
                      BrokenSequence{"ResetWithClockHigh",
                                     [] {
                                         // ResetPulse cannot serve here, because it pulls the
                                         // clock low before it raises DTR.
                                         SerialLine::LineTxd(1);
                                         SerialLine::LineDtr(1);
                                         SerialLine::WaitMillis(5);
                                         SerialLine::LineDtr(0);
                                     },
                                     "SCK high"},
                      BrokenSequence{"UnknownInstruction",
                                     [] {
                                         EnableAndErase();
                                         Send({0x20, 0x00, 0x00, 0x00});
                                     },
                                     "unknown instruction"}),
    [](const ::testing::TestParamInfo<BrokenSequence>& sequence) {
        return std::string(sequence.param.name);
    });

// A real chip misses what it cannot clock in; the sequence goes on without it.
TEST_F(ChipModelTest, InstructionsTheChipCannotTakeAreLostAndTheRestIsWritten) {
    EnableAndErase();
    SimBoard::UseVirtualClock(SimBoard::Frequency(), 1);
    for (const int value : {0x40, 0x00, 0x00, 0x12})
        Shift(static_cast<std::uint8_t>(value), 0.0001);
    // Back to the default clock, so that the following instructions are clocked at a pace the chip
    // can take.
    SimBoard::UseVirtualClock();
    Send({0x48, 0x00, 0x00, 0x34});
    Send({0x40, 0x00, 0x01, 0x56});
    Send({0x4C, 0x00, 0x00, 0x00});
    Send({0x48, 0x00, 0x01, 0x78}, 5);  // while the page write is busy
    EXPECT_EQ(chip.Flash()[0], 0xFF);
    EXPECT_EQ(chip.Flash()[1], 0x34);
    EXPECT_EQ(chip.Flash()[2], 0x56);
    EXPECT_EQ(chip.Flash()[3], 0xFF);
}

TEST_F(ChipModelTest, ProgrammingEnableNeedsItsOwnResetPulse) {
    // RES high since before the chip was watched, then low: no pulse seen with SCK low.
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(5);
    // Attached anew while RES is already high, the model never sees it rise with the clock low.
    chip.Attach();
    SerialLine::LineDtr(0);
    // Longer than the 20 ms wanted after a reset, so a wait that is too short cannot be the reason
    // why the enable fails.
    SerialLine::WaitMillis(25);
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    // The erase was clocked in and counted, yet the flash keeps its earlier program.
    EXPECT_EQ(chip.Count(ChipModel::Kind::ChipErase), 1);
    EXPECT_NE(chip.Flash()[0], 0xFF) << "erased without Programming Enable";
    // A clock edge during the pulse spoils it too.
    SerialLine::LineDtr(1);
    SerialLine::WaitMillis(3);
    // The pulse lasts 5 ms in all, as a good one does; this clock edge 3 ms into it is the only
    // difference.
    SerialLine::LineTxd(1);
    SerialLine::LineTxd(0);
    SerialLine::WaitMillis(2);
    SerialLine::LineDtr(0);
    SerialLine::WaitMillis(25);
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    EXPECT_NE(chip.Flash()[0], 0xFF) << "erased after a spoilt pulse";
    // The counter-check: after a clean pulse the same two instructions do erase the flash.
    ResetPulse();
    Send({0xAC, 0x53, 0x00, 0x00}, 5);
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    EXPECT_EQ(chip.Flash()[0], 0xFF);
}

TEST_F(ChipModelTest, InstructionBeforeProgrammingEnableLeavesTheFlash) {
    const IspChip::Flash before = chip.Flash();
    ResetPulse();
    // The wait is long enough for a whole erase, so one wrongly accepted would show in the
    // comparison.
    Send({0xAC, 0x80, 0x00, 0x00}, 10);
    EXPECT_EQ(chip.Flash(), before);
}

}  // namespace
