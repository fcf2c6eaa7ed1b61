// The GDB server's conversation with the process's virtual board, on its virtual clock.
#include "chip_target.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "chip_debug.h"
#include "gdb_session.h"
#include "serial_line.h"
#include "sim_board.h"
#include "virtual_board.h"

namespace {

using GdbRemote::Session;

// Words as the flash holds them, low byte first.
std::vector<std::uint8_t> Program(const std::vector<std::uint16_t>& words) {
    std::vector<std::uint8_t> flash(1024, 0xFF);
    for (std::size_t i = 0; i < words.size(); ++i) {
        flash[2 * i] = static_cast<std::uint8_t>(words[i]);
        flash[2 * i + 1] = static_cast<std::uint8_t>(words[i] >> 8);
    }
    return flash;
}

// ldi r16, 1; loop: inc r17; rjmp loop
const std::vector<std::uint8_t> kCounting = Program({0xE001, 0x9513, 0xCFFE});
// nop; nop; mul r0, r0 (the ATtiny13 has no multiplier)
const std::vector<std::uint8_t> kForeign = Program({0x0000, 0x0000, 0x9C00});

class ChipTargetTest : public testing::Test {
  protected:
    void Start(const std::vector<std::uint8_t>& flash) {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        SerialLine::ClockStart();
        std::filesystem::remove_all(std::getenv("XDG_DATA_HOME"));
        VirtualBoard::ResetForTest(flash);
        // As port selection leaves the lines: the chip runs.
        ASSERT_EQ(SerialLine::PortOpen("COMV:9600,N,8,1"), 1);
        SerialLine::LineRts(0);
        SerialLine::LineDtr(1);
        Run(10);
    }
    void TearDown() override { SerialLine::PortClose(); }
    static void Run(double millis) {
        SerialLine::WaitMillis(millis);
        VirtualBoard::CatchUp();
    }
    ChipTarget target_;
};

TEST_F(ChipTargetTest, AttachHaltsTheChipAndItsTimeStandsUntilContinue) {
    Start(kCounting);
    auto session = std::make_unique<Session>(target_);
    ASSERT_TRUE(ChipDebug::Halted());
    const std::uint64_t cycle = ChipDebug::Cycle();
    Run(50);
    EXPECT_EQ(ChipDebug::Cycle(), cycle);

    EXPECT_FALSE(session->Handle("c").payload);
    Run(50);
    EXPECT_GT(ChipDebug::Cycle(), cycle);
    EXPECT_FALSE(session->Poll());
    const std::optional<std::string> stop = session->Interrupt();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->substr(0, 3), "T02");
    EXPECT_TRUE(ChipDebug::Halted());

    // Leaving lets the chip run on.
    session.reset();
    EXPECT_FALSE(ChipDebug::Halted());
}

TEST_F(ChipTargetTest, BreakpointStopsTheRunningChipAndLeavesTheFlashAsWritten) {
    Start(kCounting);
    Session session(target_);
    ASSERT_EQ(*session.Handle("Z0,4,2").payload, "OK");
    EXPECT_EQ(ChipDebug::Breakpoints(), std::vector<std::uint16_t>{4});
    // The flash as written, not the breakpoint's mark.
    EXPECT_EQ(*session.Handle("m0,6").payload, "01e01395fecf");
    session.Handle("c");
    Run(1);
    const std::optional<std::string> stop = session.Poll();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->substr(0, 3), "T05");
    EXPECT_NE(stop->find(";21:9f00;22:04000000;"), std::string::npos) << *stop;
    // On from the breakpoint: round the loop and back to it.
    session.Handle("c");
    Run(1);
    ASSERT_TRUE(session.Poll());
    EXPECT_EQ(ChipDebug::ReadRegisters().pc, 4);
    // A debugger's Ctrl+C that crosses the breakpoint's stop hears of the breakpoint.
    session.Handle("c");
    Run(1);
    const std::optional<std::string> crossed = session.Interrupt();
    ASSERT_TRUE(crossed);
    EXPECT_EQ(crossed->substr(0, 3), "T05");
}

TEST_F(ChipTargetTest, StepsRegistersAndMemoryReachTheChip) {
    Start(kCounting);
    Session session(target_);
    ASSERT_EQ(*session.Handle("P10=2a").payload, "OK");  // r16
    EXPECT_EQ(ChipDebug::ReadRegisters().r[16], 0x2A);
    ASSERT_EQ(*session.Handle("P22=02000000").payload, "OK");
    EXPECT_EQ(ChipDebug::ReadRegisters().pc, 2);
    const std::uint8_t r17 = ChipDebug::ReadRegisters().r[17];
    const std::string stop = *session.Handle("s").payload;
    EXPECT_EQ(stop.substr(0, 3), "T05");
    EXPECT_NE(stop.find(";21:9f00;22:04000000;"), std::string::npos) << stop;
    EXPECT_EQ(ChipDebug::ReadRegisters().r[17], static_cast<std::uint8_t>(r17 + 1));
    ASSERT_EQ(*session.Handle("M800070,2:beef").payload, "OK");
    EXPECT_EQ(ChipDebug::ReadData(0x70), 0xBE);
    EXPECT_EQ(*session.Handle("m800070,2").payload, "beef");
    EXPECT_EQ(*session.Handle("m8000a0,1").payload, "E0e");  // past the SRAM
}

TEST_F(ChipTargetTest, AnInstructionTheChipDoesNotHaveStopsWithSigill) {
    Start(kForeign);
    Session session(target_);
    EXPECT_FALSE(session.Handle("c").payload);
    Run(1);
    const std::optional<std::string> stop = session.Poll();
    ASSERT_TRUE(stop);
    EXPECT_EQ(stop->substr(0, 3), "T04");
    EXPECT_NE(stop->find("22:04000000;"), std::string::npos) << *stop;
    // It stays there: a step, and a continue, meet it again.
    EXPECT_EQ(session.Handle("s").payload->substr(0, 3), "T04");
    EXPECT_FALSE(session.Handle("c").payload);
    Run(1);
    ASSERT_TRUE(session.Poll());
}

}  // namespace
