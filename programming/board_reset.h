#pragma once

// The board's reset rule, shared by the write pass, which judges its own timing by it, and
// by the chip that the virtual board and the tests program. DTR drives RES too, through the
// board's third driver into 100 nF: DTR held on this long charges RES past the chip's
// threshold, and the chip leaves programming. A data bit holds DTR on for three clock
// phases, 0.45 ms.
inline constexpr double kResetRiseMillis = 2.0;
