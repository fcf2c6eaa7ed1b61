#include "port_settings.h"

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <system_error>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "new_file.h"
#include "serial_line.h"

#ifndef _WIN32
#include "existing_file.h"
#endif

namespace PortSettings {

std::int32_t PortNumber = kPortNumberBeforeSettings;

namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kEndOfFileMark = 0x1A;
constexpr std::size_t kPortDigitOffset = 3;

std::int32_t PortNumberOf(char character, VirtualBoardBuilt virtualBoard) {
    if (character == kVirtualBoardPortLetter)
        return virtualBoard == VirtualBoardBuilt::Yes ? kVirtualBoardPortNumber : 0;
    return character >= '0' && character <= '9' ? character - '0' : 0;
}

#ifdef _WIN32
std::FILE* OpenSettingsFile() {
    std::error_code statusError;
    if (!std::filesystem::is_regular_file(std::filesystem::status(kSettingsFileName, statusError)))
        return nullptr;
    return std::fopen(kSettingsFileName, "rb");
}
#else
// A folder is no settings file, and opening a pipe or a device could hold the start or the
// close until something on the other side moves: only a regular file is opened, and the
// object looked at is the one read.
std::FILE* OpenSettingsFile() {
    const ExistingFile::Opened opened = ExistingFile::OpenRegular(kSettingsFileName);
    if (opened.descriptor < 0) return nullptr;
    std::FILE* file = fdopen(opened.descriptor, "rb");
    if (file == nullptr) close(opened.descriptor);
    return file;
}
#endif

constexpr std::int32_t kFirstPort = 1;
// Where the program has no virtual board in front of its ports, its device opens nothing.
constexpr std::int32_t kLastPort = kVirtualBoardPortNumber;

#ifdef _WIN32
bool MayWrite(const char* name) {
    return _access(name, 2) == 0;
}
#else
bool MayWrite(const char* name) {
    return access(name, W_OK) == 0;
}
#endif

}  // namespace

SettingsFileResult ReadSettings(VirtualBoardBuilt virtualBoard) {
    PortNumber = kPortNumberBeforeSettings;
    std::FILE* file = OpenSettingsFile();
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

    PortNumber = lineStart.size() > kPortDigitOffset
                     ? PortNumberOf(lineStart[kPortDigitOffset], virtualBoard)
                     : 0;
    return SettingsFileResult::Done;
}

SettingsFileResult WriteSettings(std::int32_t portNumber) {
    namespace fs = std::filesystem;
    std::error_code statusError;
    const fs::file_status existing = fs::symlink_status(kSettingsFileName, statusError);
    const bool replacesRegularFile = fs::is_regular_file(existing);
    if (fs::exists(existing) && !replacesRegularFile && !fs::is_symlink(existing)) {
        return SettingsFileResult::NotOpened;
    }
    // A file the user may not write is kept, as an open for writing would have kept it.
    if (replacesRegularFile && !MayWrite(kSettingsFileName)) return SettingsFileResult::NotOpened;

    constexpr int kNewFilePermissions = 0666;
    // The line goes into a new file that is renamed over the old one once it is whole: a
    // failed write keeps the old file (or none), and a link is replaced, not written through.
    int error = 0;
    const std::optional<NewFile::Created> file =
        NewFile::CreateBeside(kSettingsFileName, kNewFilePermissions, error);
    if (!file) return SettingsFileResult::NotOpened;
    std::error_code ignored;
    if (replacesRegularFile) fs::permissions(file->path, existing.permissions(), ignored);
    if (NewFile::Write(file->descriptor, PortName(portNumber) + "\r\n") != 0) {
        NewFile::Discard(*file);
        return SettingsFileResult::InputOutputError;
    }
    // A folder, a pipe or a device put at the name meanwhile stays there.
    if (NewFile::PutInPlace(*file, kSettingsFileName) != 0) return SettingsFileResult::NotOpened;
    return SettingsFileResult::Done;
}

std::string PortName(std::int32_t portNumber) {
    if (portNumber == kVirtualBoardPortNumber) return std::string("COM") + kVirtualBoardPortLetter;
    return "COM" + std::to_string(portNumber);
}

namespace {

std::string ModeString(std::string_view deviceName, std::string_view baudRate) {
    std::string mode(deviceName);
    mode += ":";
    mode += baudRate;
    mode += ",N,8,1";
    return mode;
}

// Without a port these have no effect; their outcomes are not examined.
void SetSelectedPortLines() {
    SerialLine::PortSetTimeouts(kSelectedPortTimeoutConstantMs);
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
}

}  // namespace

std::string PortModeString(std::int32_t portNumber, std::string_view baudRate) {
    return ModeString(PortName(portNumber), baudRate);
}

bool PortSelected(std::int32_t portNumber) {
    return portNumber >= kFirstPort && portNumber <= kLastPort;
}

int OpenSelectedPort(std::int32_t portNumber) {
    if (PortSelected(portNumber)) return OpenDevice(PortName(portNumber));
    SerialLine::PortClose();
    SetSelectedPortLines();
    return 0;
}

int OpenDevice(std::string_view deviceName) {
    SerialLine::PortClose();
    const int opened = SerialLine::PortOpen(ModeString(deviceName, kSelectedPortBaudRate));
    SetSelectedPortLines();
    return opened;
}

}  // namespace PortSettings
