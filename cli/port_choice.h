#pragma once

// Which port a command uses, and opening it the way the window opens its selected port.

#include <optional>
#include <string>

namespace PortChoice {

struct Choice {
    int portNumber = 0;      // 1 to 9, 10 for the virtual board; 0: none
    std::string name;        // for messages: "COM3", or the device path given
    std::string devicePath;  // a device path given on the command line; empty for COMn
};

struct Resolved {
    std::optional<Choice> choice;
    std::string error;  // German: why the text names no port
};

// The --port text, or, without one, the port in the settings file of the working folder,
// read as the window reads it. Never writes the settings file.
Resolved Resolve(const std::optional<std::string>& portOption);

#ifdef TM_VIRTUAL_BOARD
// The virtual board, "--port virtual": the board's device "COMV".
Choice VirtualBoardChoice();
#endif

// Opens the chosen port as the window's port selection does (9600 baud, the time-out, RTS
// off, DTR on). True when it opened and took those line calls.
bool Open(const Choice& choice);

// The device the choice reaches: the path given, else the device its COM name maps to.
std::string Device(const Choice& choice);

// One German line: the port, the device it reaches, and why it failed, from the serial
// line's last failure; "frei" in place of a reason when there was none.
std::string Describe(const Choice& choice);

}  // namespace PortChoice
