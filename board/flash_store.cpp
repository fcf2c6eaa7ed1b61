#include "flash_store.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace FlashStore {

namespace {

constexpr char kFolderName[] = "tworra-mellik";
constexpr char kFileName[] = "virtual-board-flash.bin";

}  // namespace

std::filesystem::path FilePath() {
    const char* dataHome = std::getenv("XDG_DATA_HOME");
    std::filesystem::path folder;
    if (dataHome != nullptr && *dataHome != '\0') {
        folder = dataHome;
    } else {
        const char* home = std::getenv("HOME");
        folder = std::filesystem::path(home != nullptr ? home : ".") / ".local" / "share";
    }
    return folder / kFolderName / kFileName;
}

std::optional<IspChip::Flash> Load(std::string& problem) {
    const std::filesystem::path path = FilePath();
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        problem = "no stored flash at " + path.string();
        return std::nullopt;
    }
    IspChip::Flash flash{};
    file.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    if (file.gcount() != static_cast<std::streamsize>(flash.size())) {
        problem = "stored flash " + path.string() + " is shorter than the chip's " +
                  std::to_string(flash.size()) + " bytes or unreadable";
        return std::nullopt;
    }
    return flash;
}

bool Store(const IspChip::Flash& flash, std::string& problem) {
    const std::filesystem::path path = FilePath();
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    std::filesystem::path fresh = path;
    fresh += ".new";
    {
        std::ofstream file(fresh, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(flash.data()),
                   static_cast<std::streamsize>(flash.size()));
        file.close();
        if (!file) {
            problem = "cannot write " + fresh.string();
            std::filesystem::remove(fresh, error);
            return false;
        }
    }
    std::filesystem::rename(fresh, path, error);
    if (error) {
        problem =
            "cannot rename " + fresh.string() + " to " + path.string() + ": " + error.message();
        std::filesystem::remove(fresh, error);
        return false;
    }
    return true;
}

}  // namespace FlashStore
