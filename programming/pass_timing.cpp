#include "pass_timing.h"

#include <algorithm>

#include "isp_link.h"

namespace {

// Phases 1 to 3 of a bit hold DTR at the bit; two DTR and two break calls fall into them.
constexpr int kPhasesWhileDtrOn = 3;
constexpr int kCallsOfEachLineWhileDtrOn = 2;

}  // namespace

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

double PredictedDtrOnMillis(const LineCallTimes& calls) {
    return kPhasesWhileDtrOn * kPhaseMillis +
           kCallsOfEachLineWhileDtrOn * (calls.dtr + calls.txdBreak);
}

// Judged on the calls' own time against the slowest a port may take, so that a port whose
// calls take exactly that long is judged as the limit says, not by rounding.
bool PortTooSlow(const LineCallTimes& calls) {
    return (calls.dtr + calls.txdBreak) / 2 >= SlowestLineCallMillis();
}

double SlowestLineCallMillis() {
    return (kResetRiseMillis - kResetMarginMillis - kPhasesWhileDtrOn * kPhaseMillis) /
           (2 * kCallsOfEachLineWhileDtrOn);
}

double SlowerBitCallMillis(const LineCallTimes& calls) {
    return std::max(calls.dtr, calls.txdBreak);
}
