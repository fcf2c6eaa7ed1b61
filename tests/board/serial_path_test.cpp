// The board's byte channel on ticks: what the transmitter puts on the line, the receiver reads
// back, at the moment the stop bit ends, unless the frame is broken.

#include "serial_path.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

constexpr double kBitTicks = 1000.0;

// Every change of the transmitter's line from `from` on, into the receiver.
void Carry(const SerialTransmitter& transmitter, SerialReceiver& receiver, std::int64_t from) {
    std::int64_t at = from;
    while (const std::optional<std::int64_t> change = transmitter.NextChange(at)) {
        at = *change;
        receiver.LineChanges(transmitter.PositiveAt(at), at);
    }
}

TEST(SerialPathTest, BytesGoOutBackToBackLsbFirstAndArriveWhenTheirStopBitEnds) {
    SerialTransmitter transmitter;
    transmitter.SetBitTicks(kBitTicks);
    transmitter.Send(0x41, 100);
    transmitter.Send(0x00, 100);
    transmitter.Send(0xFF, 100);
    // 0x41: start, 1 0 0 0 0 0 1 0, stop; positive means 0 and the start bit.
    const bool expected[] = {true, false, true, true, true, true, true, false, true, false};
    for (int bit = 0; bit < 10; ++bit) {
        EXPECT_EQ(transmitter.PositiveAt(100 + bit * 1000 + 500), expected[bit]) << "bit " << bit;
    }
    EXPECT_TRUE(transmitter.PositiveAt(10'100)) << "the second frame's start bit follows at once";
    EXPECT_FALSE(transmitter.PositiveAt(30'100)) << "the line rests after the last stop bit";

    SerialReceiver receiver;
    receiver.SetBitTicks(kBitTicks);
    Carry(transmitter, receiver, 0);
    receiver.Advance(10'099);
    EXPECT_EQ(receiver.Arrived(10'099), 0u);
    receiver.Advance(30'100);
    EXPECT_EQ(receiver.Arrived(10'100), 1u);
    EXPECT_EQ(receiver.Arrived(30'100), 3u);
    std::vector<int> values;
    while (const std::optional<std::uint8_t> value = receiver.Take(30'100))
        values.push_back(*value);
    EXPECT_EQ(values, (std::vector<int>{0x41, 0x00, 0xFF}));
}

struct Mismatch {
    const char* name;
    double receiverBitTicks;
    std::uint8_t sent;
};

void PrintTo(const Mismatch& row, std::ostream* os) {
    *os << row.name;
}

class SerialPathMismatch : public ::testing::TestWithParam<Mismatch> {};

// A receiver at another rate reads no frame or a wrong byte, never the one sent.
TEST_P(SerialPathMismatch, AnotherBaudRateGivesNoTrueByte) {
    SerialTransmitter transmitter;
    transmitter.SetBitTicks(kBitTicks);
    for (int i = 0; i < 4; ++i) transmitter.Send(GetParam().sent, 0);
    SerialReceiver receiver;
    receiver.SetBitTicks(GetParam().receiverBitTicks);
    Carry(transmitter, receiver, -1);
    receiver.Advance(100'000);
    while (const std::optional<std::uint8_t> value = receiver.Take(100'000))
        EXPECT_NE(*value, GetParam().sent);
}

INSTANTIATE_TEST_SUITE_P(Rates, SerialPathMismatch,
                         ::testing::Values(Mismatch{"HalfRate", 2000.0, 'H'},
                                           Mismatch{"DoubleRate", 500.0, 'H'},
                                           Mismatch{"DoubleRateZero", 500.0, 0x00}),
                         [](const ::testing::TestParamInfo<Mismatch>& param) {
                             return std::string(param.param.name);
                         });

TEST(SerialPathTest, AFrameWhoseStopBitIsPositiveIsDroppedAndTheNextStillArrives) {
    SerialReceiver receiver;
    receiver.SetBitTicks(kBitTicks);
    // A break-like frame: positive from 0 to 12 bits, then idle.
    receiver.LineChanges(true, 0);
    receiver.LineChanges(false, 12'000);
    // Then 0xFF well framed: start bit only.
    receiver.LineChanges(true, 20'000);
    receiver.LineChanges(false, 21'000);
    receiver.Advance(40'000);
    EXPECT_EQ(receiver.Take(40'000), std::optional<std::uint8_t>(0xFF));
    EXPECT_EQ(receiver.Take(40'000), std::nullopt);
}

TEST(SerialPathTest, PurgeDropsWhatHasNotStartedAndWhatHasArrived) {
    SerialTransmitter transmitter;
    transmitter.SetBitTicks(kBitTicks);
    for (int i = 0; i < 3; ++i) transmitter.Send(0x55, 0);
    transmitter.Purge(5'000);
    EXPECT_FALSE(transmitter.PositiveAt(10'500)) << "the second frame was dropped";
    EXPECT_EQ(transmitter.NextChange(9'000), std::nullopt);
    transmitter.Send(0x00, 5'000);
    EXPECT_TRUE(transmitter.PositiveAt(10'000)) << "a new frame waits for the one under way";

    SerialReceiver receiver;
    receiver.SetBitTicks(kBitTicks);
    receiver.LineChanges(true, 0);
    receiver.LineChanges(false, 1'000);
    receiver.LineChanges(true, 10'000);
    receiver.LineChanges(false, 11'000);
    receiver.Advance(15'000);
    receiver.Purge(15'000);
    receiver.Advance(25'000);
    EXPECT_EQ(receiver.Arrived(25'000), 1u) << "the frame under way at the purge arrives";
}

// The earliest a byte can arrive bounds how long a read may sleep: never past a frame that
// is under way, never sooner than a whole frame when the line rests.
TEST(SerialPathTest, NextArrivalIsTheEndOfTheFrameUnderWayElseAWholeFrameAhead) {
    struct Case {
        const char* what;
        std::vector<std::pair<bool, std::int64_t>> changes;
        std::int64_t now;
        std::int64_t next;
    };
    const Case cases[] = {
        {"line at rest", {}, 5'000, 15'000},
        {"start bit under way", {{true, 4'000}}, 5'000, 14'000},
        {"data bits under way", {{true, 4'000}, {false, 6'000}, {true, 8'000}}, 9'000, 14'000},
        {"a frame arrived, the line rests", {{true, 0}, {false, 1'000}}, 12'000, 22'000},
        {"a broken frame ended", {{true, 0}, {false, 12'000}}, 13'000, 23'000},
    };
    for (const Case& c : cases) {
        SerialReceiver receiver;
        receiver.SetBitTicks(kBitTicks);
        for (const auto& [positive, at] : c.changes) receiver.LineChanges(positive, at);
        receiver.Advance(c.now);
        EXPECT_EQ(receiver.NextArrival(c.now), c.next) << c.what;
    }
}

}  // namespace
