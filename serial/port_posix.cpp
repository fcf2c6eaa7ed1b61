#include "native_platform.h"

// termios2 comes from the kernel's headers, which clash with glibc's <termios.h>;
// every terminal call below is therefore an ioctl.
#include <asm/termbits.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "existing_file.h"
#include "mode_string.h"
#include "port_posix_claims.h"
#include "port_posix_test_hooks.h"
#include "program_name.h"
#include "terminal_device.h"
#include "thread_priority_posix.h"

namespace PortPlatform {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMilli = 1'000'000;

using SerialLine::FailureReason;

// A signal that reaches the process during a call (Ctrl+C, a timer, an ended child) may end
// it early with EINTR, some terminal calls even under SA_RESTART; the call is made again.
template <typename Call>
auto Retried(Call call) {
    auto result = call();
    while (result == -1 && errno == EINTR) result = call();
    return result;
}

template <typename... Arguments>
int Ioctl(int descriptor, unsigned long request, Arguments... arguments) {
    return Retried([&] { return ioctl(descriptor, request, arguments...); });
}

FailureReason OpenFailureReason(int error) {
    switch (error) {
        case ENOENT:
        case ENODEV:
        case ENXIO:
            return FailureReason::NotFound;
        case EACCES:
        case EPERM:
            return FailureReason::NoPermission;
        case EBUSY:
        case EWOULDBLOCK:
            return FailureReason::InUse;
        default:
            return FailureReason::Other;
    }
}

// The rate each device had when this process closed it at rate 0, for a mode string that
// gives none.
std::map<dev_t, std::uint32_t> ratesBeforeClose;
constexpr std::uint32_t kRateOfAPortLeftAtZero = 9600;

bool pseudoTerminalsCountAsPorts = false;

std::int64_t MonotonicNanos() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

std::string PortsFolder() {
    const char* configHome = std::getenv("XDG_CONFIG_HOME");
    if (configHome != nullptr && configHome[0] == '/') {
        return std::string(configHome) + "/" + ProgramName::kFolder + "/ports";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] == '/')
        return std::string(home) + "/.config/" + ProgramName::kFolder + "/ports";
    return {};
}

// Waits for the events or the deadline. The returned events, 0 after the deadline.
short WaitFor(int descriptor, short events, std::int64_t deadline) {
    while (true) {
        const std::int64_t left = std::max<std::int64_t>(deadline - MonotonicNanos(), 0);
        const timespec wait{static_cast<time_t>(left / kNanosPerSecond),
                            static_cast<long>(left % kNanosPerSecond)};
        pollfd watched{descriptor, events, 0};
        const int ready = ppoll(&watched, 1, &wait, nullptr);
        if (ready > 0) return watched.revents;
        if (ready == 0) return 0;
        if (errno != EINTR) return POLLERR;
    }
}

constexpr short kDeviceGone = POLLERR | POLLHUP | POLLNVAL;

// The kernel's flag constants are plain ints.
void ClearBits(tcflag_t& flags, tcflag_t bits) {
    flags &= ~bits;
}

struct RateCode {
    std::uint32_t rate;
    unsigned int code;
};

constexpr std::array<RateCode, 30> kStandardRates{{
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
}};

std::uint32_t Rate(const termios2& settings) {
    return (settings.c_cflag & CBAUD) == B0 ? 0 : settings.c_ospeed;
}

void SetRate(termios2& settings, std::uint32_t rate) {
    unsigned int code = rate == 0 ? B0 : BOTHER;
    for (const RateCode& standard : kStandardRates) {
        if (standard.rate == rate) code = standard.code;
    }
    // Input rate bits 0: the input runs at the output rate.
    ClearBits(settings.c_cflag, CBAUD | (CBAUD << IBSHIFT));
    settings.c_cflag |= code;
    settings.c_ispeed = rate;
    settings.c_ospeed = rate;
}

void SetParity(termios2& settings, SerialLine::Parity parity) {
    ClearBits(settings.c_cflag, PARENB | PARODD | CMSPAR);
    switch (parity) {
        case SerialLine::Parity::None:
            break;
        case SerialLine::Parity::Odd:
            settings.c_cflag |= PARENB | PARODD;
            break;
        case SerialLine::Parity::Even:
            settings.c_cflag |= PARENB;
            break;
        case SerialLine::Parity::Mark:
            settings.c_cflag |= PARENB | PARODD | CMSPAR;
            break;
        case SerialLine::Parity::Space:
            settings.c_cflag |= PARENB | CMSPAR;
            break;
    }
}

void SetDataBits(termios2& settings, int dataBits) {
    constexpr std::array<unsigned int, 4> kSizes{CS5, CS6, CS7, CS8};
    ClearBits(settings.c_cflag, CSIZE);
    settings.c_cflag |= kSizes[static_cast<std::size_t>(dataBits - 5)];
}

// Bytes pass unchanged both ways: no line editing, echo, signals, character translation,
// parity marking or flow control, and the carrier line is ignored.
void MakeRaw(termios2& settings) {
    ClearBits(settings.c_iflag, IGNBRK | BRKINT | IGNPAR | PARMRK | INPCK | ISTRIP | INLCR | IGNCR |
                                    ICRNL | IUCLC | IXON | IXANY | IXOFF | IMAXBEL);
    ClearBits(settings.c_oflag, OPOST);
    ClearBits(settings.c_lflag, ISIG | ICANON | ECHO | ECHOE | ECHOK | ECHONL | IEXTEN);
    ClearBits(settings.c_cflag, CRTSCTS);
    settings.c_cflag |= CLOCAL | CREAD;
    settings.c_cc[VMIN] = 1;
    settings.c_cc[VTIME] = 0;
}

}  // namespace

bool IsPseudoTerminal(dev_t device) {
    return !pseudoTerminalsCountAsPorts && SerialLine::IsPseudoTerminalDevice(device);
}

namespace PosixTestHooks {

void SetPseudoTerminalsCountAsPorts(bool countAsPorts) {
    pseudoTerminalsCountAsPorts = countAsPorts;
}

}  // namespace PosixTestHooks

namespace {

// A call that the system refused, with its reason; always false, so that a failing path
// can return it.
class FailureRecord {
  public:
    bool Failed(FailureReason reason, int error) {
        failure_ = {reason, error};
        return false;
    }
    // A call on an open port: a vanished device answers EIO (ENXIO or ENODEV for some
    // drivers).
    bool FailedInUse(int error) {
        const bool gone = error == EIO || error == ENXIO || error == ENODEV;
        return Failed(gone ? FailureReason::DeviceGone : FailureReason::Other, error);
    }
    SerialLine::PortFailure Failure() const { return failure_; }

  private:
    SerialLine::PortFailure failure_;
};

class PosixPort final : public Device {
  public:
    PosixPort(int descriptor, dev_t device, DeviceClaim claim)
        : descriptor_(descriptor),
          device_(device),
          pseudoTerminal_(IsPseudoTerminal(device)),
          claim_(std::move(claim)) {
        if (termios2 settings{}; Ioctl(descriptor_, TCGETS2, &settings) == 0)
            settingsBefore_ = settings;
        int bits = 0;
        if (Ioctl(descriptor_, TIOCMGET, &bits) == 0) modemBitsBefore_ = bits;
    }
    PosixPort(const PosixPort&) = delete;
    PosixPort& operator=(const PosixPort&) = delete;

    // Leaves the port at rate 0: the kernel raises DTR and RTS on every open of a port whose
    // rate is not 0, which would pulse the board's reset line at each reopen.
    ~PosixPort() override {
        termios2 settings{};
        if (!configured_) {
            PutBack();
        } else if (Ioctl(descriptor_, TCGETS2, &settings) == 0 && Rate(settings) != 0) {
            ratesBeforeClose[device_] = Rate(settings);
            SetRate(settings, 0);
            Ioctl(descriptor_, TCSETS2, &settings);
        }
        Ioctl(descriptor_, TIOCNXCL);
        close(descriptor_);
        ReleaseClaim(claim_);
    }

    bool Configure(const std::string& mode) override {
        termios2 settings{};
        if (Ioctl(descriptor_, TCGETS2, &settings) != 0) return record_.FailedInUse(errno);
        MakeRaw(settings);
        const SerialLine::ModeSettings wanted = SerialLine::ReadModeString(mode);
        if (wanted.baudRate) {
            SetRate(settings, *wanted.baudRate);
        } else if (Rate(settings) == 0) {
            const auto before = ratesBeforeClose.find(device_);
            SetRate(settings,
                    before != ratesBeforeClose.end() ? before->second : kRateOfAPortLeftAtZero);
        }
        if (wanted.parity) SetParity(settings, *wanted.parity);
        if (wanted.dataBits) SetDataBits(settings, *wanted.dataBits);
        if (wanted.stopBits) {
            if (*wanted.stopBits == SerialLine::StopBits::One) {
                ClearBits(settings.c_cflag, CSTOPB);
            } else {
                settings.c_cflag |= CSTOPB;
            }
        }
        // Leaving rate 0 raises DTR and RTS at once: the kernel's rule, cleared right after.
        const bool applied =
            (Ioctl(descriptor_, TCSETS2, &settings) == 0 || record_.FailedInUse(errno)) &&
            ModemBits(false, TIOCM_DTR | TIOCM_RTS);
        if (applied) {
            configured_ = true;
        } else if (!configured_) {
            PutBack();
        }
        return applied;
    }

    bool SetTimeouts(std::uint32_t constantMs) override {
        timeoutConstantMs_ = constantMs;
        // Asks the driver for the configuration only to learn whether the device is still
        // there.
        termios2 settings{};
        return Ioctl(descriptor_, TCGETS2, &settings) == 0 || record_.FailedInUse(errno);
    }

    bool WriteByte(std::uint8_t value) override {
        const std::int64_t deadline = Deadline(kWriteAllowanceMs);
        while (true) {
            const short events = WaitFor(descriptor_, POLLOUT, deadline);
            if ((events & kDeviceGone) != 0) return record_.Failed(FailureReason::DeviceGone, 0);
            if (events == 0) return true;
            const ssize_t written = write(descriptor_, &value, 1);
            if (written == 1) return true;
            if (written < 0 && errno != EAGAIN && errno != EINTR) return record_.FailedInUse(errno);
        }
    }

    int ReadByte() override {
        const std::int64_t deadline = Deadline(kReadAllowanceMs);
        while (true) {
            const short events = WaitFor(descriptor_, POLLIN, deadline);
            if (events == 0) return -1;
            if ((events & POLLIN) == 0) return FailedRead(FailureReason::DeviceGone, 0);
            std::uint8_t value = 0;
            const ssize_t count = read(descriptor_, &value, 1);
            if (count == 1) return value;
            // With VMIN 1 a read of nothing means the line was hung up.
            if (count == 0) return FailedRead(FailureReason::DeviceGone, 0);
            if (errno != EAGAIN && errno != EINTR) {
                record_.FailedInUse(errno);
                return -2;
            }
        }
    }

    bool Purge() override {
        const bool output = Ioctl(descriptor_, TCFLSH, TCOFLUSH) == 0 || record_.FailedInUse(errno);
        const bool input = Ioctl(descriptor_, TCFLSH, TCIFLUSH) == 0 || record_.FailedInUse(errno);
        return output && input;
    }

    bool PendingInput(std::uint32_t& count) override {
        int waiting = 0;
        if (Ioctl(descriptor_, FIONREAD, &waiting) != 0) return record_.FailedInUse(errno);
        count = static_cast<std::uint32_t>(waiting);
        return true;
    }

    bool SetLine(Line line, bool on) override {
        switch (line) {
            case Line::Dtr:
                return ModemBits(on, TIOCM_DTR);
            case Line::Rts:
                return ModemBits(on, TIOCM_RTS);
            case Line::TxdBreak:
                return LineCall(on ? TIOCSBRK : TIOCCBRK, nullptr);
        }
        return false;
    }

    bool ReadCts(bool& on) override {
        int bits = 0;
        if (!LineCall(TIOCMGET, &bits)) return false;
        on = (bits & TIOCM_CTS) != 0;
        return true;
    }

    SerialLine::PortFailure LastFailure() const override { return record_.Failure(); }

  private:
    std::int64_t Deadline(std::uint32_t allowanceMs) const {
        const std::int64_t millis = static_cast<std::int64_t>(timeoutConstantMs_) + allowanceMs;
        return MonotonicNanos() + millis * kNanosPerMilli;
    }

    int FailedRead(FailureReason reason, int error) {
        record_.Failed(reason, error);
        return -2;
    }

    // A pseudo-terminal has no modem lines and refuses their calls with ENOTTY (EINVAL on
    // older kernels); the device itself still works, so the call counts as done there. Any
    // other device that refuses them cannot move the lines the board needs, and fails; so
    // does a device that went away (EIO).
    bool LineCall(unsigned long request, int* bits) {
        if (Ioctl(descriptor_, request, bits) == 0) return true;
        const bool noModemLines = errno == ENOTTY || errno == EINVAL;
        return (noModemLines && pseudoTerminal_) || record_.FailedInUse(errno);
    }

    bool ModemBits(bool set, int bits) { return LineCall(set ? TIOCMBIS : TIOCMBIC, &bits); }

    // A device that never became a port gets back what the open found: its settings (echo,
    // rate, line editing) and its modem lines.
    void PutBack() {
        if (settingsBefore_) Ioctl(descriptor_, TCSETS2, &*settingsBefore_);
        if (modemBitsBefore_) Ioctl(descriptor_, TIOCMSET, &*modemBitsBefore_);
    }

    const int descriptor_;
    const dev_t device_;
    const bool pseudoTerminal_;
    const DeviceClaim claim_;
    std::optional<termios2> settingsBefore_;
    std::optional<int> modemBitsBefore_;
    bool configured_ = false;
    // The terminal driver has no time-out record of its own finer than a tenth of a second.
    std::uint32_t timeoutConstantMs_ = 0;
    FailureRecord record_;
};

// Closes a descriptor that did not become a port; the open's reason is kept.
std::unique_ptr<Device> Refused(int descriptor, const DeviceClaim& claim,
                                SerialLine::PortFailure& failure, FailureReason reason, int error) {
    close(descriptor);
    ReleaseClaim(claim);
    failure = {reason, error};
    return nullptr;
}

class PosixPlatform final : public Platform {
  public:
    std::unique_ptr<Device> Open(const std::string& deviceName,
                                 SerialLine::PortFailure& failure) override {
        const std::string path = DevicePath(deviceName);
        if (path.empty()) {
            failure = {FailureReason::NotFound, 0};
            return nullptr;
        }
        // Looked at before it is opened, then opened as the object looked at: a name that
        // leads elsewhere meanwhile (a link swapped to the user's terminal) changes nothing.
        const int object = Retried([&] { return open(path.c_str(), O_PATH | O_CLOEXEC); });
        if (object < 0) {
            failure = {OpenFailureReason(errno), errno};
            return nullptr;
        }
        const DeviceClaim claim = ClaimDevice(object, path);
        if (claim.refusal.reason != FailureReason::None) {
            close(object);
            failure = claim.refusal;
            return nullptr;
        }
        // Non-blocking, so that neither the open nor any later call waits beyond its
        // time-out.
        const int descriptor = ExistingFile::OpenSame(object, path, O_RDWR | O_NOCTTY | O_NONBLOCK);
        const int openError = errno;
        close(object);
        if (descriptor < 0) {
            ReleaseClaim(claim);
            failure = {OpenFailureReason(openError), openError};
            return nullptr;
        }
        struct stat status {};
        if (!isatty(descriptor) || fstat(descriptor, &status) != 0 ||
            status.st_rdev != claim.device) {
            return Refused(descriptor, claim, failure, FailureReason::Other, ENOTTY);
        }
        // TIOCEXCL refuses later openers except root; the lock refuses root as well.
        if (Retried([&] { return flock(descriptor, LOCK_EX | LOCK_NB); }) != 0 ||
            Ioctl(descriptor, TIOCEXCL) != 0) {
            const int error = errno;
            return Refused(descriptor, claim, failure, OpenFailureReason(error), error);
        }
        return std::make_unique<PosixPort>(descriptor, status.st_rdev, claim);
    }

    // COM1 to COM9: an entry in the ports folder names the device even when it dangles (an
    // adapter that is unplugged), so the open then fails instead of reaching the mainboard's
    // port. A device path names itself.
    std::string DevicePath(const std::string& deviceName) override {
        if (deviceName.starts_with('/')) return deviceName;
        const int number = ComPortNumber(deviceName);
        if (number == 0) return {};
        const std::string folder = PortsFolder();
        if (!folder.empty()) {
            const std::string entry = folder + "/" + deviceName;
            struct stat status {};
            if (lstat(entry.c_str(), &status) == 0) return entry;
        }
        return "/dev/ttyS" + std::to_string(number - 1);
    }

    std::int64_t CounterFrequency() override { return kNanosPerSecond; }

    std::int64_t CounterNow() override { return MonotonicNanos(); }

    // Exact to the counter: the rests of a pass in the real-time class are timed on it.
    void SleepUntil(std::int64_t counter) override {
        const timespec until{static_cast<time_t>(counter / kNanosPerSecond),
                             static_cast<long>(counter % kNanosPerSecond)};
        while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
        }
    }

    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        return realtime ? ThreadPriority::Raise() : ThreadPriority::Restore();
    }
};

}  // namespace

Platform& Native() {
    static PosixPlatform platform;
    return platform;
}

}  // namespace PortPlatform
