#pragma once

// Where a benchmark of the real program runs, made before anything can open a port: its own
// temporary configuration, data and working folders, COM1 to COM9 leading nowhere unless a
// pseudo-terminal takes one, and a settings file that selects the port it uses. POSIX only.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace BenchPlaces {

// What failed and the system's reason, on standard error; the benchmark ends.
[[noreturn]] inline void Fail(const char* what) {
    std::fprintf(stderr, "%s: %s (%s)\n", program_invocation_short_name, what,
                 std::strerror(errno));
    std::exit(1);
}

struct Places {
    std::string base;
    std::string portsFolder;
    std::string workingFolder;
};

inline std::string PortLink(const Places& places, int port) {
    return places.portsFolder + "/COM" + std::to_string(port);
}

// Below a new temporary folder whose name starts with prefix. Sets XDG_CONFIG_HOME and
// XDG_DATA_HOME, enters the working folder and writes its settings file, which selects
// selectedPort ("COM1", "COMV").
inline Places Make(const std::string& prefix, const char* selectedPort) {
    std::string base = (std::filesystem::temp_directory_path() / (prefix + "_XXXXXX")).string();
    if (mkdtemp(base.data()) == nullptr) Fail("no temporary folder");
    const Places places{base, base + "/config/tworra-mellik/ports", base + "/work"};
    std::error_code error;
    for (const std::string& folder : {places.portsFolder, base + "/data", places.workingFolder}) {
        if (!std::filesystem::create_directories(folder, error)) Fail("cannot make the folders");
    }
    for (int port = 1; port <= 9; ++port) {
        const std::string nowhere = base + "/absent/COM" + std::to_string(port);
        if (symlink(nowhere.c_str(), PortLink(places, port).c_str()) != 0)
            Fail("cannot link the COM ports");
    }
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    if (chdir(places.workingFolder.c_str()) != 0) Fail("cannot enter the working folder");
    std::FILE* settings = std::fopen("Kobrel.ini", "wb");
    if (settings == nullptr || std::fputs(selectedPort, settings) < 0 ||
        std::fputs("\r\n", settings) < 0 || std::fclose(settings) != 0) {
        Fail("cannot write Kobrel.ini");
    }
    return places;
}

// Links COM<port> to a new pseudo-terminal in place of its link so far; returns the
// terminal's controlling side.
inline int LinkPseudoTerminal(const Places& places, int port) {
    const int master = posix_openpt(O_RDWR | O_NOCTTY);
    if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) Fail("no pseudo-terminal");
    std::array<char, 128> slave{};
    if (ptsname_r(master, slave.data(), slave.size()) != 0) Fail("no pseudo-terminal name");
    const std::string link = PortLink(places, port);
    unlink(link.c_str());
    if (symlink(slave.data(), link.c_str()) != 0) Fail("cannot link the port");
    // Without the link the port layer would reach for a real serial device.
    std::array<char, 128> target{};
    struct stat status {};
    if (lstat(link.c_str(), &status) != 0 || !S_ISLNK(status.st_mode) ||
        readlink(link.c_str(), target.data(), target.size() - 1) < 0 ||
        std::strcmp(target.data(), slave.data()) != 0) {
        Fail("the port does not lead to the pseudo-terminal");
    }
    return master;
}

}  // namespace BenchPlaces
