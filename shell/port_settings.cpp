#include "port_settings.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <random>
#include <string>
#include <system_error>
#include <utility>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include "serial_line.h"

namespace PortSettings {

std::int32_t PortNumber = kPortNumberBeforeSettings;

namespace {

constexpr int kCarriageReturn = 0x0D;
constexpr int kEndOfFileMark = 0x1A;
constexpr std::size_t kPortDigitOffset = 3;

std::int32_t PortNumberOf(char character) {
    if (character == kVirtualBoardPortLetter) return kVirtualBoardPortNumber;
    return character >= '0' && character <= '9' ? character - '0' : 0;
}

// A folder is no settings file, and opening a pipe or a device could hold the start or the
// close until something on the other side moves.
std::filesystem::file_status SettingsFileStatus() {
    std::error_code statusError;
    return std::filesystem::status(kSettingsFileName, statusError);
}

constexpr std::int32_t kFirstPort = 1;
// Where no virtual board registered itself, its device opens nothing.
constexpr std::int32_t kLastPort = kVirtualBoardPortNumber;

// The settings line is written into a new file beside the old one and renamed over it once
// it is whole: a failed write keeps the old file (or none), and a link is replaced instead of
// written through.
struct NewFile {
    std::string name;
    int descriptor;
};

#ifdef _WIN32
constexpr int kNewFileFlags = _O_WRONLY | _O_CREAT | _O_EXCL | _O_BINARY;
constexpr int kNewFileMode = _S_IREAD | _S_IWRITE;
bool MayWrite(const char* name) {
    return _access(name, 2) == 0;
}
int OpenNewFile(const std::string& name) {
    return _open(name.c_str(), kNewFileFlags, kNewFileMode);
}
bool FlushToDisk(int descriptor) {
    return _commit(descriptor) == 0;
}
bool CloseFile(int descriptor) {
    return _close(descriptor) == 0;
}
int WriteSome(int descriptor, const char* bytes, std::size_t count) {
    return _write(descriptor, bytes, static_cast<unsigned>(count));
}
#else
constexpr int kNewFileFlags = O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC;
constexpr mode_t kNewFileMode = 0666;
bool MayWrite(const char* name) {
    return access(name, W_OK) == 0;
}
int OpenNewFile(const std::string& name) {
    return open(name.c_str(), kNewFileFlags, kNewFileMode);
}
bool FlushToDisk(int descriptor) {
    return fsync(descriptor) == 0;
}
bool CloseFile(int descriptor) {
    return close(descriptor) == 0;
}
ssize_t WriteSome(int descriptor, const char* bytes, std::size_t count) {
    return write(descriptor, bytes, count);
}
#endif

bool WriteWhole(int descriptor, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        const auto count = WriteSome(descriptor, bytes.data() + done, bytes.size() - done);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return false;
        done += static_cast<std::size_t>(count);
    }
    return true;
}

// A name of its own in the same folder, so that the rename stays on one file system.
std::optional<NewFile> CreateNewFileBeside(const char* name) {
    constexpr int kAttempts = 16;
    std::random_device random;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        char suffix[16];
        std::snprintf(suffix, sizeof suffix, ".%08x.new", static_cast<unsigned>(random()));
        std::string newName = std::string(name) + suffix;
        const int descriptor = OpenNewFile(newName);
        if (descriptor >= 0) return NewFile{std::move(newName), descriptor};
        if (errno != EEXIST) return std::nullopt;
    }
    return std::nullopt;
}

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

    PortNumber =
        lineStart.size() > kPortDigitOffset ? PortNumberOf(lineStart[kPortDigitOffset]) : 0;
    return SettingsFileResult::Done;
}

SettingsFileResult WriteSettings() {
    namespace fs = std::filesystem;
    std::error_code statusError;
    const fs::file_status existing = fs::symlink_status(kSettingsFileName, statusError);
    const bool replacesRegularFile = fs::is_regular_file(existing);
    if (fs::exists(existing) && !replacesRegularFile && !fs::is_symlink(existing)) {
        return SettingsFileResult::NotOpened;
    }
    // A file the user may not write is kept, as an open for writing would have kept it.
    if (replacesRegularFile && !MayWrite(kSettingsFileName)) return SettingsFileResult::NotOpened;

    const std::optional<NewFile> file = CreateNewFileBeside(kSettingsFileName);
    if (!file) return SettingsFileResult::NotOpened;
    if (replacesRegularFile) {
        std::error_code ignored;
        fs::permissions(file->name, existing.permissions(), ignored);
    }
    const std::string line = PortName(PortNumber) + "\r\n";
    const bool written = WriteWhole(file->descriptor, line);
    const bool flushed = written && FlushToDisk(file->descriptor);
    const bool closed = CloseFile(file->descriptor);
    std::error_code ignored;
    if (!written || !flushed || !closed) {
        fs::remove(file->name, ignored);
        return SettingsFileResult::InputOutputError;
    }
    std::error_code renameError;
    fs::rename(file->name, kSettingsFileName, renameError);
    if (renameError) {
        fs::remove(file->name, ignored);
        return SettingsFileResult::NotOpened;
    }
    return SettingsFileResult::Done;
}

std::string PortName(std::int32_t portNumber) {
    if (portNumber == kVirtualBoardPortNumber) return std::string("COM") + kVirtualBoardPortLetter;
    return "COM" + std::to_string(portNumber);
}

std::string PortModeString(std::int32_t portNumber, std::string_view baudRate) {
    std::string mode = PortName(portNumber) + ":";
    mode += baudRate;
    mode += ",N,8,1";
    return mode;
}

bool PortSelected() {
    return PortNumber >= kFirstPort && PortNumber <= kLastPort;
}

int OpenSelectedPort() {
    SerialLine::PortClose();
    int opened = 0;
    if (PortSelected()) {
        opened = SerialLine::PortOpen(PortModeString(PortNumber, kSelectedPortBaudRate));
    }
    // Without a port these have no effect; their outcomes are not examined.
    SerialLine::PortSetTimeouts(kSelectedPortTimeoutConstantMs);
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    return opened;
}

}  // namespace PortSettings
