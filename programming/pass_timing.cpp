/*
 * Judges from timed line calls how long DTR stayed on and whether a port can carry a pass.
 * Prediction and limit rest on one linear formula, used forwards for a given call time and solved
 * backwards for the slowest one.
 */
#include "pass_timing.h"

#include <algorithm>

#include "isp_link.h"

namespace {

// Phases 1 to 3 of a bit hold DTR at the bit, and four line calls fall into them.
constexpr int kPhasesWhileDtrOn = 3;
constexpr int kCallsWhileDtrOn = 4;

}  // namespace

double DtrOnBoundMillis(const DtrStretch& stretch, double usualLineCallMillis) {
    return std::min(stretch.toOffCallEnd, stretch.toOffCallStart + usualLineCallMillis);
}

bool LiftsRes(double dtrOnMillis) {
    return dtrOnMillis >= kResetRiseMillis;
}

double UsualLineCallMillis(std::vector<double> callMillis) {
    if (callMillis.empty()) return 0.0;
    // With an even count this is the upper middle value: 0.1, 0.2, 0.3 and 0.4 give 0.3.
    const auto middle = callMillis.begin() + static_cast<std::ptrdiff_t>(callMillis.size() / 2);
    std::nth_element(callMillis.begin(), middle, callMillis.end());
    return *middle;
}

double PredictedDtrOnMillis(double lineCallMillis) {
    // Calls of 0.1 ms give 3 * 0.15 + 4 * 0.1 = 0.85 ms.
    return kPhasesWhileDtrOn * kPhaseMillis + kCallsWhileDtrOn * lineCallMillis;
}

bool PortTooSlow(double lineCallMillis) {
    return PredictedDtrOnMillis(lineCallMillis) >= kResetRiseMillis - kResetMarginMillis;
}

double SlowestLineCallMillis() {
    return (kResetRiseMillis - kResetMarginMillis - kPhasesWhileDtrOn * kPhaseMillis) /
           kCallsWhileDtrOn;
}
