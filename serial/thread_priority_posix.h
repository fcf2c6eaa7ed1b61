#pragma once

// The calling thread raised as far as the system lets a program of this user raise it, and
// brought back. Linux.

#include "pass_priority.h"

namespace ThreadPriority {

// The SCHED_RR priority taken where the real-time class is granted: above every normal
// thread, below the audio threads that RealtimeKit raises to its highest.
inline constexpr int kRoundRobinPriority = 10;

// In this order: the real-time class by the user's rights (root, RLIMIT_RTPRIO), then by
// RealtimeKit; else the lowest nice value that the rights or RealtimeKit allow; else none.
SerialLine::PassPriority Raise();
// What the thread had before the first Raise since the last Restore.
SerialLine::PassPriority Restore();

}  // namespace ThreadPriority
