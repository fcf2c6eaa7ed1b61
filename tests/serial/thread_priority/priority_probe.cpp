// Raises its thread as a pass does, reports what it got, spins for longer than RealtimeKit's
// limit on real-time run time while resting as a pass does, and reports the priority after
// it was brought back. Lines of "name value...".

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>

#include "native_platform.h"
#include "serial_line.h"

namespace {

constexpr double kSpinMillis = 400.0;

void Report(const char* name) {
    std::printf("%s %d %d\n", name, sched_getscheduler(0) & ~SCHED_RESET_ON_FORK,
                getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())));
    std::fflush(stdout);
}

}  // namespace

int main() {
    PortPlatform::Install(PortPlatform::Native());
    SerialLine::ClockStart();
    const SerialLine::PassPriority granted = SerialLine::PriorityHigh();
    std::printf("granted %d %d %d\n", static_cast<int>(granted.kind), granted.level,
                static_cast<int>(granted.grant));
    Report("during");
    const double start = SerialLine::ClockMillis();
    while (SerialLine::ClockMillis() - start < kSpinMillis) SerialLine::RestIfDue();
    std::printf("spun %.0f\n", kSpinMillis);
    SerialLine::PriorityNormal();
    Report("after");
    return 0;
}
