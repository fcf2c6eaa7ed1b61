#pragma once

// Whether a terminal device may be taken on Linux, where nothing but convention keeps two
// programs off one port: never the system console, never a device that another process
// has open or holds a UUCP lock file for. A device taken gets its own lock file. A
// pseudo-terminal is held open by its creator (socat, a simulator) as it is meant to be:
// only its lock file counts.

#include <sys/types.h>

#include <string>

#include "port_failure.h"

namespace PortPlatform {

struct DeviceClaim {
    SerialLine::PortFailure refusal;  // no failure: the device may be opened
    std::string lockFile;             // the lock taken, empty when none could be
};

// Checks the device that path names (through links) and takes its lock file when the
// lock folder lets this process write; a device that does not exist passes, so that
// its open fails with the system's own reason.
DeviceClaim ClaimDevice(const std::string& path);
void ReleaseClaim(const DeviceClaim& claim);

// The terminal side of a pseudo-terminal.
bool IsPseudoTerminal(dev_t device);

}  // namespace PortPlatform
