#pragma once

// The options of the window program, for its German --help and its manual page.

#include "usage.h"

namespace WindowUsage {

inline constexpr int kUsageStatus = 2;  // the command line is wrong, as for tworra-mellik-cli
inline constexpr int kGdbPortTakenStatus = 6;  // --gdb names a port that cannot be had

Usage::Page UsagePage();

}  // namespace WindowUsage
