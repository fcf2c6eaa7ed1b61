// The pass's timing verdicts on their own, with figures worked out by hand.
#include "pass_timing.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// boundMillis is the earlier of two times: the end of the DTR-off call, or its start plus one
// usual call. For the stretch {0.45, 10.45} and calls of 0.005 ms that is 0.455, not 10.45.
struct BoundCase {
    const char* name;
    DtrStretch stretch;
    double usualLineCallMillis;
    double boundMillis;
    bool liftsRes;
};

// googletest finds this by argument-dependent lookup and prints the name in place of the struct's
// bytes.
void PrintTo(const BoundCase& bound, std::ostream* out) {
    *out << bound.name;
}

class DtrOnBound : public ::testing::TestWithParam<BoundCase> {};

TEST_P(DtrOnBound, EndsAtTheDtrOffCallsEndOrOneUsualCallAfterItBegan) {
    const BoundCase& bound = GetParam();
    EXPECT_DOUBLE_EQ(DtrOnBoundMillis(bound.stretch, bound.usualLineCallMillis), bound.boundMillis);
    // Judged on the table's bound, not on the computed one, so a wrong bound cannot also upset
    // this check.
    EXPECT_EQ(LiftsRes(bound.boundMillis), bound.liftsRes);
}

INSTANTIATE_TEST_SUITE_P(
    Bits, DtrOnBound,
    ::testing::Values(BoundCase{"QuickPort", {0.45, 0.455}, 0.005, 0.455, false},
                      // The DTR-off call came back 10 ms late, after its change.
                      BoundCase{"HeldUpAfterTheDtrOffCall", {0.45, 10.45}, 0.005, 0.455, false},
                      BoundCase{
                          "HeldUpWithDtrOnShortOfTheLimit", {1.95, 1.955}, 0.005, 1.955, false},
                      BoundCase{"HeldUpWithDtrOnPastTheLimit", {2.0, 2.005}, 0.005, 2.005, true},
                      // Calls of 0.2 ms: three of them before the DTR-off call, and that call.
                      BoundCase{"SlowerPort", {1.05, 1.25}, 0.2, 1.25, false},
                      BoundCase{"SlowerPortHeldUp", {1.85, 2.05}, 0.2, 2.05, true}),
    [](const ::testing::TestParamInfo<BoundCase>& bound) { return std::string(bound.param.name); });

// The rows close in on the margin from both sides: 0.31 gives 0.45 + 4 * 0.31 = 1.69 and passes,
// 0.315 gives 1.71 and is too slow.
struct PortCase {
    const char* name;
    double lineCallMillis;
    double predictedMillis;  // 0.45 ms of phases and four calls
    bool tooSlow;            // the prediction reaches 1.7 ms
};

void PrintTo(const PortCase& port, std::ostream* out) {
    *out << port.name;
}

class PortSpeed : public ::testing::TestWithParam<PortCase> {};

TEST_P(PortSpeed, IsTooSlowWhenADataBitWouldComeWithinTheMarginOfTheLimit) {
    // A tolerance, because the table's decimals and the computed sum may round differently in
    // binary.
    EXPECT_NEAR(PredictedDtrOnMillis(GetParam().lineCallMillis), GetParam().predictedMillis, 1e-9);
    EXPECT_EQ(PortTooSlow(GetParam().lineCallMillis), GetParam().tooSlow);
}

INSTANTIATE_TEST_SUITE_P(Ports, PortSpeed,
                         ::testing::Values(PortCase{"Mainboard", 0.005, 0.47, false},
                                           PortCase{"Calls030", 0.30, 1.65, false},
                                           PortCase{"Calls031", 0.31, 1.69, false},
                                           PortCase{"Calls0315", 0.315, 1.71, true},
                                           PortCase{"Calls035", 0.35, 1.85, true},
                                           PortCase{"Calls052", 0.52, 2.53, true},
                                           PortCase{"UsbAdapter", 1.0, 4.45, true}),
                         [](const ::testing::TestParamInfo<PortCase>& port) {
                             return std::string(port.param.name);
                         });

// The call time at which the prediction just reaches 1.7 ms: (1.7 - 0.45) / 4 = 0.3125.
TEST(PortSpeed, TheSlowestCallThatCarriesAPassIs03125Ms) {
    EXPECT_DOUBLE_EQ(SlowestLineCallMillis(), 0.3125);
}

TEST(UsualLineCall, IsTheMedianSoThatOneHeldUpCallDoesNotCount) {
    // Sorted, the calls are 0.29, 0.3, 0.3, 0.31 and 5.0, so the middle one is 0.3; their mean
    // would be 1.24.
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({0.3, 0.31, 5.0, 0.29, 0.3}), 0.3);
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({1.0}), 1.0);
    // Without any measured call the answer is 0, not a read from an empty list.
    EXPECT_DOUBLE_EQ(UsualLineCallMillis({}), 0.0);
}

}  // namespace
