#pragma once

// The operating system's own serial ports and clock: POSIX or Win32, whichever the build is for.

#include "port_platform.h"

namespace PortPlatform {

Platform& Native();

}  // namespace PortPlatform
