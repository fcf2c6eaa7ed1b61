#pragma once

// Whether a terminal device may be taken on Linux, where nothing but convention keeps two
// programs off one port: never anything but a terminal device, never the system console,
// the program's own terminal or another login's, never a device that another process has
// open or holds a UUCP lock file for. A device taken gets its own lock file. A
// pseudo-terminal is held open by its creator (socat, a simulator) as it is meant to be:
// only its lock file counts.

#include <sys/types.h>

#include <string>

#include "port_failure.h"

namespace PortPlatform {

struct DeviceClaim {
    SerialLine::PortFailure refusal;  // no failure: the device may be opened
    std::string lockFile;             // the lock taken, empty when none could be
    dev_t device = 0;                 // the device checked
};

// Checks the device that object stands for (path opened with O_PATH, which reaches the
// device without its driver seeing an open) and takes its lock file when the lock folder
// lets this process write.
DeviceClaim ClaimDevice(int object, const std::string& path);
void ReleaseClaim(const DeviceClaim& claim);

// The terminal side of a pseudo-terminal.
bool IsPseudoTerminal(dev_t device);

}  // namespace PortPlatform
