#pragma once

// How long the board can have seen DTR on, judged from the line calls themselves, and
// whether a port's line calls are quick enough for the board at all. Widget-free, no port.

#include <vector>

#include "board_reset.h"

// The longest times of one byte's 1 bits, each from the start of the call that set DTR: to
// the start of the call that cleared it, and to that call's end.
struct DtrStretch {
    double toOffCallStart = 0.0;
    double toOffCallEnd = 0.0;
};

// How far short of kResetRiseMillis a port's predicted stretch must stay: the phases
// overshoot and the scheduler adds its share over the thousands of bits of a pass.
inline constexpr double kResetMarginMillis = 0.3;

// The longest time the board can have seen DTR on. The stretch begins no earlier than the
// start of the DTR-on call and ends no later than the end of the DTR-off call; that call
// changes the line within the port's usual call time, so what it takes beyond that after the
// change (the thread held up on its way back) lies outside the stretch.
double DtrOnBoundMillis(const DtrStretch& stretch, double usualLineCallMillis);
// Held on this long, DTR lifts RES and the chip leaves programming.
bool LiftsRes(double dtrOnMillis);

// The port's usual time for one line call, from the calls a pass times before Programming
// Enable: their median, so that one call held up by the machine does not count.
double UsualLineCallMillis(std::vector<double> callMillis);
// The bound a 1 bit reaches on a port whose every line call takes lineCallMillis: three
// clock phases and four line calls (DTR on, clock up, clock down, DTR off).
double PredictedDtrOnMillis(double lineCallMillis);
// The prediction comes within kResetMarginMillis of the board's rule.
bool PortTooSlow(double lineCallMillis);
// The slowest line call a port may take and still carry a pass.
double SlowestLineCallMillis();
