#include <gtest/gtest.h>

#include "serial_line.h"
#include "sim_board.h"

namespace {

TEST(ClockBeforeStart, CountsRawCounterTicksOfTheClassicTimer) {
    SimBoard::Reset();
    EXPECT_EQ(SerialLine::ClockEpoch, 0);
    EXPECT_EQ(SerialLine::ClockMsPerTick, 0.000838);
    // The real counter of the board runs in nanoseconds since some fixed point.
    const std::int64_t before = SimBoard::Now();
    const double millis = SerialLine::ClockMillis();
    const std::int64_t after = SimBoard::Now();
    EXPECT_GE(millis, static_cast<double>(before) * 0.000838);
    EXPECT_LE(millis, static_cast<double>(after) * 0.000838);
}

}  // namespace
