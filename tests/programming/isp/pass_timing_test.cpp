// The pass's timing verdicts on their own, with figures worked out by hand.
#include "pass_timing.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

TEST(LiftsRes, FromTheBoardsLimitOn) {
    EXPECT_FALSE(LiftsRes(1.995));
    EXPECT_TRUE(LiftsRes(2.0));
    EXPECT_TRUE(LiftsRes(10.45));
}

struct PortCase {
    const char* name;
    LineCallTimes calls;
    double predictedMillis;  // 0.45 ms of phases, two DTR and two break calls
    bool tooSlow;            // the prediction reaches 1.7 ms
};

void PrintTo(const PortCase& port, std::ostream* out) {
    *out << port.name;
}

class PortSpeed : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortSpeed, IsTooSlowWhenADataBitWouldComeWithinTheMarginOfTheLimit) {
    EXPECT_NEAR(PredictedDtrOnMillis(GetParam().calls), GetParam().predictedMillis, 1e-9);
    EXPECT_EQ(PortTooSlow(GetParam().calls), GetParam().tooSlow);
}

INSTANTIATE_TEST_SUITE_P(
    Ports, PortSpeed,
    ::testing::Values(PortCase{"Mainboard", {0.005, 0.005, 0.005}, 0.47, false},
                      PortCase{"Calls030", {0.30, 0.30, 0.30}, 1.65, false},
                      PortCase{"Calls031", {0.31, 0.31, 0.31}, 1.69, false},
                      PortCase{"Calls0315", {0.315, 0.315, 0.315}, 1.71, true},
                      PortCase{"UsbAdapter", {1.0, 1.0, 1.0}, 4.45, true},
                      // The break calls alone are slow: 0.45 + 2 * 0.9 ms.
                      PortCase{"SlowBreakCalls090", {0.005, 0.9, 0.005}, 2.26, true},
                      // 0.45 + 2 * 0.65 ms: no margin left for the scheduler.
                      PortCase{"SlowBreakCalls065", {0.005, 0.65, 0.005}, 1.76, true},
                      PortCase{"SlowBreakCalls060", {0.005, 0.60, 0.005}, 1.66, false},
                      PortCase{"SlowDtrCalls065", {0.65, 0.005, 0.005}, 1.76, true},
                      // RTS is no part of a data bit.
                      PortCase{"SlowRtsCalls", {0.005, 0.005, 5.0}, 0.47, false}),
    [](const ::testing::TestParamInfo<PortCase>& port) { return std::string(port.param.name); });

TEST(PortSpeed, ThePortAtTheSlowestCallIsTooSlowAndOneJustQuickerIsNot) {
    const double slowest = SlowestLineCallMillis();
    EXPECT_DOUBLE_EQ(slowest, 0.3125);
    EXPECT_TRUE(PortTooSlow({slowest, slowest, slowest}));
    const double quicker = std::nextafter(slowest, 0.0);
    EXPECT_FALSE(PortTooSlow({quicker, quicker, quicker}));
    // The two lines share the margin: a quick DTR leaves more of it to the break.
    EXPECT_TRUE(PortTooSlow({0.0, 2 * slowest, 0.0}));
    EXPECT_FALSE(PortTooSlow({0.0, std::nextafter(2 * slowest, 0.0), 0.0}));
}

TEST(UsualLineCall, IsTheMedianSoThatOneHeldUpCallDoesNotCount) {
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({0.3, 0.31, 5.0, 0.29, 0.3}), 0.3);
    // Four DTR calls before Programming Enable, one held up.
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({0.005, 5.0, 0.005, 0.006}), 0.006);
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({1.0}), 1.0);
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({}), 0.0);
}

TEST(SlowerBitCall, IsTheSlowerOfDtrAndBreak) {
    EXPECT_DOUBLE_EQ(SlowerBitCallMillis({0.01, 0.9, 3.0}), 0.9);
    EXPECT_DOUBLE_EQ(SlowerBitCallMillis({0.2, 0.1, 0.0}), 0.2);
}

}  // namespace
