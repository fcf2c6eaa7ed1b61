// The decoders on changes made as the programming link and a serial port make them.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "isp_decoder.h"
#include "row_name.h"
#include "signal_waves.h"
#include "uart_decoder.h"

namespace {

using Signals::Change;
using Signals::Signal;
using Waves::kFrequency;
using Waves::kPhase;

std::vector<std::string> Meanings(const std::vector<Change>& changes) {
    // The clock is TXD and the data DTR, the defaults Waves::Shift writes with. Feeding alone
    // yields the instructions; nothing here moves the decoder's time on after the last change.
    Signals::IspDecoder decoder(Signal::Txd, Signal::Dtr, kFrequency);
    for (const Change& change : changes) decoder.Feed(change);
    std::vector<std::string> meanings;
    for (const Signals::IspInstructionSeen& seen : decoder.Instructions())
        meanings.push_back(Signals::IspMeaning(seen.bytes));
    return meanings;
}

// The lines' moves before the reset pulse clock stray bits: the frame starts at AC 53.
TEST(IspDecoder, APassFromItsFirstEdgeGivesEachInstructionWithItsMeaning) {
    // TXD rises twice before the pass, at 0 with data at 1 and at 420,000 with data at 0. DTR
    // comes before TXD at moment 0 so that the first of these edges reads a 1. Counted into a
    // frame, the two bits would shift each later instruction by two places.
    std::vector<Change> changes = {{0, Signal::Dtr, true},        {0, Signal::Txd, true},
                                   {400'000, Signal::Txd, false}, {400'000, Signal::Dtr, false},
                                   {420'000, Signal::Txd, true},  {420'010, Signal::Txd, false}};
    std::int64_t at = 450'000;
    at = Waves::Shift(changes, at, {0xAC, 0x53, 0x00, 0x00});
    // Pauses of 5 ms here and 10 ms below must not end the frame, since no new Programming Enable
    // follows them.
    at = Waves::Shift(changes, at + 5'000, {0xAC, 0x80, 0x00, 0x00});
    // The three instructions are shifted without a pause. The last carries word address 0x30,
    // which is 48 and must read as page 3, so a page counts 16 words.
    at = Waves::Shift(changes, at + 10'000,
                      {0x40, 0x00, 0x05, 0x0C, 0x48, 0x00, 0x05, 0xC0, 0x4C, 0x00, 0x30, 0x00});
    // Releasing the chip: clock up with data on, one more edge that starts no instruction.
    changes.push_back({at, Signal::Txd, true});
    changes.push_back({at, Signal::Dtr, true});
    EXPECT_EQ(
        Meanings(changes),
        (std::vector<std::string>{"Programming Enable", "Chip Erase", "Load Low Byte Wort 5 = 0C",
                                  "Load High Byte Wort 5 = C0", "Write Page 3"}));
}

// E0 leaves a frame with 8 of its 32 bits. If the rest did not end it, the next pass would be read
// as E0 AC 53 00 and its Programming Enable lost. The closing 12 34 56 78 shows that bytes without
// a known meaning come out as plain hex.
TEST(IspDecoder, AClockAtRestEndsTheFrameSoThatTheNextPassFindsItsOwn) {
    std::vector<Change> changes;
    std::int64_t at = Waves::Shift(changes, 0, {0xAC, 0x53, 0x00, 0x00});
    // A stray byte, then the next pass after the rest that a pass starts with.
    at = Waves::Shift(changes, at, {0xE0});
    at = Waves::Shift(changes, at + 400'000, {0xAC, 0x53, 0x00, 0x00, 0x12, 0x34, 0x56, 0x78});
    EXPECT_EQ(Meanings(changes), (std::vector<std::string>{"Programming Enable",
                                                           "Programming Enable", "12 34 56 78"}));
}

// After the rest the frame is gone: what the clock shifts then counts for nothing until the
// next Programming Enable sets the frame anew, wherever in the bits it begins.
struct AfterRestCase {
    // Becomes part of the test's name, so it holds letters alone.
    const char* name;
    bool loadWithoutEnable;  // a whole Load Program Memory Page shifted after the rest
    int strayEdges;          // clock edges with data at 0 after it
};

// GoogleTest finds this by argument type, so it must stay in the namespace of AfterRestCase;
// without it a failing row is printed as raw bytes.
void PrintTo(const AfterRestCase& row, std::ostream* out) {
    *out << row.name;
}

class IspDecoderAfterRest : public ::testing::TestWithParam<AfterRestCase> {};

// Both rows expect the same three meanings. The Load High Byte at the end proves the alignment: it
// decodes as word 5 = C0 just when the frame was set at the second AC 53.
TEST_P(IspDecoderAfterRest, DecodesNothingUntilTheNextProgrammingEnable) {
    std::vector<Change> changes;
    std::int64_t at = Waves::Shift(changes, 0, {0xAC, 0x53, 0x00, 0x00});
    at += 400'000;
    // A well-formed instruction of 32 bits, yet it must be missing from the result because no
    // Programming Enable came before it.
    if (GetParam().loadWithoutEnable) at = Waves::Shift(changes, at, {0x40, 0x00, 0x05, 0x0C});
    // As a pass's lines clock them before its reset pulse.
    for (int edge = 0; edge < GetParam().strayEdges; ++edge) {
        changes.push_back({at + kPhase, Signal::Txd, true});
        changes.push_back({at + 2 * kPhase, Signal::Txd, false});
        // The strays keep the 600-tick spacing of real bits. Three zeros ahead of AC make the
        // first eight bits 0001 0101, which is 15, so the enable has to be found off the byte
        // boundary.
        at += 4 * kPhase;
    }
    Waves::Shift(changes, at, {0xAC, 0x53, 0x00, 0x00, 0x48, 0x00, 0x05, 0xC0});
    EXPECT_EQ(Meanings(changes),
              (std::vector<std::string>{"Programming Enable", "Programming Enable",
                                        "Load High Byte Wort 5 = C0"}));
}

INSTANTIATE_TEST_SUITE_P(Streams, IspDecoderAfterRest,
                         ::testing::Values(AfterRestCase{"AWholeInstructionWithoutEnable", true, 0},
                                           AfterRestCase{"ThreeStrayEdges", false, 3}),
                         [](const ::testing::TestParamInfo<AfterRestCase>& row) {
                             return std::string(row.param.name);
                         });

// A bit lasts four phases, 600 ticks, and its clock rises one phase in. The first instruction thus
// starts at 1150 and ends at 19,750, the rise of its 32nd bit rather than the fall after it; the
// second starts at 20,350.
TEST(IspDecoder, InstructionsKeepTheMomentsOfTheirFirstAndLastClockEdge) {
    std::vector<Change> changes;
    Waves::Shift(changes, 1000, {0xAC, 0x53, 0x00, 0x00, 0xAC, 0x80, 0x00, 0x00});
    Signals::IspDecoder decoder(Signal::Txd, Signal::Dtr, kFrequency);
    for (const Change& change : changes) decoder.Feed(change);
    ASSERT_EQ(decoder.Instructions().size(), 2u);
    EXPECT_EQ(decoder.Instructions()[0].start, 1000 + kPhase);
    EXPECT_EQ(decoder.Instructions()[0].end, 1000 + 31 * 4 * kPhase + kPhase);
    EXPECT_EQ(decoder.Instructions()[1].start, 1000 + 32 * 4 * kPhase + kPhase);
    // The limit is the second instruction's own start: one that begins exactly there is kept,
    // while the one that ended at 19,750 goes.
    decoder.ForgetBefore(decoder.Instructions()[1].start);
    EXPECT_EQ(decoder.Instructions().size(), 1u);
}

// One row of the table: the frames put on the line and the texts they must decode to. A gap is
// added to the end of the frame before it, so 0 means back to back.
struct UartCase {
    const char* description;
    std::uint32_t baudRate;
    // Each frame: value and whether its stop bit is at 1; a gap in bits before it.
    struct Sent {
        std::uint8_t value;
        bool brokenStop;
        double gapBits;
    };
    std::vector<Sent> sent;
    std::vector<std::string> expected;
};

class UartDecoderTable : public ::testing::TestWithParam<UartCase> {};

TEST_P(UartDecoderTable, DecodesTheFrames) {
    const UartCase& row = GetParam();
    // Kept as a fraction because a bit is rarely a whole number of ticks: about 104.17 at 9600
    // baud and 8.68 at 115200. Rounding to 9 would put the stop bit of a fast frame almost 3 ticks
    // late.
    const double bitTicks = static_cast<double>(kFrequency) / row.baudRate;
    std::vector<Change> changes;
    std::int64_t at = 1000;
    for (const UartCase::Sent& sent : row.sent) {
        at += static_cast<std::int64_t>(sent.gapBits * bitTicks);
        at = Waves::Frame(changes, at, sent.value, bitTicks, Signal::Pb4, sent.brokenStop);
    }
    Signals::UartDecoder decoder(Signal::Pb4, row.baudRate, kFrequency);
    for (const Change& change : changes) {
        decoder.Feed(change);
        // It comes at the same moment and with level 1, so a decoder that mixed up the lines would
        // miss each fall of PB4.
        decoder.Feed({change.at, Signal::Txd, true});  // other signals pass by
    }
    // The last change can lie at the start of the stop bit, as with 'o', so no later change
    // carries the decoder to the middle of that bit. Time has to be moved on by hand.
    decoder.Advance(at + 100 * static_cast<std::int64_t>(bitTicks));
    std::vector<std::string> texts;
    for (const Signals::UartByte& byte : decoder.Bytes()) texts.push_back(UartByteText(byte));
    EXPECT_EQ(texts, row.expected);
}

// The line rests at 0, so 00 holds it at 1 for nine bits and FF for the start bit alone. After the
// broken stop bit of 'A' the line falls, and the gap of two bits gives 'B' a clear rising edge to
// start from.
INSTANTIATE_TEST_SUITE_P(
    Frames, UartDecoderTable,
    ::testing::Values(
        UartCase{
            "Hallo back to back at 9600",
            9600,
            {{'H', false, 0}, {'a', false, 0}, {'l', false, 0}, {'l', false, 0}, {'o', false, 0}},
            {"48 'H'", "61 'a'", "6C 'l'", "6C 'l'", "6F 'o'"}},
        UartCase{"bytes without a character and with gaps at 115200",
                 115200,
                 {{0x00, false, 3.5}, {0xFF, false, 0.25}, {0x0A, false, 20}},
                 {"00", "FF", "0A"}},
        UartCase{"a stop bit at the positive level is a framing error",
                 9600,
                 {{'A', true, 0}, {'B', false, 2}},
                 {"41 'A' Rahmenfehler", "42 'B'"}},
        UartCase{"a break is a zero byte with a framing error",
                 9600,
                 {{0x00, true, 0}},
                 {"00 Rahmenfehler"}}),
    [](const ::testing::TestParamInfo<UartCase>& row) { return RowName(row.param.description); });

// The pulse lasts 40 ticks, while half a bit is about 52. Taken for a start bit, it would give a
// frame over by about 1141, well before 'x' begins at 2000, and so show up as a second byte.
TEST(UartDecoder, APulseShorterThanHalfABitStartsNoFrame) {
    const double bitTicks = static_cast<double>(kFrequency) / 9600;
    Signals::UartDecoder decoder(Signal::Txd, 9600, kFrequency);
    decoder.Feed({100, Signal::Txd, true});
    decoder.Feed({140, Signal::Txd, false});
    std::vector<Change> changes;
    const std::int64_t end = Waves::Frame(changes, 2000, 'x', bitTicks, Signal::Txd);
    for (const Change& change : changes) decoder.Feed(change);
    decoder.Advance(end + 1000);
    ASSERT_EQ(decoder.Bytes().size(), 1u);
    EXPECT_EQ(decoder.Bytes()[0].value, 'x');
    EXPECT_EQ(decoder.Bytes()[0].start, 2000);
    EXPECT_FALSE(decoder.Bytes()[0].framingError);
}

// A frame is complete only once its stop bit has been sampled.
TEST(UartDecoder, AFrameArrivesWithTheMiddleOfItsStopBit) {
    const double bitTicks = static_cast<double>(kFrequency) / 9600;
    Signals::UartDecoder decoder(Signal::Rxd, 9600, kFrequency);
    std::vector<Change> changes;
    Waves::Frame(changes, 0, 0x55, bitTicks, Signal::Rxd);
    for (const Change& change : changes) decoder.Feed(change);
    // The stop bit runs from 9 to 10 bits after the start, with its middle at 9.5, about tick 989.
    // The two calls stop at 979 and 1000, one on each side, and the last change at 937 has already
    // been fed.
    decoder.Advance(static_cast<std::int64_t>(9.4 * bitTicks));
    EXPECT_TRUE(decoder.Bytes().empty());
    decoder.Advance(static_cast<std::int64_t>(9.6 * bitTicks));
    EXPECT_EQ(decoder.Bytes().size(), 1u);
}

}  // namespace
