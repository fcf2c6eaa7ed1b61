// The interface firmware on the chip: the answers of the start-up poll, the echo, and the
// software UART at the full line rate.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "simulated_tiny13.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

class InterfaceFirmware : public ::testing::Test {
  protected:
    // Sends the bytes back to back and returns what the chip sent from then on, once it has
    // had time to answer each byte with up to two.
    Bytes Exchange(const Bytes& bytes) {
        std::uint64_t from = chip_.Now() + SerialPins::kBitCycles;
        std::uint64_t end = SerialPins::Send(chip_, from, bytes);
        EXPECT_TRUE(chip_.RunUntil(end + (bytes.size() + 3) * SerialPins::kByteCycles));
        return SerialPins::Received(chip_, from);
    }

    SimulatedTiny13 chip_{TM_PROGRAM_HEX_DIR "/interface.hex"};
};

TEST_F(InterfaceFirmware, AnswersThePinCommandWithPortB) {
    struct Case {
        bool pb0, pb1, pb3;
        std::uint8_t pins;
    };
    const Case cases[] = {
        {false, false, false, 0x00},
        {true, false, false, 0x01},
        {false, false, true, 0x08},
        {true, true, true, 0x0B},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "expected PINB " << int(c.pins));
        SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/interface.hex");
        chip.Drive(0, c.pb0);
        chip.Drive(1, c.pb1);
        chip.Drive(3, c.pb3);
        std::uint64_t end = SerialPins::Send(chip, 1000, {0x20});
        ASSERT_TRUE(chip.RunUntil(end + 3 * SerialPins::kByteCycles));
        EXPECT_EQ(SerialPins::Received(chip), Bytes{c.pins});
    }
}

TEST_F(InterfaceFirmware, AnswersTheReadingsOfAdc2AndAdc3HighByteFirst) {
    struct Case {
        std::uint32_t adc2Millivolts, adc3Millivolts;
    };
    const Case cases[] = {{3000, 1500}, {0, 5000}, {250, 4000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "ADC2 " << c.adc2Millivolts << " mV, ADC3 " << c.adc3Millivolts << " mV");
        SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/interface.hex");
        chip.SetMillivolts(2, c.adc2Millivolts);
        chip.SetMillivolts(3, c.adc3Millivolts);
        std::uint64_t end = SerialPins::Send(chip, 1000, {0x38});
        end = SerialPins::Send(chip, end + 4 * SerialPins::kByteCycles, {0x39});
        ASSERT_TRUE(chip.RunUntil(end + 4 * SerialPins::kByteCycles));
        Bytes answer = SerialPins::Received(chip);
        ASSERT_EQ(answer.size(), 4u);
        // 5 V reads 1023; the converter's rounding may differ by one count.
        EXPECT_NEAR(answer[0] * 256 + answer[1], c.adc2Millivolts * 1023 / 5000, 1);
        EXPECT_NEAR(answer[2] * 256 + answer[3], c.adc3Millivolts * 1023 / 5000, 1);
    }
}

TEST_F(InterfaceFirmware, EchoesText) {
    const std::string text = "Hallo";
    EXPECT_EQ(Exchange(Bytes(text.begin(), text.end())), Bytes(text.begin(), text.end()));
}

TEST_F(InterfaceFirmware, EchoesEveryOtherByteSentBackToBackAtTheFullLineRate) {
    Bytes stream;
    for (int round = 0; round < 2; ++round) {
        for (int value = 0; value < 256; ++value) {
            if (value != 0x20 && value != 0x38 && value != 0x39)
                stream.push_back(static_cast<std::uint8_t>(value));
        }
    }
    EXPECT_EQ(Exchange(stream), stream);
}

// A byte may start at any moment while an answer is going out: the bit clock of the answer
// and the samples of the new byte must not disturb each other at any phase between them.
TEST_F(InterfaceFirmware, TakesAByteThatStartsWhileAnAnswerIsSentAtEveryPhase) {
    for (std::uint64_t phase = 0; phase < SerialPins::kBitCycles; ++phase) {
        SCOPED_TRACE(testing::Message() << "phase " << phase);
        SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/interface.hex");
        chip.SetMillivolts(2, 3000);
        std::uint64_t end = SerialPins::Send(chip, 1000, {0x38});
        end = SerialPins::Send(chip, end + 5 * SerialPins::kBitCycles + phase, {0xA5, 0x5A});
        ASSERT_TRUE(chip.RunUntil(end + 4 * SerialPins::kByteCycles));
        Bytes answer = SerialPins::Received(chip);
        ASSERT_EQ(answer.size(), 4u);
        EXPECT_EQ(Bytes(answer.begin() + 2, answer.end()), (Bytes{0xA5, 0x5A}));
    }
}

// Letters, digits and a line end, over and over: no command among them, so each comes back.
Bytes EchoedText(std::size_t count) {
    const std::string text = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567\r";
    Bytes bytes;
    while (bytes.size() < count)
        bytes.push_back(static_cast<std::uint8_t>(text[bytes.size() % text.size()]));
    return bytes;
}

// What a new chip sends back for the bytes, sent one by one at bits of the given length with
// the idle gap after each frame.
Bytes EchoOfBytesWithGaps(const Bytes& bytes, std::uint64_t gap,
                          std::uint64_t bitCycles = SerialPins::kBitCycles) {
    SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/interface.hex");
    std::uint64_t at = 1000;
    for (std::uint8_t byte : bytes) at = SerialPins::Send(chip, at, {byte}, bitCycles) + gap;
    EXPECT_TRUE(chip.RunUntil(at + 3 * SerialPins::kByteCycles));
    return SerialPins::Received(chip);
}

// Bytes that come with an idle gap between their frames make each start edge fall at another
// phase of the echo going out: the echo's bits and the samples of the new byte must keep to
// their own schedules whatever the gap.
TEST_F(InterfaceFirmware, EchoesBytesThatComeWithAnIdleGapBetweenFrames) {
    std::vector<std::uint64_t> gaps = {0, 1, 2, 3, 10, 40, 62, 80, 125, 250, 600, 1250, 1375};
    for (std::uint64_t gap = 4; gap <= 1500; gap += 7) gaps.push_back(gap);
    // Some faults show only after hundreds of bytes, once the phases have drifted far enough.
    const Bytes sent = EchoedText(600);
    for (std::uint64_t gap : gaps) {
        SCOPED_TRACE(testing::Message() << "gap " << gap << " cycles");
        EXPECT_EQ(EchoOfBytesWithGaps(sent, gap), sent);
    }
}

// The samples sit near enough the middle of each bit that a PC whose clock is off by a few
// percent is still read right, from the start edge to the stop bit. A faster PC's bytes need
// a gap that makes up for the echo's longer frames, or they come faster than they go back.
TEST_F(InterfaceFirmware, EchoesAPcWhoseClockIsAFewPercentOff) {
    struct Case {
        const char* what;
        std::uint64_t bitCycles;
        std::uint64_t smallestGap;
    };
    const Case cases[] = {
        {"2.4 % slow", 128, 0},
        {"2.4 % fast", 122, 30},
    };
    const Bytes sent = EchoedText(200);
    for (const Case& c : cases) {
        for (std::uint64_t gap = c.smallestGap; gap <= 1300; gap += 13) {
            SCOPED_TRACE(testing::Message() << c.what << ", gap " << gap << " cycles");
            EXPECT_EQ(EchoOfBytesWithGaps(sent, gap, c.bitCycles), sent);
        }
    }
}

TEST_F(InterfaceFirmware, DropsABrokenFrameAndIgnoresASpikeThenTakesTheNextByte) {
    struct Case {
        const char* what;
        std::uint64_t highCycles;  // PB2 held high from the first cycle
    };
    const Case cases[] = {
        {"a spike shorter than a tenth of a bit", 10},
        {"a break longer than a frame: its stop bit is not idle", 3 * SerialPins::kByteCycles},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SimulatedTiny13 chip(TM_PROGRAM_HEX_DIR "/interface.hex");
        chip.DriveAt(SerialPins::kIn, 1000, true);
        chip.DriveAt(SerialPins::kIn, 1000 + c.highCycles, false);
        std::uint64_t end =
            SerialPins::Send(chip, 1000 + c.highCycles + SerialPins::kByteCycles, {'K'});
        ASSERT_TRUE(chip.RunUntil(end + 3 * SerialPins::kByteCycles));
        EXPECT_EQ(SerialPins::Received(chip), Bytes{'K'});
    }
}

}  // namespace
