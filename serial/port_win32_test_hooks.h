#pragma once

// What only the tests of the Win32 back end read: the system's handle of an open port, so
// that they can ask the driver what a call applied.

#include <windows.h>

#include "port_platform.h"

namespace PortPlatform::Win32TestHooks {

// The handle of a device that the native platform opened.
HANDLE HandleOf(const Device& device);

}  // namespace PortPlatform::Win32TestHooks
