#include "port_posix_claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string_view>

#include "lock_file.h"
#include "port_posix_test_hooks.h"
#include "terminal_device.h"

namespace PortPlatform {
namespace {

using SerialLine::FailureReason;
using SerialLine::PortFailure;

std::string lockFolder = PosixTestHooks::kLockFolder;
std::string consoleList = PosixTestHooks::kConsoleList;

std::optional<dev_t> CharacterDevice(const std::string& path) {
    struct stat status {};
    if (stat(path.c_str(), &status) != 0 || !S_ISCHR(status.st_mode)) return std::nullopt;
    return status.st_rdev;
}

std::optional<int> Number(std::string_view text) {
    int number = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return number;
}

// The kernel's own console device, and every terminal it names as an active console
// ("ttyS0 tty0"), whatever path leads to them.
bool IsSystemConsole(dev_t device) {
    constexpr unsigned int kTtyMajor = 4;
    constexpr unsigned int kConsoleMajor = 5;
    if (device == makedev(kConsoleMajor, 1) || device == makedev(kTtyMajor, 0)) return true;
    std::ifstream list(consoleList);
    std::string name;
    while (list >> name) {
        if (CharacterDevice("/dev/" + name) == device) return true;
    }
    return false;
}

// The controlling terminal and the session that a process's stat line names
// ("pid (name) state ppid pgrp session tty_nr ..."; the name may hold blanks and ")").
struct SessionTerminal {
    long session = 0;
    dev_t terminal = 0;
};
std::optional<SessionTerminal> ReadSessionTerminal(const std::string& statFile) {
    // Read by the system's calls: a stream would throw when the process ends meanwhile.
    std::string stat;
    int descriptor = -1;
    do {
        descriptor = open(statFile.c_str(), O_RDONLY | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return std::nullopt;
    char content[1024];
    ssize_t length = -1;
    do {
        length = read(descriptor, content, sizeof content);
    } while (length < 0 && errno == EINTR);
    close(descriptor);
    if (length > 0) stat.assign(content, static_cast<std::size_t>(length));
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long number = 0;
    if (!(fields >> state >> parent >> group >> session >> number) || number == 0)
        return std::nullopt;
    return SessionTerminal{
        session, makedev((number >> 8) & 0xFFF, (number & 0xFF) | ((number >> 12) & 0xFFF00))};
}

std::optional<dev_t> ControllingTerminal() {
    const std::optional<SessionTerminal> own = ReadSessionTerminal("/proc/self/stat");
    if (!own) return std::nullopt;
    return own->terminal;
}

// The session whose controlling terminal the device is (a login's), 0 when it is none's:
// a pseudo-terminal of socat or a simulator has no session.
int SessionOf(dev_t device) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return 0;
    int session = 0;
    while (session == 0) {
        const dirent* process = readdir(processes);
        if (process == nullptr) break;
        if (!Number(process->d_name)) continue;
        const std::optional<SessionTerminal> found =
            ReadSessionTerminal("/proc/" + std::string(process->d_name) + "/stat");
        if (found && found->terminal == device && found->session > 0)
            session = static_cast<int>(found->session);
    }
    closedir(processes);
    return session;
}

// The terminal the program runs in: /dev/tty, the controlling terminal it stands for, and
// the terminals of standard input, output and error. Configured as a port, it would leave
// the user's shell without echo, at another rate and closed to every other program.
bool IsOwnTerminal(dev_t device) {
    constexpr unsigned int kTtyAuxMajor = 5;
    if (device == makedev(kTtyAuxMajor, 0) || ControllingTerminal() == device) return true;
    for (const int standard : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        struct stat status {};
        if (isatty(standard) && fstat(standard, &status) == 0 && status.st_rdev == device)
            return true;
    }
    return false;
}

// Another process that has the device open; 0 when none can be seen (a user sees only
// the descriptors of their own processes).
int OtherHolder(dev_t device) {
    DIR* processes = opendir("/proc");
    if (processes == nullptr) return 0;
    int holder = 0;
    const pid_t self = getpid();
    while (holder == 0) {
        const dirent* process = readdir(processes);
        if (process == nullptr) break;
        const std::optional<int> pid = Number(process->d_name);
        if (!pid || *pid == self) continue;
        const std::string folder = "/proc/" + std::string(process->d_name) + "/fd";
        DIR* descriptors = opendir(folder.c_str());
        if (descriptors == nullptr) continue;
        while (const dirent* descriptor = readdir(descriptors)) {
            if (descriptor->d_name[0] == '.') continue;
            if (CharacterDevice(folder + "/" + descriptor->d_name) == device) {
                holder = *pid;
                break;
            }
        }
        closedir(descriptors);
    }
    closedir(processes);
    return holder;
}

// The path of the device that the object stands for, as the kernel names it ("/dev/pts/3");
// empty when neither the kernel nor the name can tell.
std::string DeviceNameOf(int object, const std::string& path) {
    char name[PATH_MAX];
    const std::string self = "/proc/self/fd/" + std::to_string(object);
    const ssize_t length = readlink(self.c_str(), name, sizeof name - 1);
    if (length > 0 && name[0] == '/') return std::string(name, static_cast<std::size_t>(length));
    return realpath(path.c_str(), name) != nullptr ? std::string(name) : std::string();
}

// "LCK..ttyS0" for /dev/ttyS0; a device in a subfolder of /dev, "LCK..pts_3".
std::string LockFileFor(const std::string& devicePath) {
    if (devicePath.empty()) return {};
    std::string name = devicePath;
    if (name.starts_with("/dev/")) {
        name.erase(0, 5);
    } else if (const auto slash = name.rfind('/'); slash != std::string::npos) {
        name.erase(0, slash + 1);
    }
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return lockFolder + "/LCK.." + name;
}

}  // namespace

namespace PosixTestHooks {

void SetClaimPlaces(const std::string& lockFolderForTest, const std::string& consoleListForTest) {
    lockFolder = lockFolderForTest;
    consoleList = consoleListForTest;
}

}  // namespace PosixTestHooks

DeviceClaim ClaimDevice(int object, const std::string& path) {
    DeviceClaim claim;
    struct stat status {};
    if (fstat(object, &status) != 0) {
        claim.refusal = {FailureReason::Other, errno, 0};
        return claim;
    }
    if (!S_ISCHR(status.st_mode) || !SerialLine::IsTerminalDevice(status.st_rdev)) {
        claim.refusal = {FailureReason::NotASerialPort, 0, 0};
        return claim;
    }
    claim.device = status.st_rdev;
    if (IsSystemConsole(claim.device)) {
        claim.refusal = {FailureReason::SystemConsole, 0, 0};
        return claim;
    }
    if (IsOwnTerminal(claim.device)) {
        claim.refusal = {FailureReason::OwnTerminal, 0, 0};
        return claim;
    }
    if (const int session = SessionOf(claim.device); session != 0) {
        claim.refusal = {FailureReason::SessionTerminal, 0, session};
        return claim;
    }
    if (const int holder = IsPseudoTerminal(claim.device) ? 0 : OtherHolder(claim.device);
        holder != 0) {
        claim.refusal = {FailureReason::InUse, 0, holder};
        return claim;
    }
    // The lock is named after the device the object is, not after what the name leads to now.
    const std::string lockFile = LockFileFor(DeviceNameOf(object, path));
    if (lockFile.empty()) return claim;
    const LockFile::Claim lock = LockFile::Take(lockFile);
    if (lock.taken) {
        claim.lockFile = lockFile;
    } else if (lock.holder != 0) {
        claim.refusal = {FailureReason::InUse, 0, lock.holder};
    } else if (lock.unreadable) {
        claim.refusal = {FailureReason::InUse, 0, 0, lockFile, *lock.unreadable};
    } else if (lock.error == EEXIST) {
        claim.refusal = {FailureReason::InUse, EEXIST, 0};
    }
    // Any other error: a lock folder that this user may not write in, and the port goes
    // without a lock.
    return claim;
}

void ReleaseClaim(const DeviceClaim& claim) {
    if (!claim.lockFile.empty()) LockFile::Release(claim.lockFile);
}

}  // namespace PortPlatform
