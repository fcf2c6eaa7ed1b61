#pragma once

// What the system granted the thread that runs a programming pass, for the pass to report.

namespace SerialLine {

struct PassPriority {
    enum class Kind {
        Normal,         // nothing was granted: the thread stays at its nice value
        Nice,           // a lower nice value within the normal class
        RoundRobin,     // the real-time class SCHED_RR, with short rests between bits
        HighClass,      // Windows: the real-time class was lowered to the high class
        RealtimeClass,  // Windows: the real-time priority class
    };
    // Who granted it: the user's own rights (root, or the limits an administrator set) or
    // RealtimeKit on the system bus.
    enum class Grant { None, Rights, RealtimeKit };

    Kind kind = Kind::Normal;
    int level = 0;  // the nice value, or the SCHED_RR priority
    Grant grant = Grant::None;

    bool operator==(const PassPriority&) const = default;
};

}  // namespace SerialLine
