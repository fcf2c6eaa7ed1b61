#pragma once

// Whether the line module's clock keeps pace with the system's steady clock: each of two
// ClockMillis readings is bracketed by steady-clock readings, so the interval between
// them must lie between the inner and the outer steady interval, give or take tolerance.

#include <gtest/gtest.h>

#include <chrono>

#include "serial_line.h"

namespace SteadyClockCheck {

inline void ExpectClockMillisFollowsTheSteadyClock(double toleranceMs) {
    using Clock = std::chrono::steady_clock;
    using Millis = std::chrono::duration<double, std::milli>;
    constexpr Millis kSpan{30.0};
    const Clock::time_point startBefore = Clock::now();
    SerialLine::ClockStart();
    const Clock::time_point firstBefore = Clock::now();
    const double first = SerialLine::ClockMillis();
    const Clock::time_point firstAfter = Clock::now();
    // Spins on the other clock: a sleep could not tell a slow clock from a late wake-up.
    while (Clock::now() - firstAfter < kSpan) {
    }
    const Clock::time_point secondBefore = Clock::now();
    const double second = SerialLine::ClockMillis();
    const Clock::time_point secondAfter = Clock::now();

    const double inner = Millis(secondBefore - firstAfter).count();
    const double outer = Millis(secondAfter - firstBefore).count();
    EXPECT_GE(second - first, inner - toleranceMs);
    EXPECT_LE(second - first, outer + toleranceMs);
    EXPECT_GE(first, 0.0);
    EXPECT_LE(first, Millis(firstAfter - startBefore).count() + toleranceMs)
        << "counted from ClockStart";
}

}  // namespace SteadyClockCheck
