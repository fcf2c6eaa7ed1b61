// One tick of the start-up poll without the window, on the simulated board: the commands in
// order, the answers read as they come, the read-outs' texts, and a silent board's time-outs.

#include "interface_poll.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

#include "port_settings.h"
#include "sim_board.h"
#include "sim_port_fixture.h"

namespace {

// Gives the simulated board an answer for each command, runs one InterfacePoll::RunTick, and
// compares the bytes the board received and the pins and texts that came back. Reading splits a
// converter value into two bytes, high byte first, so 511 becomes 0x01 0xFF. The time-out set in
// PollTickTest::SetUp decides how long the silent board's tick lasts.
std::vector<std::uint8_t> Reading(int n) {
    return {static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n & 0xFF)};
}

struct TickCase {
    const char* name;
    int pins;
    int adc2;
    int adc3;
    // Bits 0, 3 and 4 of pins: 0x19 sets all three, while 0x06 sets only bits 1 and 2 and so shows
    // none.
    bool pinb0, pinb3, pinb4;
    const char* adc2Text;
    const char* adc3Text;
};

void PrintTo(const TickCase& tickCase, std::ostream* out) {
    *out << tickCase.name;
}

class PollTickTest : public SimPortFixture, public ::testing::WithParamInterface<TickCase> {
  protected:
    void SetUp() override {
        // Called explicitly because this override replaces the fixture's own set-up.
        SimPortFixture::SetUp();
        SerialLine::PortSetTimeouts(PortSettings::kSelectedPortTimeoutConstantMs);
    }
};

TEST_P(PollTickTest, CommandsInOrderAndTheAnswersShown) {
    const TickCase& tickCase = GetParam();
    SimBoard::SetAnswer(InterfacePoll::kPinLevelsCommand,
                        {static_cast<std::uint8_t>(tickCase.pins)});
    SimBoard::SetAnswer(InterfacePoll::kAdc2Command, Reading(tickCase.adc2));
    SimBoard::SetAnswer(InterfacePoll::kAdc3Command, Reading(tickCase.adc3));

    const InterfacePoll::TickResult tick = InterfacePoll::RunTick(",");

    EXPECT_EQ(SimBoard::ReceivedValues(), (std::vector<std::uint8_t>{0x20, 0x38, 0x39}));
    EXPECT_EQ(tick.pins.pinb0, tickCase.pinb0);
    EXPECT_EQ(tick.pins.pinb3, tickCase.pinb3);
    EXPECT_EQ(tick.pins.pinb4, tickCase.pinb4);
    EXPECT_EQ(tick.adc2Text, tickCase.adc2Text);
    EXPECT_EQ(tick.adc3Text, tickCase.adc3Text);
}

// The texts fit n * 5 / 1023, cut to hundredths with trailing zeros dropped: 511 gives 2.497 and
// shows 2,49, 512 gives 2.502 and shows 2,5, and 65535 gives 320.307 and shows 320,3.
INSTANTIATE_TEST_SUITE_P(Answers, PollTickTest,
                         ::testing::Values(TickCase{"AllPinsAndCutReadings", 0x19, 511, 512, true,
                                                    true, true, " 2,49 V", " 2,5 V"},
                                           TickCase{"NoPinAndWholeVolts", 0x06, 1023, 0, false,
                                                    false, false, " 5 V", " 0 V"},
                                           TickCase{"HundredthsAndTheLargestReading", 0x01, 3,
                                                    65535, true, false, false, " 0,01 V",
                                                    " 320,3 V"}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Each read waits its full time-out, 301 ms, and counts as 0.
TEST_F(PollTickTest, ASilentBoardGivesZerosAfterFiveTimeOuts) {
    const std::int64_t before = SimBoard::Now();
    const InterfacePoll::TickResult tick = InterfacePoll::RunTick(".");
    // Five reads are one pin byte and two bytes for each converter, so the tick takes 1505 ms of
    // time-outs plus 4 ms, 1509 ms in all.
    EXPECT_NEAR(SimBoard::CounterToMillis(SimBoard::Now() - before), 5 * 301.0 + 2 * 2.0, 0.5);
    EXPECT_FALSE(tick.pins.pinb0 || tick.pins.pinb3 || tick.pins.pinb4);
    // A zero reading has no decimals, so the separator passed in does not appear.
    EXPECT_EQ(tick.adc2Text, " 0 V");
    EXPECT_EQ(tick.adc3Text, " 0 V");
}

}  // namespace
