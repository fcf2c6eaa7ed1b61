/*
 * Turns the port named on the command line, or else the one in the settings, into a Choice, and
 * opens and describes it. Resolve gives either a choice or a German error and opens nothing; Open
 * acts on the choice, and Describe then words the outcome from the serial line's last failure. A
 * non-empty device path takes precedence over the port number throughout.
 */
#include "port_choice.h"

#include "port_failure.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif
#include "port_settings.h"
#include "serial_line.h"

#ifndef _WIN32
#include <sys/stat.h>

#include "terminal_device.h"
#endif

namespace PortChoice {
namespace {

constexpr int kFirstPort = 1;
constexpr int kLastPort = 9;
#ifdef TM_VIRTUAL_BOARD
constexpr char kVirtualBoardName[] = "virtuelle Platine";
#endif

Resolved Refused(std::string error) {
    Resolved resolved;
    resolved.error = std::move(error);
    return resolved;
}

Resolved Chosen(Choice choice) {
    Resolved resolved;
    resolved.choice = std::move(choice);
    return resolved;
}

// The device name of the port's mode string: "COM3", "COMV".
std::string ComName(int number) {
    // Four characters hold the whole name because the numbers that reach this have one digit.
    return PortSettings::PortModeString(number, "").substr(0, 4);
}

// "COM3", "com3": 3; anything else 0.
int ComNumber(const std::string& text) {
    // The length rules out "COM10" and "COM3:" at once; of the mixed spellings only "Com" is
    // taken, so "cOM3" gives 0.
    if (text.size() != 4) return 0;
    const std::string prefix = text.substr(0, 3);
    if (prefix != "COM" && prefix != "com" && prefix != "Com") return 0;
    const char digit = text[3];
    return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

#ifndef _WIN32
// A first look, for a message that names the path: the port's open checks again.
std::string TerminalDeviceProblem(const std::string& path) {
    // stat follows symbolic links, so a link to a device is judged by the device it points to.
    struct stat status {};
    if (stat(path.c_str(), &status) != 0) return "nicht gefunden";
    if (!S_ISCHR(status.st_mode)) return "kein Gerät, sondern eine Datei oder ein Ordner";
    // st_rdev is the number of the device itself; st_dev would be that of the file system holding
    // its node.
    if (!SerialLine::IsTerminalDevice(status.st_rdev)) return "keine serielle Schnittstelle";
    return {};
}
#endif

}  // namespace

#ifdef TM_VIRTUAL_BOARD
Choice VirtualBoardChoice() {
    return {PortSettings::kVirtualBoardPortNumber, kVirtualBoardName, {}};
}
#endif

Resolved Resolve(const std::optional<std::string>& portOption) {
    if (!portOption) {
#ifdef TM_VIRTUAL_BOARD
        PortSettings::ReadSettings(PortSettings::VirtualBoardBuilt::Yes);
#else
        PortSettings::ReadSettings(PortSettings::VirtualBoardBuilt::No);
#endif
        const int number = PortSettings::PortNumber;
#ifdef TM_VIRTUAL_BOARD
        // Has to come before the range check, which would refuse the virtual board's number 10.
        if (number == PortSettings::kVirtualBoardPortNumber) return Chosen(VirtualBoardChoice());
#endif
        if (number < kFirstPort || number > kLastPort) {
            return Refused(std::string(PortSettings::kSettingsFileName) + " wählt keinen Port.");
        }
        return Chosen({number, ComName(number), {}});
    }
    const std::string& text = *portOption;
    // 0 means the text is no COM name, and it falls through to the other forms.
    if (const int number = ComNumber(text); number != 0)
        return Chosen({number, ComName(number), {}});
#ifdef TM_VIRTUAL_BOARD
    if (text == "virtual") return Chosen(VirtualBoardChoice());
#endif
#ifndef _WIN32
    if (text.starts_with('/')) {
        const std::string problem = TerminalDeviceProblem(text);
        if (!problem.empty()) return Refused(text + ": " + problem + ".");
        // The number only fills the field here, since the path decides in Open and Device. It must
        // not be the virtual board's number, or Open would install the board.
        return Chosen({kFirstPort, text, text});
    }
    return Refused("Unbekannter Port " + text +
                   ": COM1 bis COM9 oder ein Gerätepfad wie /dev/ttyUSB0.");
#else
    return Refused("Unbekannter Port " + text + ": COM1 bis COM9.");
#endif
}

bool Open(const Choice& choice) {
#ifdef TM_VIRTUAL_BOARD
    // The board is installed first, so that it is there when the port is opened just below.
    if (choice.portNumber == PortSettings::kVirtualBoardPortNumber) VirtualBoard::Install();
#endif
    // A port that opens but refuses its first line calls cannot carry a pass either.
    const int opened = choice.devicePath.empty() ? PortSettings::OpenSelectedPort(choice.portNumber)
                                                 : PortSettings::OpenDevice(choice.devicePath);
    return opened == 1 && SerialLine::PortUsable() == 1;
}

std::string Device(const Choice& choice) {
    return choice.devicePath.empty() ? SerialLine::PortDevice(ComName(choice.portNumber))
                                     : choice.devicePath;
}

std::string Describe(const Choice& choice) {
    // A device path is its own device.
    const std::string device = choice.devicePath.empty()
                                   ? SerialLine::PortDevice(ComName(choice.portNumber))
                                   : std::string();
    // Reads the last failure, whichever call caused it, so this belongs right after the Open it is
    // to report on. For a device path the device is passed empty, as the name already says it.
    const std::string failure =
        SerialLine::PortFailureText(choice.name, device, SerialLine::LastFailure());
    if (!failure.empty()) return failure;
    // The device is added only when it says more than the name: "COM3 (/dev/ttyUSB0): frei", but
    // "COM3: frei" when both are the same.
    return device.empty() || device == choice.name ? choice.name + ": frei"
                                                   : choice.name + " (" + device + "): frei";
}

}  // namespace PortChoice
