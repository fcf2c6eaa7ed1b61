// The precision clock on the real counter: its unit, the smallest step seen between two
// readings, the cost of one ClockMillis, and how far
// WaitMillis(0.15), the programming link's phase, overshoots, once on an idle machine and
// once with another core busy, each in the normal and in the real-time class that a
// programming pass uses. Goal: p99 overshoot at most 5 us, no wait shorter than asked.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "native_platform.h"
#include "serial_line.h"

namespace {

constexpr double kPhaseMillis = 0.15;
constexpr int kClockCalls = 10'000'000;

void MeasureClockMillis() {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < kClockCalls; ++i) SerialLine::ClockMillis();
    const std::chrono::duration<double, std::nano> spent = std::chrono::steady_clock::now() - start;
    std::printf("ClockMillis: %.1f ns a call over %d calls\n", spent.count() / kClockCalls,
                kClockCalls);
}

// The finest difference between two back-to-back readings that differ: what the clock
// resolves in practice, bounded below by the cost of one reading.
void MeasureSmallestStep() {
    double smallest = 0.0;
    double previous = SerialLine::ClockMillis();
    for (int i = 0; i < kClockCalls; ++i) {
        const double now = SerialLine::ClockMillis();
        if (now > previous && (smallest == 0.0 || now - previous < smallest)) {
            smallest = now - previous;
        }
        previous = now;
    }
    std::printf("Smallest step between two ClockMillis readings: %.1f ns over %d readings\n",
                smallest * 1e6, kClockCalls);
}

double Percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

// Each wait is timed by the standard library's monotonic clock, apart from the module's.
void MeasureWaits(const char* situation, int count, bool realtime) {
    std::vector<double> overshootMicros;
    overshootMicros.reserve(static_cast<std::size_t>(count));
    int shortWaits = 0;
    if (realtime) SerialLine::PriorityHigh();
    for (int i = 0; i < count; ++i) {
        const auto start = std::chrono::steady_clock::now();
        SerialLine::WaitMillis(kPhaseMillis);
        const std::chrono::duration<double, std::milli> waited =
            std::chrono::steady_clock::now() - start;
        if (waited.count() < kPhaseMillis) ++shortWaits;
        overshootMicros.push_back((waited.count() - kPhaseMillis) * 1000.0);
    }
    SerialLine::PriorityNormal();
    std::sort(overshootMicros.begin(), overshootMicros.end());
    std::printf(
        "WaitMillis(0.15), %s, %s, %d waits: overshoot min %.2f us, median %.2f us, p99 %.2f us, "
        "p99.9 %.2f us, max %.2f us; shorter than asked: %d\n",
        situation, realtime ? "real-time" : "normal", count, overshootMicros.front(),
        Percentile(overshootMicros, 0.5), Percentile(overshootMicros, 0.99),
        Percentile(overshootMicros, 0.999), overshootMicros.back(), shortWaits);
}

}  // namespace

int main(int argc, char** argv) {
    const int waits = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20'000;
    PortPlatform::Install(PortPlatform::Native());
    SerialLine::ClockStart();
    // The unit follows from the counter's frequency; it says nothing of how finely it counts.
    std::printf("Counter unit: %.3f ns a tick (%.0f ticks a second)\n",
                SerialLine::ClockMsPerTick * 1e6, 1000.0 / SerialLine::ClockMsPerTick);
    MeasureSmallestStep();
    MeasureClockMillis();
    for (const bool realtime : {false, true}) MeasureWaits("idle", waits, realtime);

    std::atomic<bool> spinning{true};
    std::thread busy([&spinning] {
        while (spinning.load(std::memory_order_relaxed)) {
        }
    });
    for (const bool realtime : {false, true}) MeasureWaits("another core busy", waits, realtime);
    spinning = false;
    busy.join();
    return 0;
}
