/*
 * Recognizes pseudo-terminals by major number alone and other terminals by the subsystem link that
 * sysfs keeps for each character device.
 */
#include "terminal_device.h"

#include <sys/sysmacros.h>

#include <filesystem>
#include <string>
#include <system_error>

namespace SerialLine {

// Majors 136 to 143.
bool IsPseudoTerminalDevice(dev_t device) {
    constexpr unsigned int kFirstMajor = 136;
    constexpr unsigned int kLastMajor = 143;
    return major(device) >= kFirstMajor && major(device) <= kLastMajor;
}

bool IsTerminalDevice(dev_t device) {
    // Pseudo-terminals have no entry below /sys.
    if (IsPseudoTerminalDevice(device)) return true;
    // Device 4:64 gives /sys/dev/char/4:64/subsystem. Only the last part of the link's target
    // counts; a link that cannot be read means no terminal.
    const std::string entry = "/sys/dev/char/" + std::to_string(major(device)) + ":" +
                              std::to_string(minor(device)) + "/subsystem";
    std::error_code error;
    const std::filesystem::path subsystem = std::filesystem::read_symlink(entry, error);
    return !error && subsystem.filename() == "tty";
}

}  // namespace SerialLine
