#pragma once

// Why a port did not open, or stopped working while it was held, in words for the user.

#include <string>
#include <string_view>

namespace SerialLine {

// OwnTerminal: the terminal the program itself runs in (its controlling terminal, or that of
// its standard input, output or error). SessionTerminal: the controlling terminal of another
// session, a login's. NotASerialPort: no terminal device at all.
enum class FailureReason {
    None,
    NotFound,
    InUse,
    NoPermission,
    DeviceGone,
    SystemConsole,
    OwnTerminal,
    SessionTerminal,
    NotASerialPort,
    Other
};

struct PortFailure {
    FailureReason reason = FailureReason::None;
    int systemError = 0;  // errno or GetLastError; 0 when the system named none
    int holder = 0;       // the process that holds the port, or leads the session, when it is known
    // A lock file that holds the port without naming a process that can be read, and what
    // it holds instead, as it can be shown ("nicht lesbar" when it may not be read).
    std::string lockFile = {};
    std::string lockContent = {};
    bool operator==(const PortFailure&) const = default;
};

// One German line naming the COM port, the device it maps to (left out when empty or the
// port's own name) and the reason; empty when there was no failure.
std::string PortFailureText(std::string_view comName, std::string_view device,
                            const PortFailure& failure);

}  // namespace SerialLine
