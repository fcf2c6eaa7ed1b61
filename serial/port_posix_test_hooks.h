#pragma once

// Settings of the POSIX back end that only tests change, so that they can show a fault
// on pseudo-terminals in their own folders. No environment variable or file reaches them.

#include <string>

namespace PortPlatform::PosixTestHooks {

inline constexpr char kLockFolder[] = "/var/lock";
inline constexpr char kConsoleList[] = "/sys/class/tty/console/active";

// The folder of the UUCP lock files and the kernel's list of the active consoles.
void SetClaimPlaces(const std::string& lockFolder, const std::string& consoleList);
// Takes a pseudo-terminal for a device that is no pseudo-terminal: one without modem lines,
// refused while another process holds it open.
void SetPseudoTerminalsCountAsPorts(bool countAsPorts);

}  // namespace PortPlatform::PosixTestHooks
