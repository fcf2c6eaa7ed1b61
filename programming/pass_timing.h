#pragma once

// How long the board can have seen DTR on, judged from the line calls themselves, and
// whether a port's line calls are quick enough for the board at all. Widget-free, no port.

#include <vector>

#include "board_reset.h"

// How far short of kResetRiseMillis a port's predicted stretch must stay: the phases
// overshoot and the scheduler adds its share over the thousands of bits of a pass.
inline constexpr double kResetMarginMillis = 0.3;

// Held on this long, DTR lifts RES and the chip leaves programming. A data bit's stretch is
// timed from the start of its DTR-on call to the end of its DTR-off call: a hold-up anywhere
// inside that call may have come before the line moved.
bool LiftsRes(double dtrOnMillis);

// The port's usual time for a call of each line, from the calls a pass times before
// Programming Enable. Each line on its own: an adapter can be slow at the break alone.
struct LineCallTimes {
    double dtr = 0.0;
    double txdBreak = 0.0;
    double rts = 0.0;
};

// The median of one line's timed calls, so that one call held up by the machine does not
// count.
double UsualLineCallMillis(std::vector<double> callMillis);
// The bound a 1 bit reaches on a port with these call times: three clock phases and the
// four calls that fall into them (DTR on, clock up, clock down, DTR off).
double PredictedDtrOnMillis(const LineCallTimes& calls);
// The prediction comes within kResetMarginMillis of the board's rule.
bool PortTooSlow(const LineCallTimes& calls);
// The slowest line call a port whose every call takes as long may take and still carry a
// pass; a DTR and a break call together may take twice as long.
double SlowestLineCallMillis();
// The slower of the two lines a data bit calls.
double SlowerBitCallMillis(const LineCallTimes& calls);
