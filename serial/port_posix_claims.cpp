#include "port_posix_claims.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <sstream>
#include <string_view>

#include "new_file.h"
#include "port_posix_test_hooks.h"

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

// The controlling terminal as the kernel numbers it in /proc/self/stat, if there is one.
std::optional<dev_t> ControllingTerminal() {
    std::ifstream file("/proc/self/stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // "pid (name) state ppid pgrp session tty_nr ...": the name may hold blanks and ")".
    const std::size_t nameEnd = stat.rfind(')');
    if (nameEnd == std::string::npos) return std::nullopt;
    std::istringstream fields(stat.substr(nameEnd + 1));
    std::string state;
    long parent = 0, group = 0, session = 0;
    unsigned long number = 0;
    if (!(fields >> state >> parent >> group >> session >> number) || number == 0)
        return std::nullopt;
    return makedev((number >> 8) & 0xFFF, (number & 0xFF) | ((number >> 12) & 0xFFF00));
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

// "LCK..ttyS0" for /dev/ttyS0; a device in a subfolder of /dev, "LCK..pts_3".
std::string LockFileFor(const std::string& devicePath) {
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

// The process named in a lock file ("      1234\n"), 0 when the file holds none. Only a file
// of its own counts: a link or a pipe at the lock's name is no lock, and is never opened
// through.
int LockHolder(const std::string& lockFile) {
    int descriptor = -1;
    do {
        descriptor = open(lockFile.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    } while (descriptor < 0 && errno == EINTR);
    if (descriptor < 0) return 0;
    struct stat status {};
    char content[32] = {};
    ssize_t length = -1;
    if (fstat(descriptor, &status) == 0 && S_ISREG(status.st_mode)) {
        do {
            length = read(descriptor, content, sizeof content - 1);
        } while (length < 0 && errno == EINTR);
    }
    close(descriptor);
    if (length <= 0) return 0;
    std::string_view text(content, static_cast<std::size_t>(length));
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    const std::optional<int> pid = Number(text);
    return pid && *pid > 0 ? *pid : 0;
}

// The window never closes its port; the locks it holds go when the process ends.
std::set<std::string>& TakenLocks() {
    static std::set<std::string> locks;
    return locks;
}

void DropTakenLocks() {
    for (const std::string& lockFile : TakenLocks()) {
        if (LockHolder(lockFile) == getpid()) unlink(lockFile.c_str());
    }
}

bool Alive(int pid) {
    return kill(pid, 0) == 0 || errno == EPERM;
}

// Writes the lock into a new file under a name nobody can foresee and links it into place,
// which fails while the lock exists: two programs never both take it, and no link planted in
// the lock folder is ever written through. 0, or the error that stopped it.
int TakeLock(const std::string& lockFile) {
    constexpr int kLockPermissions = 0644;
    int error = 0;
    const std::optional<NewFile::Created> draft =
        NewFile::CreateBeside(lockFile, kLockPermissions, error);
    if (!draft) return error;
    // Others read the holder's number whatever the umask.
    fchmod(draft->descriptor, kLockPermissions);
    char content[16];
    const int length = std::snprintf(content, sizeof content, "%10d\n", static_cast<int>(getpid()));
    error = NewFile::WriteAndClose(draft->descriptor,
                                   std::string_view(content, static_cast<std::size_t>(length)));
    if (error == 0) {
        int linked = -1;
        do {
            linked = link(draft->path.c_str(), lockFile.c_str());
        } while (linked != 0 && errno == EINTR);
        if (linked != 0) error = errno;
    }
    unlink(draft->path.c_str());
    return error;
}

}  // namespace

namespace PosixTestHooks {

void SetClaimPlaces(const std::string& lockFolderForTest, const std::string& consoleListForTest) {
    lockFolder = lockFolderForTest;
    consoleList = consoleListForTest;
}

}  // namespace PosixTestHooks

DeviceClaim ClaimDevice(const std::string& path) {
    DeviceClaim claim;
    char resolved[PATH_MAX];
    const std::optional<dev_t> device = CharacterDevice(path);
    if (!device || realpath(path.c_str(), resolved) == nullptr) return claim;
    if (IsSystemConsole(*device)) {
        claim.refusal = {FailureReason::SystemConsole, 0, 0};
        return claim;
    }
    if (IsOwnTerminal(*device)) {
        claim.refusal = {FailureReason::OwnTerminal, 0, 0};
        return claim;
    }
    if (const int holder = IsPseudoTerminal(*device) ? 0 : OtherHolder(*device); holder != 0) {
        claim.refusal = {FailureReason::InUse, 0, holder};
        return claim;
    }
    const std::string lockFile = LockFileFor(resolved);
    for (int attempt = 0; attempt < 2; ++attempt) {
        const int error = TakeLock(lockFile);
        if (error == 0) {
            // Made before the exit handler is registered, the set outlives it.
            std::set<std::string>& locks = TakenLocks();
            static const bool dropAtExit = std::atexit(DropTakenLocks) == 0;
            if (dropAtExit) locks.insert(lockFile);
            claim.lockFile = lockFile;
            return claim;
        }
        // A lock folder that this user may not write in: the port goes without a lock.
        if (error != EEXIST) return claim;
        const int holder = LockHolder(lockFile);
        if (holder != 0 && Alive(holder)) {
            claim.refusal = {FailureReason::InUse, 0, holder};
            return claim;
        }
        // The lock of a process that is gone, or one that names none, counts for nothing.
        unlink(lockFile.c_str());
    }
    claim.refusal = {FailureReason::InUse, EEXIST, 0};
    return claim;
}

void ReleaseClaim(const DeviceClaim& claim) {
    if (claim.lockFile.empty()) return;
    if (LockHolder(claim.lockFile) == getpid()) unlink(claim.lockFile.c_str());
    TakenLocks().erase(claim.lockFile);
}

}  // namespace PortPlatform
