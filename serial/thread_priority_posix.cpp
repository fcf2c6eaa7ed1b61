#include "thread_priority_posix.h"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "realtime_kit.h"

namespace ThreadPriority {
namespace {

using Kind = SerialLine::PassPriority::Kind;
using Grant = SerialLine::PassPriority::Grant;

constexpr int kHighestNice = -20;
// RLIMIT_NICE allows nice values down to 20 - the limit.
constexpr int kNiceLimitBase = 20;

struct Scheduling {
    int policy;
    sched_param parameters;
    int nice;
};
std::optional<Scheduling> beforeRaise;

// On Linux the nice value belongs to the thread named.
id_t ThisThread() {
    return static_cast<id_t>(gettid());
}

int Nice() {
    return getpriority(PRIO_PROCESS, ThisThread());
}

// Threads the pass might start later do not inherit the real-time class.
bool TakeRoundRobin(int priority) {
    sched_param parameters{};
    parameters.sched_priority = priority;
    return sched_setscheduler(0, SCHED_RR | SCHED_RESET_ON_FORK, &parameters) == 0;
}

std::optional<int> RoundRobinByRights() {
    if (TakeRoundRobin(kRoundRobinPriority)) return kRoundRobinPriority;
    rlimit limit{};
    if (getrlimit(RLIMIT_RTPRIO, &limit) != 0 || limit.rlim_cur < 1) return std::nullopt;
    const int priority = static_cast<int>(std::min<rlim_t>(limit.rlim_cur, kRoundRobinPriority));
    if (TakeRoundRobin(priority)) return priority;
    return std::nullopt;
}

// RealtimeKit grants the real-time class only to a process that a runaway thread of it cannot
// hold for longer than its limit: the hard RLIMIT_RTTIME must be at most that. Lowered for
// good: the process cannot raise it again.
bool LimitRealtimeRunTime(long long maxMicros) {
    rlimit limit{};
    if (getrlimit(RLIMIT_RTTIME, &limit) != 0) return false;
    const auto most = static_cast<rlim_t>(maxMicros);
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max <= most) return true;
    limit.rlim_max = most;
    limit.rlim_cur = std::min(limit.rlim_cur, most);
    return setrlimit(RLIMIT_RTTIME, &limit) == 0;
}

// The lowest nice value the user's rights allow: -20 for root, else what RLIMIT_NICE allows.
int LowestNiceByRights() {
    if (setpriority(PRIO_PROCESS, ThisThread(), kHighestNice) == 0) return kHighestNice;
    rlimit limit{};
    if (getrlimit(RLIMIT_NICE, &limit) != 0) return kNiceLimitBase;
    return kNiceLimitBase - static_cast<int>(std::min<rlim_t>(limit.rlim_cur, 2 * kNiceLimitBase));
}

}  // namespace

SerialLine::PassPriority Raise() {
    if (!beforeRaise) {
        Scheduling before{};
        before.policy = sched_getscheduler(0);
        sched_getparam(0, &before.parameters);
        before.nice = Nice();
        beforeRaise = before;
    }
    if (const std::optional<int> priority = RoundRobinByRights())
        return {Kind::RoundRobin, *priority, Grant::Rights};

    std::optional<RealtimeKit::Session> kit = RealtimeKit::Session::Open();
    if (kit && kit->limits().maxRealtimePriority >= 1 &&
        LimitRealtimeRunTime(kit->limits().rtTimeUSecMax)) {
        const int priority = std::min(kRoundRobinPriority, kit->limits().maxRealtimePriority);
        if (kit->MakeThreadRealtime(gettid(), priority))
            return {Kind::RoundRobin, priority, Grant::RealtimeKit};
    }

    const int current = Nice();
    const int byRights = LowestNiceByRights();
    if (byRights < current && (!kit || byRights <= kit->limits().minNiceLevel) &&
        setpriority(PRIO_PROCESS, ThisThread(), byRights) == 0)
        return {Kind::Nice, byRights, Grant::Rights};
    if (kit && kit->limits().minNiceLevel < current &&
        kit->MakeThreadHighPriority(gettid(), kit->limits().minNiceLevel))
        return {Kind::Nice, Nice(), Grant::RealtimeKit};
    if (byRights < current && setpriority(PRIO_PROCESS, ThisThread(), byRights) == 0)
        return {Kind::Nice, byRights, Grant::Rights};
    return {Kind::Normal, Nice(), Grant::None};
}

SerialLine::PassPriority Restore() {
    if (beforeRaise) {
        // Only a privileged thread may clear the reset-on-fork flag that the raise set.
        if (sched_setscheduler(0, beforeRaise->policy, &beforeRaise->parameters) != 0)
            sched_setscheduler(0, beforeRaise->policy | SCHED_RESET_ON_FORK,
                               &beforeRaise->parameters);
        setpriority(PRIO_PROCESS, ThisThread(), beforeRaise->nice);
        beforeRaise.reset();
    }
    return {Kind::Normal, Nice(), Grant::None};
}

}  // namespace ThreadPriority
