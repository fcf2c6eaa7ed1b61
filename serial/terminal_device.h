#pragma once

// Whether a device is a terminal device, the only kind that can be a port: a serial line
// or a pseudo-terminal. Opening another character device has effects of its own (a
// watchdog starts counting), and a port's line calls mean nothing to it. POSIX.

#include <sys/types.h>

namespace SerialLine {

bool IsTerminalDevice(dev_t device);

// The terminal side of a Unix 98 pseudo-terminal.
bool IsPseudoTerminalDevice(dev_t device);

}  // namespace SerialLine
