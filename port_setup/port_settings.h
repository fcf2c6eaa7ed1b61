#pragma once

// The selected serial port, the steps that open it, and the one-line settings file
// "Kobrel.ini" in the working directory that carries the choice from one run to the next.

#include <cstdint>
#include <string>
#include <string_view>

namespace PortSettings {

inline constexpr char kSettingsFileName[] = "Kobrel.ini";
inline constexpr std::int32_t kPortNumberBeforeSettings = 3;
inline constexpr std::string_view kSelectedPortBaudRate = "9600";
inline constexpr std::uint32_t kSelectedPortTimeoutConstantMs = 300;

// 1 to 9 stand for COM1 to COM9, 10 for the virtual board, 0 for no port.
extern std::int32_t PortNumber;

inline constexpr std::int32_t kVirtualBoardPortNumber = 10;
// The fourth letter of its device name "COMV" and of its settings line: a reader that
// takes that byte for a digit finds no port there.
inline constexpr char kVirtualBoardPortLetter = 'V';

enum class SettingsFileResult {
    Done,
    NotOpened,         // missing, no file, or not creatable: passed over without a message
    InputOutputError,  // reading, writing or closing failed after the file was opened
};

// Whether the program was built with the virtual board.
enum class VirtualBoardBuilt { No, Yes };

// Sets PortNumber from the fourth byte of the file's first line (a digit, or the virtual
// board's letter where the board is built; without it the letter is no port, as a reader
// that knows nothing of the board takes it); it stays 3 when the file cannot be opened or
// reading it fails.
SettingsFileResult ReadSettings(VirtualBoardBuilt virtualBoard);
// Writes the six bytes "COM", portNumber as one digit (the virtual board as its letter),
// CR, LF, into a new file that then takes the settings file's place: a link of the name is
// replaced, never written through, and a failed write leaves the old file (or none). A name
// taken by a folder, a pipe or a device, and a file the user may not write, are left as they
// are.
SettingsFileResult WriteSettings(std::int32_t portNumber);

// "COM3" for port 3, "COMV" for the virtual board: the settings line's start and the device
// name of the mode strings.
std::string PortName(std::int32_t portNumber);
// "COM3:9600,N,8,1" for port 3 and the rate "9600", "COMV:9600,N,8,1" for the virtual
// board; the rate text is taken as it stands.
std::string PortModeString(std::int32_t portNumber, std::string_view baudRate);

// Closes the port held, opens port portNumber at 9600 baud when it names one, then sets the
// time-out constant, RTS off and DTR on whatever the open gave. 1 when the port opened.
int OpenSelectedPort(std::int32_t portNumber);
// The same steps for the device that deviceName names ("COM3", a device path).
int OpenDevice(std::string_view deviceName);
// Whether portNumber names a port; 0 and other numbers select none.
bool PortSelected(std::int32_t portNumber);

}  // namespace PortSettings
