#include "port_settings.h"

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "serial_line.h"

namespace PortSettings {

std::int32_t PortNumber = kPortNumberBeforeSettings;

namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kEndOfFileMark = 0x1A;
constexpr std::size_t kPortDigitOffset = 3;

std::int32_t DigitValue(char character) {
    return character >= '0' && character <= '9' ? character - '0' : 0;
}

// A folder is no settings file, and opening a pipe or a device could hold the start or the
// close until something on the other side moves.
std::filesystem::file_status SettingsFileStatus() {
    std::error_code statusError;
    return std::filesystem::status(kSettingsFileName, statusError);
}

constexpr std::int32_t kFirstPort = 1;
constexpr std::int32_t kLastPort = 9;

}  // namespace

void Reset() {
    PortNumber = kPortNumberBeforeSettings;
}

SettingsFileResult ReadSettings() {
    PortNumber = kPortNumberBeforeSettings;
    if (!std::filesystem::is_regular_file(SettingsFileStatus())) {
        return SettingsFileResult::NotOpened;
    }
    std::FILE* file = std::fopen(kSettingsFileName, "rb");
    if (file == nullptr) return SettingsFileResult::NotOpened;

    // Only the fourth byte of the first line counts, so reading stops there.
    std::string lineStart;
    while (lineStart.size() <= kPortDigitOffset) {
        const int byte = std::fgetc(file);
        if (byte == EOF || byte == kCarriageReturn || byte == kEndOfFileMark) break;
        lineStart.push_back(static_cast<char>(byte));
    }
    const bool readFailed = std::ferror(file) != 0;
    const bool closeFailed = std::fclose(file) != 0;
    if (readFailed || closeFailed) return SettingsFileResult::InputOutputError;

    PortNumber = lineStart.size() > kPortDigitOffset ? DigitValue(lineStart[kPortDigitOffset]) : 0;
    return SettingsFileResult::Done;
}

SettingsFileResult WriteSettings() {
    const std::filesystem::file_status status = SettingsFileStatus();
    if (std::filesystem::exists(status) && !std::filesystem::is_regular_file(status)) {
        return SettingsFileResult::NotOpened;
    }
    // Binary, so that the line ends in CR LF on every system.
    std::FILE* file = std::fopen(kSettingsFileName, "wb");
    if (file == nullptr) return SettingsFileResult::NotOpened;
    const std::string line = "COM" + std::to_string(PortNumber) + "\r\n";
    const bool writeFailed = std::fwrite(line.data(), 1, line.size(), file) != line.size();
    const bool closeFailed = std::fclose(file) != 0;
    return writeFailed || closeFailed ? SettingsFileResult::InputOutputError
                                      : SettingsFileResult::Done;
}

std::string PortModeString(std::int32_t portNumber, std::string_view baudRate) {
    std::string mode = "COM" + std::to_string(portNumber) + ":";
    mode += baudRate;
    mode += ",N,8,1";
    return mode;
}

int OpenSelectedPort() {
    SerialLine::PortClose();
    int opened = 0;
    if (PortNumber >= kFirstPort && PortNumber <= kLastPort) {
        opened = SerialLine::PortOpen(PortModeString(PortNumber, kSelectedPortBaudRate));
    }
    // Without a port these have no effect; their outcomes are not examined.
    SerialLine::PortSetTimeouts(kSelectedPortTimeoutConstantMs);
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    return opened;
}

}  // namespace PortSettings
