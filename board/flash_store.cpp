/*
 * Keeps the chip's flash image on disk as raw bytes, with no header or checksum. Load and Store
 * both ask FilePath for the location on each call and hold no state between calls. Load accepts
 * the file only when it can fill a whole image. Failures are returned as a text that Problem
 * builds with the path in front, so a caller can show it as it is.
 */
#include "flash_store.h"

#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdlib>
#include <string_view>
#include <system_error>

#include "existing_file.h"
#include "new_file.h"
#include "program_name.h"

namespace FlashStore {

namespace {

constexpr char kFileName[] = "virtual-board-flash.bin";
constexpr int kFilePermissions = 0644;

std::string Problem(const std::filesystem::path& path, std::string_view what) {
    return path.string() + ": " + std::string(what);
}

}  // namespace

std::filesystem::path FilePath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path folder;
    // A variable that is set but empty counts as unset; otherwise the path would become relative
    // to the working directory.
    if (dataHome != nullptr && *dataHome != '\0') {
        folder = dataHome;
    } else {
#ifdef _WIN32
        const char* local = std::getenv("LOCALAPPDATA");
        folder = local != nullptr ? local : ".";
#else
        // Without HOME the path starts at the working directory, so there is still a path to try.
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
#endif
    }
    return folder / ProgramName::kFolder / kFileName;
}

std::optional<IspChip::Flash> Load(std::string& problem, bool& missing) {
    const std::filesystem::path path = FilePath();
    missing = false;
    // Looked at before it is opened: a pipe at the file's name would hold the start until
    // someone writes.
    const ExistingFile::Opened opened = ExistingFile::OpenRegular(path);
    if (opened.error != 0) {
        // ENOENT also arises when the folder itself does not exist yet, so a first start needs no
        // folder.
        missing = opened.error == ENOENT;
        problem =
            Problem(path, missing ? "kein gespeicherter Flash" : NewFile::ErrorText(opened.error));
        return std::nullopt;
    }
    // No error but no descriptor either: the path exists and is not a regular file, so the status
    // tells a folder from anything else.
    if (opened.descriptor < 0) {
        problem = Problem(
            path, S_ISDIR(opened.status.st_mode) ? NewFile::ErrorText(EISDIR) : "ist keine Datei");
        return std::nullopt;
    }
    IspChip::Flash flash{};
    std::size_t got = 0;
    int error = 0;
    // One read may deliver fewer bytes than asked for, so the loop goes on from got. An
    // interrupted read is repeated; a count of 0 is the end of the file and leaves got short for
    // the size check below.
    while (got < flash.size()) {
        const ssize_t count =
            read(opened.descriptor, flash.data() + got, static_cast<unsigned>(flash.size() - got));
        if (count < 0 && errno == EINTR) continue;
        if (count < 0) error = errno;
        if (count <= 0) break;
        got += static_cast<std::size_t>(count);
    }
    close(opened.descriptor);
    if (error != 0) {
        problem = Problem(path, NewFile::ErrorText(error));
        return std::nullopt;
    }
    if (got != flash.size()) {
        problem = Problem(
            path, "ist kürzer als die " + std::to_string(flash.size()) + " Bytes des Chips");
        return std::nullopt;
    }
    return flash;
}

bool Store(const IspChip::Flash& flash, std::string& problem) {
    const std::filesystem::path path = FilePath();
    std::error_code folderError;
    std::filesystem::create_directories(path.parent_path(), folderError);
    if (folderError) {
        problem = Problem(path.parent_path(), NewFile::ErrorText(folderError.value()));
        return false;
    }
    // The view carries its length, so zero bytes in the flash do not cut the data short.
    const int error = NewFile::Replace(
        path, std::string_view(reinterpret_cast<const char*>(flash.data()), flash.size()),
        kFilePermissions);
    if (error == 0) return true;
    problem = Problem(path, NewFile::ErrorText(error));
    return false;
}

}  // namespace FlashStore
