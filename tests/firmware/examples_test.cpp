// The example programs on the chip.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "simulated_tiny13.h"

namespace {

constexpr int kS1 = 0;
constexpr int kLed1 = 1;
constexpr int kLed2 = 3;

TEST(BlinkExample, TogglesLed1EveryQuarterSecond) {
    SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/blink.hex");
    ASSERT_TRUE(chip.RunFor(2.1));
    const auto& edges = chip.Edges(kLed1);
    ASSERT_GE(edges.size(), 8u);
    for (std::size_t i = 1; i < edges.size(); ++i) {
        EXPECT_NE(edges[i].high, edges[i - 1].high);
        EXPECT_NEAR(static_cast<double>(edges[i].cycle - edges[i - 1].cycle),
                    0.25 * SimulatedTiny13::kFrequency, 10)
            << "between edges " << i - 1 << " and " << i;
    }
    EXPECT_TRUE(chip.Edges(kLed2).empty());
}

TEST(ButtonExample, LightsLed2WhileS1IsHeld) {
    struct Step {
        bool pressed;
        bool lit;
    };
    const Step steps[] = {{false, false}, {true, true}, {false, false},
                          {true, true},   {true, true}, {false, false}};
    SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/button.hex");
    for (const Step& step : steps) {
        chip.Drive(kS1, !step.pressed);  // S1 pulls PB0 to ground against the pull-up
        ASSERT_TRUE(chip.RunFor(0.01));
        EXPECT_EQ(chip.Level(kLed2), step.lit) << (step.pressed ? "pressed" : "released");
    }
    EXPECT_TRUE(chip.Edges(kLed1).empty());
}

// The beacon starts with "CQ": C is dash, dot, dash, dot on LED1. With PB4 left open its
// pull-up reads high, and a dot is four overflows of Timer 0 at F_CPU / 64; a dash is three
// dots, the pause between signs one dot.
TEST(MorseExample, SendsCAsDashDotDashDot) {
    SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/morse.hex");
    ASSERT_TRUE(chip.RunFor(0.8));
    const auto& edges = chip.Edges(kLed1);
    ASSERT_GE(edges.size(), 8u);
    const double dot = 4 * 256 * 64;
    const int signs[] = {3, 1, 3, 1};
    for (std::size_t sign = 0; sign < 4; ++sign) {
        SCOPED_TRACE(testing::Message() << "sign " << sign);
        const auto& on = edges[2 * sign];
        const auto& off = edges[2 * sign + 1];
        ASSERT_TRUE(on.high);
        EXPECT_NEAR(static_cast<double>(off.cycle - on.cycle), signs[sign] * dot, 50);
        if (sign < 3) {
            EXPECT_NEAR(static_cast<double>(edges[2 * sign + 2].cycle - off.cycle), dot, 50);
        }
    }
}

TEST(PlusOneExample, AnswersEachByteWithThatBytePlusOne) {
    SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/plus_one.hex");
    std::uint64_t end = SerialPins::Send(chip, 1000, {65, 255, 0, 'a'});
    ASSERT_TRUE(chip.RunUntil(end + 3 * SerialPins::kByteCycles));
    EXPECT_EQ(SerialPins::Received(chip), (std::vector<std::uint8_t>{66, 0, 1, 'b'}));
}

}  // namespace
