// The POSIX back end on a pseudo-terminal pair: the program holds the terminal side as
// COM5, the test plays the board on the other side.

#include <asm/termbits.h>
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <limits>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "../steady_clock_check.h"
#include "hang_guard.h"
#include "lock_fixtures.h"
#include "native_platform.h"
#include "port_posix_test_hooks.h"
#include "serial_line.h"
#include "watched_pipe.h"

namespace {

namespace fs = std::filesystem;

// The back end's own open of COM5, beside the line module's; none when it was refused.
std::unique_ptr<PortPlatform::Device> OpenCom5(SerialLine::PortFailure& failure) {
    return PortPlatform::Native().Open("COM5", failure);
}
std::unique_ptr<PortPlatform::Device> OpenCom5() {
    SerialLine::PortFailure failure;
    return OpenCom5(failure);
}

using namespace std::chrono_literals;
using SerialLine::PortClose;
using SerialLine::PortOpen;
using SerialLine::PortPendingInput;
using SerialLine::PortReadByte;
using SerialLine::PortUsable;
using SerialLine::PortWriteByte;

constexpr const char* kCom5 = "COM5:9600,N,8,1";

// The controlling side of a pseudo-terminal pair.
class PseudoTerminal {
  public:
    PseudoTerminal() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
        if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) {
            terminalPath_ = ptsname(master_);
        }
    }
    ~PseudoTerminal() {
        Hangup();
        if (heldTerminal_ >= 0) close(heldTerminal_);
    }
    PseudoTerminal(const PseudoTerminal&) = delete;
    PseudoTerminal& operator=(const PseudoTerminal&) = delete;

    const std::string& TerminalPath() const { return terminalPath_; }

    // Closing this side hangs the terminal side up, as unplugging an adapter does.
    void Hangup() {
        if (master_ >= 0) close(master_);
        master_ = -1;
    }

    // Keeps the terminal's number from going to a new pair (of a test running beside this one)
    // when the program lets go of the terminal after a hang-up. Called before the program
    // opens the terminal, which then refuses other openers.
    void HoldTerminalSide() {
        heldTerminal_ = open(terminalPath_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(heldTerminal_, 0);
    }

    void Send(const std::vector<std::uint8_t>& bytes) const {
        ASSERT_EQ(write(master_, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }

    // What the program sent, up to count bytes, waiting at most a second for them.
    std::vector<std::uint8_t> Receive(std::size_t count) const {
        std::vector<std::uint8_t> received;
        const auto deadline = std::chrono::steady_clock::now() + 1s;
        while (received.size() < count && std::chrono::steady_clock::now() < deadline) {
            pollfd watched{master_, POLLIN, 0};
            if (poll(&watched, 1, 50) != 1) continue;
            std::uint8_t buffer[64];
            const ssize_t got =
                read(master_, buffer, std::min(sizeof buffer, count - received.size()));
            if (got > 0) received.insert(received.end(), buffer, buffer + got);
        }
        return received;
    }

    // Reads what the program sent until the value comes, for at most two seconds.
    bool ReceiveUntil(std::uint8_t value) const {
        const auto deadline = std::chrono::steady_clock::now() + 2s;
        while (std::chrono::steady_clock::now() < deadline) {
            pollfd watched{master_, POLLIN, 0};
            if (poll(&watched, 1, 50) != 1) continue;
            std::uint8_t buffer[4096];
            const ssize_t got = read(master_, buffer, sizeof buffer);
            if (got > 0 && std::find(buffer, buffer + got, value) != buffer + got) return true;
        }
        return false;
    }

    // The terminal side's settings, which the controlling side reads on its behalf.
    termios2 TerminalSettings() const {
        termios2 settings{};
        EXPECT_EQ(ioctl(master_, TCGETS2, &settings), 0);
        return settings;
    }

  private:
    int master_;
    int heldTerminal_ = -1;
    std::string terminalPath_;
};

// Bytes from the other side arrive a moment after they were written.
bool PendingBecomes(std::uint32_t count) {
    const auto deadline = std::chrono::steady_clock::now() + 1s;
    while (PortPendingInput() != count) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

class ScopedEnvironment {
  public:
    explicit ScopedEnvironment(const char* name) : name_(name) {
        if (const char* value = std::getenv(name)) saved_ = value;
    }
    ~ScopedEnvironment() {
        if (saved_) {
            setenv(name_, saved_->c_str(), 1);
        } else {
            unsetenv(name_);
        }
    }
    ScopedEnvironment(const ScopedEnvironment&) = delete;
    ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

  private:
    const char* name_;
    std::optional<std::string> saved_;
};

// A temporary configuration folder in which COM5 is the pseudo-terminal and every other
// port an adapter that is not plugged in, so that no test can reach a real port.
class PosixPort : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(board_.TerminalPath().empty());
        std::string pattern = (fs::temp_directory_path() / "serial-posix-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        workingFolder_ = fs::current_path();
        MakePortsFolder(root_ / "config", board_.TerminalPath());
        setenv("XDG_CONFIG_HOME", (root_ / "config").c_str(), 1);
        setenv("HOME", (root_ / "home").c_str(), 1);
        fs::create_directory(LockFolder());
        std::ofstream(ConsoleList()) << "tty0\n";
        PortPlatform::PosixTestHooks::SetClaimPlaces(LockFolder(), ConsoleList());
    }

    void TearDown() override {
        PortClose();
        PortPlatform::PosixTestHooks::SetClaimPlaces(PortPlatform::PosixTestHooks::kLockFolder,
                                                     PortPlatform::PosixTestHooks::kConsoleList);
        PortPlatform::PosixTestHooks::SetPseudoTerminalsCountAsPorts(false);
        fs::current_path(workingFolder_);
        fs::remove_all(root_);
    }

    // Links COM1 to COM9 in configHome's ports folder; COM5 to com5Target.
    void MakePortsFolder(const fs::path& configHome, const fs::path& com5Target) const {
        const fs::path folder = configHome / "tworra-mellik" / "ports";
        fs::create_directories(folder);
        for (char digit = '1'; digit <= '9'; ++digit) {
            const std::string name = std::string("COM") + digit;
            fs::create_symlink(name == "COM5" ? com5Target : root_ / "unplugged", folder / name);
        }
    }

    std::string LockFolder() const { return (root_ / "lock").string(); }
    std::string ConsoleList() const { return (root_ / "console-active").string(); }
    // The UUCP lock file of the board's terminal, /dev/pts/3: LCK..pts_3.
    std::string TerminalLockFile() const {
        std::string name = board_.TerminalPath().substr(5);
        std::replace(name.begin(), name.end(), '/', '_');
        return LockFolder() + "/LCK.." + name;
    }

    void Relink(const std::string& name, const fs::path& target) const {
        const fs::path link = root_ / "config" / "tworra-mellik" / "ports" / name;
        fs::remove(link);
        fs::create_symlink(target, link);
    }

    PseudoTerminal board_;
    fs::path root_;
    fs::path workingFolder_;
    ScopedEnvironment savedConfigHome_{"XDG_CONFIG_HOME"};
    ScopedEnvironment savedHome_{"HOME"};
};

TEST_F(PosixPort, OpenMakesTheTerminalRaw8N1WithoutFlowControl) {
    // A fresh terminal starts cooked: line editing, echo, CR/LF translation, XON/XOFF.
    ASSERT_EQ(PortOpen(kCom5), 1);
    const termios2 settings = board_.TerminalSettings();
    EXPECT_EQ(settings.c_cflag & CBAUD, static_cast<tcflag_t>(B9600));
    EXPECT_EQ(settings.c_cflag & CSIZE, static_cast<tcflag_t>(CS8));
    EXPECT_EQ(settings.c_cflag & (PARENB | CSTOPB | CRTSCTS), 0u);
    EXPECT_EQ(settings.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
    EXPECT_EQ(settings.c_iflag & (IXON | IXOFF | ICRNL | INLCR | IGNCR | ISTRIP | INPCK | PARMRK |
                                  BRKINT | IGNBRK),
              0u);
    EXPECT_EQ(settings.c_oflag & OPOST, 0u);
    EXPECT_EQ(settings.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
    EXPECT_EQ(PortUsable(), 1);
}

struct AppliedMode {
    const char* mode;
    unsigned int rateCode;
    std::uint32_t rate;
    unsigned int frame;  // the bits of parity and stop bits that a pseudo-terminal keeps
};

TEST_F(PosixPort, OpenAppliesRateAndFrameOfTheModeString) {
    const std::vector<AppliedMode> cases{
        {"COM5:9600,N,8,1", B9600, 9600, 0},
        {"COM5:48,N,8,1", B4800, 4800, 0},
        {"COM5:115200,N,8,1", B115200, 115200, 0},
        {"COM5:31250,N,8,1", BOTHER, 31250, 0},
        {"COM5:19200,E,7,2", B19200, 19200, CSTOPB},
        {"COM5:300,O,8,1", B300, 300, PARODD},
        {"COM5:1200,M,8,1", B1200, 1200, PARODD | CMSPAR},
        {"COM5:600,S,8,1.5", B600, 600, CMSPAR | CSTOPB},
        {"COM5:9600,N,8,1", B9600, 9600, 0},
    };
    for (const AppliedMode& expected : cases) {
        SCOPED_TRACE(expected.mode);
        ASSERT_EQ(PortOpen(expected.mode), 1);
        const termios2 settings = board_.TerminalSettings();
        EXPECT_EQ(settings.c_cflag & CBAUD, expected.rateCode);
        EXPECT_EQ(settings.c_ospeed, expected.rate);
        EXPECT_EQ(settings.c_cflag & (CBAUD << IBSHIFT), 0u) << "input runs at the output rate";
        // The pseudo-terminal itself always sets 8 data bits and clears PARENB.
        EXPECT_EQ(settings.c_cflag & (PARODD | CMSPAR | CSTOPB), expected.frame);
    }
}

TEST_F(PosixPort, ModeWithoutRateKeepsTheRateOfThePort) {
    ASSERT_EQ(PortOpen("COM5:2400,N,8,1"), 1);
    ASSERT_EQ(PortOpen("COM5:abc,N,8,1"), 1);
    EXPECT_EQ(board_.TerminalSettings().c_cflag & CBAUD, static_cast<tcflag_t>(B2400));
}

// Bytes that a terminal in its cooked state would translate, swallow or act upon.
const std::vector<std::uint8_t> kAwkwardBytes{0x00, 0x03, 0x04, 0x0A, 0x0D, 0x11,
                                              0x13, 0x1A, 0x1C, 0x7F, 0x80, 0xFF};

TEST_F(PosixPort, BytesPassUnchangedBothWays) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    SerialLine::PortSetTimeouts(1000);
    for (const std::uint8_t value : kAwkwardBytes) PortWriteByte(value);
    EXPECT_EQ(board_.Receive(kAwkwardBytes.size()), kAwkwardBytes);

    board_.Send(kAwkwardBytes);
    ASSERT_TRUE(PendingBecomes(static_cast<std::uint32_t>(kAwkwardBytes.size())));
    std::vector<std::uint8_t> read;
    for (std::size_t i = 0; i < kAwkwardBytes.size(); ++i) {
        read.push_back(static_cast<std::uint8_t>(PortReadByte()));
    }
    EXPECT_EQ(read, kAwkwardBytes);
    EXPECT_EQ(PortPendingInput(), 0u);
    EXPECT_EQ(PortUsable(), 1);
}

TEST_F(PosixPort, PurgeDiscardsReceivedBytesAndKeepsLaterOnes) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    SerialLine::PortSetTimeouts(1000);
    board_.Send({1, 2, 3});
    ASSERT_TRUE(PendingBecomes(3));
    SerialLine::PortPurge();
    EXPECT_EQ(PortPendingInput(), 0u);
    board_.Send({9});
    EXPECT_EQ(PortReadByte(), 9);
    EXPECT_EQ(PortUsable(), 1);
}

// The kernel never ends a wait early, so every call lasts at least its time-out; a loaded
// machine may wake the caller late, so the quickest of a few calls must end soon after it.
constexpr int kTimedTries = 3;
constexpr double kSchedulingSlackMs = 20;

double MillisSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
        .count();
}

template <typename Call>
double QuickestOfTries(const Call& call, double atLeastMs) {
    double quickest = std::numeric_limits<double>::infinity();
    for (int attempt = 1; attempt <= kTimedTries; ++attempt) {
        const auto start = std::chrono::steady_clock::now();
        call();
        const double took = MillisSince(start);
        EXPECT_GE(took, atLeastMs) << "try " << attempt;
        quickest = std::min(quickest, took);
    }
    return quickest;
}

struct ReadTimeout {
    const char* name;
    std::optional<std::uint32_t> constantMs;  // none: as the open left it
    double waitMs;
};

TEST_F(PosixPort, ReadWithNothingArrivingGivesUpAfterTheConstantPlusOneMillisecond) {
    const std::vector<ReadTimeout> cases{
        {"after the open alone", std::nullopt, 11},
        {"constant 2, as in the terminal", 2, 3},
        {"constant 50", 50, 51},
    };
    for (const ReadTimeout& timeout : cases) {
        SCOPED_TRACE(timeout.name);
        ASSERT_EQ(PortOpen(kCom5), 1);
        if (timeout.constantMs) SerialLine::PortSetTimeouts(*timeout.constantMs);
        const double quickest =
            QuickestOfTries([] { EXPECT_EQ(PortReadByte(), -1); }, timeout.waitMs);
        EXPECT_LT(quickest, timeout.waitMs + kSchedulingSlackMs);
        EXPECT_EQ(PortUsable(), 1);
    }
}

constexpr std::uint8_t kFillByte = 0x55;
constexpr std::uint8_t kMarkerByte = 0xAA;
constexpr double kWriteAllowanceMs = 10;

// The board reads nothing, so the terminal's buffers fill and stay full. With constant 0 a
// write then waits out its 10 ms; two such writes in a row rule out a mere scheduling delay.
bool FillUntilWritesBlock() {
    constexpr std::size_t kMostBytes = 1 << 20;  // far beyond any terminal's buffers
    const auto giveUp = std::chrono::steady_clock::now() + 10s;
    SerialLine::PortSetTimeouts(0);
    int blockedInARow = 0;
    for (std::size_t written = 0;
         written < kMostBytes && blockedInARow < 2 && std::chrono::steady_clock::now() < giveUp;
         ++written) {
        const auto start = std::chrono::steady_clock::now();
        PortWriteByte(kFillByte);
        blockedInARow = MillisSince(start) >= kWriteAllowanceMs ? blockedInARow + 1 : 0;
    }
    return blockedInARow == 2;
}

TEST_F(PosixPort, WriteThatFindsNoRoomGivesUpAfterTheConstantPlusTenMilliseconds) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    ASSERT_TRUE(FillUntilWritesBlock()) << "no write waited for room";
    for (const std::uint32_t constantMs : {10u, 50u}) {
        SCOPED_TRACE("constant " + std::to_string(constantMs));
        SerialLine::PortSetTimeouts(constantMs);
        const double deadlineMs = constantMs + kWriteAllowanceMs;
        const double quickest = QuickestOfTries([] { PortWriteByte(kFillByte); }, deadlineMs);
        EXPECT_LT(quickest, deadlineMs + kSchedulingSlackMs);
    }
    EXPECT_EQ(PortUsable(), 1) << "a write that timed out is no failure of the port";

    // Once the board reads again, the next byte goes out.
    bool arrived = false;
    std::thread board([this, &arrived] { arrived = board_.ReceiveUntil(kMarkerByte); });
    SerialLine::PortSetTimeouts(1000);
    PortWriteByte(kMarkerByte);
    board.join();
    EXPECT_TRUE(arrived);
    EXPECT_EQ(PortUsable(), 1);
}

// A pseudo-terminal has no modem lines; calls for them do nothing and are no failure.
TEST_F(PosixPort, LineCallsOnATerminalWithoutModemLinesKeepThePortUsable) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    SerialLine::LineDtr(1);
    SerialLine::LineRts(1);
    SerialLine::LineTxd(1);
    SerialLine::LineTxd(0);
    SerialLine::LineDtr(0);
    EXPECT_EQ(SerialLine::LineCts(), 0);
    EXPECT_EQ(PortUsable(), 1);
}

TEST_F(PosixPort, SecondOpenerIsRefusedUntilThePortIsClosed) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    EXPECT_EQ(OpenCom5(), nullptr);

    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) _exit(OpenCom5() == nullptr ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "another process opened it";

    // Reopening through the module closes the held handle first.
    EXPECT_EQ(PortOpen("COM5:4800,N,8,1"), 1);
    PortClose();
    EXPECT_NE(OpenCom5(), nullptr);
}

extern "C" void IgnoreSignal(int) {}

// Signals that reach the program while it changes its lines (Ctrl+C, a timer, a child that
// ended) interrupt the system's calls; each is made again, and the port stays usable. The
// break calls wait for the output to drain and give up at a pending signal, whatever
// SA_RESTART says.
TEST_F(PosixPort, CallsThatASignalInterruptsAreMadeAgain) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    struct sigaction handler {};
    handler.sa_handler = IgnoreSignal;
    sigemptyset(&handler.sa_mask);
    handler.sa_flags = SA_RESTART;
    struct sigaction before {};
    ASSERT_EQ(sigaction(SIGUSR1, &handler, &before), 0);
    const pthread_t caller = pthread_self();
    std::atomic<bool> done = false;
    std::thread sender([&] {
        while (!done) pthread_kill(caller, SIGUSR1);
    });
    constexpr int kRounds = 20000;
    int round = 0;
    for (; round < kRounds && PortUsable() == 1; ++round) {
        SerialLine::LineTxd(round % 2);
        SerialLine::LineDtr(round % 2);
        SerialLine::PortPurge();
        PortPendingInput();
        SerialLine::LineCts();
    }
    done = true;
    sender.join();
    sigaction(SIGUSR1, &before, nullptr);
    EXPECT_EQ(round, kRounds) << "failed: " << SerialLine::LastFailure().systemError;
    EXPECT_EQ(SerialLine::LastFailure(), SerialLine::PortFailure{});
}

TEST_F(PosixPort, VanishedDeviceFailsEveryCallAtOnce) {
    const std::unique_ptr<PortPlatform::Device> port = OpenCom5();
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->Configure(kCom5));
    ASSERT_TRUE(port->SetTimeouts(300));
    board_.Hangup();

    // -2 is the failure; a read that waited out its time-out would give -1.
    EXPECT_EQ(port->ReadByte(), -2);
    EXPECT_FALSE(port->WriteByte(0x41));
    std::uint32_t count = 0;
    EXPECT_FALSE(port->PendingInput(count));
    bool cts = false;
    EXPECT_FALSE(port->ReadCts(cts));
    for (const auto line :
         {PortPlatform::Line::Dtr, PortPlatform::Line::Rts, PortPlatform::Line::TxdBreak}) {
        EXPECT_FALSE(port->SetLine(line, true));
    }
    EXPECT_FALSE(port->Purge());
    EXPECT_FALSE(port->SetTimeouts(10));
    EXPECT_FALSE(port->Configure(kCom5));
}

TEST_F(PosixPort, VanishedDeviceMakesTheModulesPortUnusable) {
    board_.HoldTerminalSide();
    ASSERT_EQ(PortOpen(kCom5), 1);
    SerialLine::PortSetTimeouts(300);
    board_.Hangup();
    EXPECT_EQ(PortReadByte(), -1);
    EXPECT_EQ(PortUsable(), 0);
    PortWriteByte(0x41);
    SerialLine::LineDtr(1);
    EXPECT_EQ(PortPendingInput(), 0u);
    EXPECT_EQ(SerialLine::LineCts(), 0);
    EXPECT_EQ(PortOpen(kCom5), 0) << "the terminal is gone with its other side";
}

TEST_F(PosixPort, EntriesThatAreNoUsableTerminalOpenNothing) {
    const fs::path file = root_ / "notes.txt";
    std::ofstream(file) << "keep";
    Relink("COM6", file);
    EXPECT_EQ(PortOpen("COM6:9600,N,8,1"), 0);
    PortWriteByte(0x41);
    EXPECT_EQ(fs::file_size(file), 4u);
    EXPECT_EQ(PortOpen("COM7:9600,N,8,1"), 0) << "an entry whose device is unplugged";
    EXPECT_EQ(PortUsable(), 0);
}

struct Refusal {
    const char* name;
    const char* mode;
    SerialLine::PortFailure expected;
};

// Each way the system refuses a port, made for real, and the reason the module keeps.
TEST_F(PosixPort, RefusedOpenKeepsTheSystemsReason) {
    using SerialLine::FailureReason;
    const fs::path file = root_ / "notes.txt";
    std::ofstream(file) << "keep";
    Relink("COM6", file);
    std::unique_ptr<PortPlatform::Device> holder = OpenCom5();
    ASSERT_NE(holder, nullptr);
    for (const Refusal& tested : {
             Refusal{"DanglingEntry", "COM7:9600,N,8,1", {FailureReason::NotFound, ENOENT}},
             Refusal{"RegularFile", "COM6:9600,N,8,1", {FailureReason::NotASerialPort, 0}},
             Refusal{"HeldElsewhere", kCom5, {FailureReason::InUse, 0, getpid()}},
         }) {
        SCOPED_TRACE(tested.name);
        EXPECT_EQ(PortOpen(tested.mode), 0);
        EXPECT_EQ(SerialLine::LastFailure(), tested.expected)
            << static_cast<int>(SerialLine::LastFailure().reason) << " "
            << SerialLine::LastFailure().systemError;
    }
    holder.reset();
    EXPECT_EQ(PortOpen(kCom5), 1);
    EXPECT_EQ(SerialLine::LastFailure(), SerialLine::PortFailure{});
}

TEST_F(PosixPort, PortFailingDuringUseKeepsDeviceGone) {
    board_.HoldTerminalSide();
    ASSERT_EQ(PortOpen(kCom5), 1);
    board_.Hangup();
    SerialLine::LineDtr(1);  // a pseudo-terminal's modem lines fail nothing even now
    PortWriteByte(0x41);
    EXPECT_EQ(PortUsable(), 0);
    EXPECT_EQ(SerialLine::LastFailure().reason, SerialLine::FailureReason::DeviceGone);
}

// Run as root, the test takes an unprivileged user in a child process: the terminal's
// node allows only its owner and the tty group.
TEST_F(PosixPort, TerminalWithoutTheRightToItIsRefusedForPermission) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to become a user without the right";
    // The ports folder must stay reachable for the other user, else COM5 would fall back to
    // the mainboard's port.
    fs::permissions(root_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                               fs::perms::others_read | fs::perms::others_exec);
    const std::string entry = (root_ / "config" / "tworra-mellik" / "ports" / "COM5").string();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        constexpr uid_t kNobody = 65534;
        if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0) _exit(10);
        if (PortPlatform::Native().DevicePath("COM5") != entry) _exit(11);
        if (PortOpen(kCom5) != 0) _exit(12);
        const SerialLine::PortFailure failure = SerialLine::LastFailure();
        if (failure.reason != SerialLine::FailureReason::NoPermission) _exit(13);
        _exit(failure.systemError == EACCES ? 0 : 14);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10 no user change, 11 wrong device, 12 opened, "
                                         "13 other reason, 14 other error number";
}

// A ports folder link is named by the device it points to, the way the user wrote it down.
TEST_F(PosixPort, DeviceOfAComNameIsItsPortsEntryElseTheMainboardsPort) {
    const std::string folder = (root_ / "config" / "tworra-mellik" / "ports").string();
    EXPECT_EQ(SerialLine::PortDevice("COM5"), board_.TerminalPath());
    EXPECT_EQ(SerialLine::PortDevice("COM7"), (root_ / "unplugged").string())
        << "a dangling link counts";
    Relink("COM6", "../adapters/usb0");
    EXPECT_EQ(SerialLine::PortDevice("COM6"),
              (root_ / "config" / "tworra-mellik" / "adapters" / "usb0").string())
        << "a relative link from its folder";
    fs::remove(folder + "/COM8");
    std::ofstream(folder + "/COM8") << "";
    EXPECT_EQ(SerialLine::PortDevice("COM8"), folder + "/COM8") << "an entry that is no link";
    fs::remove(folder + "/COM1");
    fs::remove(folder + "/COM9");
    EXPECT_EQ(SerialLine::PortDevice("COM1"), "/dev/ttyS0");
    EXPECT_EQ(SerialLine::PortDevice("COM9"), "/dev/ttyS8");
    EXPECT_EQ(SerialLine::PortDevice("COM0"), "");
}

// A device whose driver has no modem lines is no pseudo-terminal: its refusal of the line
// calls must fail the open instead of passing for moved lines.
TEST_F(PosixPort, DeviceWithoutModemLinesFailsUnlessItIsAPseudoTerminal) {
    PortPlatform::PosixTestHooks::SetPseudoTerminalsCountAsPorts(true);
    const termios2 before = board_.TerminalSettings();
    EXPECT_EQ(PortOpen(kCom5), 0) << "the open clears DTR and RTS, which this device cannot";
    EXPECT_EQ(SerialLine::LastFailure(),
              (SerialLine::PortFailure{SerialLine::FailureReason::Other, ENOTTY}));
    // The failed open puts back what it changed, at once and again on close.
    for (const char* when : {"after the failed open", "after the close"}) {
        const termios2 after = board_.TerminalSettings();
        EXPECT_EQ(after.c_lflag, before.c_lflag) << when;
        EXPECT_EQ(after.c_iflag, before.c_iflag) << when;
        EXPECT_EQ(after.c_cflag, before.c_cflag) << when;
        EXPECT_EQ(after.c_ospeed, before.c_ospeed) << when;
        PortClose();
    }

    const std::unique_ptr<PortPlatform::Device> port = OpenCom5();
    ASSERT_NE(port, nullptr);
    EXPECT_FALSE(port->SetLine(PortPlatform::Line::Dtr, true));
    EXPECT_FALSE(port->SetLine(PortPlatform::Line::Rts, false));
    bool cts = false;
    EXPECT_FALSE(port->ReadCts(cts));
    EXPECT_TRUE(port->WriteByte(0x41)) << "the byte channel still works";
}

struct LockCase {
    const char* name;
    std::function<std::string()> content;            // of the lock file found at the open
    std::optional<SerialLine::PortFailure> refusal;  // none: the port opens
};

TEST_F(PosixPort, LockFileOfALiveProcessRefusesAndAnyOtherIsTakenOver) {
    using SerialLine::FailureReason;
    using SerialLine::PortFailure;
    const std::vector<LockCase> cases{
        {"LiveProcess", [] { return AsciiLock(getppid()); },
         PortFailure{FailureReason::InUse, 0, getppid()}},
        {"EndedProcess", [] { return AsciiLock(EndedProcess()); }, std::nullopt},
        // Held by a program whose locks say something else: only the user can tell.
        {"NamesNoProcess", [] { return std::string("garbage\n"); },
         PortFailure{FailureReason::InUse, 0, 0, TerminalLockFile(), "garbage"}},
        {"Empty", [] { return std::string(); },
         PortFailure{FailureReason::InUse, 0, 0, TerminalLockFile(), ""}},
    };
    for (const LockCase& tested : cases) {
        SCOPED_TRACE(tested.name);
        const std::string found = tested.content();
        std::ofstream(TerminalLockFile()) << found;
        if (tested.refusal) {
            EXPECT_EQ(PortOpen(kCom5), 0);
            EXPECT_EQ(SerialLine::LastFailure(), *tested.refusal);
            EXPECT_EQ(FileBytes(TerminalLockFile()), found) << "another's lock stays";
            fs::remove(TerminalLockFile());
            continue;
        }
        ASSERT_EQ(PortOpen(kCom5), 1);
        EXPECT_EQ(FileBytes(TerminalLockFile()), AsciiLock(getpid()));
        PortClose();
        EXPECT_FALSE(fs::exists(TerminalLockFile())) << "dropped on close";
    }
}

TEST(PortFailureText, LockThatNamesNoProcessSaysWhereItIsAndWhatItHolds) {
    using SerialLine::FailureReason;
    EXPECT_EQ(SerialLine::PortFailureText(
                  "COM5", "/dev/ttyUSB0",
                  {FailureReason::InUse, 0, 0, "/var/lock/LCK..ttyUSB0", "garbage"}),
              "COM5 (/dev/ttyUSB0): gesperrt durch /var/lock/LCK..ttyUSB0, die keinen lesbaren "
              "Prozess nennt („garbage“) – die Datei löschen, wenn kein Programm den Port benutzt");
    EXPECT_EQ(
        SerialLine::PortFailureText("COM5", "/dev/ttyUSB0",
                                    {FailureReason::InUse, 0, 0, "/var/lock/LCK..ttyUSB0", ""}),
        "COM5 (/dev/ttyUSB0): gesperrt durch /var/lock/LCK..ttyUSB0, die keinen lesbaren "
        "Prozess nennt (leer) – die Datei löschen, wenn kein Programm den Port benutzt");
}

TEST_F(PosixPort, LockIsHeldWhileThePortIsOpenAndRefusesOtherProcesses) {
    ASSERT_EQ(PortOpen(kCom5), 1);
    EXPECT_EQ(FileBytes(TerminalLockFile()), AsciiLock(getpid()));
    // A reopen at another rate drops the lock and takes it again.
    ASSERT_EQ(PortOpen("COM5:4800,N,8,1"), 1);
    EXPECT_EQ(FileBytes(TerminalLockFile()), AsciiLock(getpid()));

    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        SerialLine::PortFailure failure;
        const bool refused = OpenCom5(failure) == nullptr && failure.holder == getppid();
        _exit(refused ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(other, &status, 0), other);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    PortClose();
    EXPECT_FALSE(fs::exists(TerminalLockFile()));
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "no draft left behind";
}

// Links planted where the lock goes, by a user who may write in the lock folder: the lock is
// taken without writing through any of them, and each one's target keeps its content.
TEST_F(PosixPort, LinksPlantedInTheLockFolderAreNeverWrittenThrough) {
    const fs::path victim = root_ / "victim";
    std::ofstream(victim) << "keep me\n";
    const std::string lockFile = TerminalLockFile();
    // The names a draft could have been given by the process number, and the lock itself.
    for (const int pid : {getpid(), getpid() + 1})
        fs::create_symlink(victim, lockFile + "." + std::to_string(pid));
    fs::create_symlink(victim, lockFile);

    ASSERT_EQ(PortOpen(kCom5), 1);
    EXPECT_EQ(FileBytes(victim.string()), "keep me\n");
    EXPECT_FALSE(fs::is_symlink(lockFile)) << "the planted lock goes";
    EXPECT_EQ(FileBytes(lockFile), AsciiLock(getpid()));
    EXPECT_EQ(fs::status(lockFile).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                      fs::perms::group_read |
                                                      fs::perms::others_read)
        << "others read the holder's number";
    PortClose();
    EXPECT_EQ(FileBytes(victim.string()), "keep me\n");
}

// A pipe at the lock's name would hold a reader until someone writes into it.
TEST_F(PosixPort, PipeAtTheLocksNameIsNoLockAndHoldsNothingUp) {
    ASSERT_EQ(mkfifo(TerminalLockFile().c_str(), 0644), 0);
    const HangGuard guard("open with a pipe at the lock's name", 5s);
    ASSERT_EQ(PortOpen(kCom5), 1);
    EXPECT_EQ(FileBytes(TerminalLockFile()), AsciiLock(getpid()));
}

TEST_F(PosixPort, LockGoesWithAProgramThatEndsWithoutClosingItsPort) {
    const pid_t program = fork();
    ASSERT_GE(program, 0);
    if (program == 0) {
        if (PortOpen(kCom5) != 1 || !fs::exists(TerminalLockFile())) _exit(1);
        std::exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(program, &status, 0), program);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0);
    EXPECT_FALSE(fs::exists(TerminalLockFile()));
}

TEST_F(PosixPort, LockFolderThatTakesNoLockLeavesThePortUsable) {
    PortPlatform::PosixTestHooks::SetClaimPlaces((root_ / "no-such-folder").string(),
                                                 ConsoleList());
    EXPECT_EQ(PortOpen(kCom5), 1);
}

TEST_F(PosixPort, ActiveSystemConsoleIsNeverOpened) {
    // What the kernel lists: "ttyS0 tty0" and the like, names under /dev.
    std::ofstream(ConsoleList()) << "tty0 " << board_.TerminalPath().substr(5) << "\n";
    EXPECT_EQ(PortOpen(kCom5), 0);
    EXPECT_EQ(SerialLine::LastFailure().reason, SerialLine::FailureReason::SystemConsole);
    EXPECT_FALSE(fs::exists(TerminalLockFile()));
    EXPECT_EQ(SerialLine::PortFailureText("COM5", "/dev/ttyS4", SerialLine::LastFailure()),
              "COM5 (/dev/ttyS4): das ist die Systemkonsole, sie wird nicht als COM-Port "
              "geöffnet");

    std::ofstream(ConsoleList()) << "tty0\n";
    EXPECT_EQ(PortOpen(kCom5), 1);
}

// How the program's own terminal, a pseudo-terminal here, reaches COM5.
enum class OwnTerminal { DevTty, ControllingByItsName, StandardInput, StandardError };

struct OwnTerminalCase {
    const char* name;
    OwnTerminal terminal;
};

void PrintTo(const OwnTerminalCase& row, std::ostream* out) {
    *out << row.name;
}

class PosixOwnTerminal : public PosixPort, public ::testing::WithParamInterface<OwnTerminalCase> {};

// In a child that runs in the terminal as a shell's command does: refused before any change,
// so that the terminal keeps its echo, its rate, and other programs may still open it.
TEST_P(PosixOwnTerminal, IsRefusedAndLeftAsItWas) {
    const PseudoTerminal own;
    ASSERT_FALSE(own.TerminalPath().empty());
    const OwnTerminal terminal = GetParam().terminal;
    Relink("COM5",
           terminal == OwnTerminal::DevTty ? fs::path("/dev/tty") : fs::path(own.TerminalPath()));
    const termios2 before = own.TerminalSettings();
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const bool controlling =
            terminal == OwnTerminal::DevTty || terminal == OwnTerminal::ControllingByItsName;
        if (setsid() < 0) _exit(10);
        // Without O_NOCTTY the first terminal a session leader opens becomes its own.
        const int descriptor =
            open(own.TerminalPath().c_str(), O_RDWR | (controlling ? 0 : O_NOCTTY));
        if (descriptor < 0) _exit(11);
        if (terminal == OwnTerminal::StandardInput) dup2(descriptor, STDIN_FILENO);
        if (terminal == OwnTerminal::StandardError) dup2(descriptor, STDERR_FILENO);
        if (PortOpen(kCom5) != 0) _exit(12);
        if (SerialLine::LastFailure().reason != SerialLine::FailureReason::OwnTerminal) _exit(13);
        int exclusive = 0;
        if (ioctl(descriptor, TIOCGEXCL, &exclusive) != 0 || exclusive != 0) _exit(14);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "12: opened, 13: another reason, 14: left exclusive";
    const termios2 after = own.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing as they were";
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
    EXPECT_FALSE(fs::exists(TerminalLockFile()));
}

INSTANTIATE_TEST_SUITE_P(
    Terminals, PosixOwnTerminal,
    ::testing::Values(OwnTerminalCase{"DevTty", OwnTerminal::DevTty},
                      OwnTerminalCase{"ControllingByItsName", OwnTerminal::ControllingByItsName},
                      OwnTerminalCase{"StandardInput", OwnTerminal::StandardInput},
                      OwnTerminalCase{"StandardError", OwnTerminal::StandardError}),
    [](const ::testing::TestParamInfo<OwnTerminalCase>& row) {
        return std::string(row.param.name);
    });

TEST(PortFailureText, OwnTerminalSaysWhy) {
    EXPECT_EQ(SerialLine::PortFailureText("COM5", "/dev/tty",
                                          {SerialLine::FailureReason::OwnTerminal, 0, 0}),
              "COM5 (/dev/tty): das ist das Terminal, in dem das Programm läuft; es wird nicht "
              "als COM-Port geöffnet");
}

// Root passes TIOCEXCL, and a program that takes no lock file leaves no trace but its open
// descriptor. A pseudo-terminal's creator holds it open as a matter of course: only a device
// that is none is refused for its holders.
TEST_F(PosixPort, DeviceThatAnotherProcessHasOpenIsRefusedUnlessItIsAPseudoTerminal) {
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t other = fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        close(release[1]);
        const int held = open(board_.TerminalPath().c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
        char signal = held >= 0 ? 'y' : 'n';
        if (write(ready[1], &signal, 1) != 1) _exit(1);
        read(release[0], &signal, 1);  // until the test closes its end
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char signal = 0;
    ASSERT_EQ(read(ready[0], &signal, 1), 1);
    ASSERT_EQ(signal, 'y');

    EXPECT_EQ(PortOpen(kCom5), 1) << "a pseudo-terminal held by another process";
    EXPECT_EQ(FileBytes(TerminalLockFile()), AsciiLock(getpid()));
    PortClose();

    PortPlatform::PosixTestHooks::SetPseudoTerminalsCountAsPorts(true);
    EXPECT_EQ(PortOpen(kCom5), 0);
    EXPECT_EQ(SerialLine::LastFailure(),
              (SerialLine::PortFailure{SerialLine::FailureReason::InUse, 0, other}));
    EXPECT_FALSE(fs::exists(TerminalLockFile()));

    close(release[1]);
    ASSERT_EQ(waitpid(other, nullptr, 0), other);
    close(ready[0]);
    EXPECT_EQ(PortOpen(kCom5), 0);
    EXPECT_NE(SerialLine::LastFailure().reason, SerialLine::FailureReason::InUse)
        << "free of holders once its holder is gone";
}

// What a COM entry leads to is looked at before anything is opened or locked: a device that
// is no terminal (/dev/zero), a file or a pipe is refused untouched.
TEST_F(PosixPort, EntryThatIsNoTerminalDeviceIsNeitherOpenedNorLocked) {
    WatchedPipe pipe(root_ / "pipe");
    ASSERT_TRUE(pipe.Made());
    const fs::path file = root_ / "notes.txt";
    std::ofstream(file) << "keep";
    Relink("COM6", file);
    Relink("COM7", "/dev/zero");
    Relink("COM8", pipe.Path());
    for (const char* mode : {"COM6:9600,N,8,1", "COM7:9600,N,8,1", "COM8:9600,N,8,1"}) {
        SCOPED_TRACE(mode);
        EXPECT_EQ(PortOpen(mode), 0);
        EXPECT_EQ(SerialLine::LastFailure(),
                  (SerialLine::PortFailure{SerialLine::FailureReason::NotASerialPort, 0}));
    }
    EXPECT_EQ(pipe.Opens(), 0);
    EXPECT_TRUE(fs::is_empty(LockFolder())) << "no lock such as LCK..zero";
    EXPECT_EQ(SerialLine::PortFailureText("COM7", "/dev/zero", SerialLine::LastFailure()),
              "COM7 (/dev/zero): keine serielle Schnittstelle");
}

// The controlling terminal of another session, a login's, is refused like the program's
// own, and left as it was.
TEST_F(PosixPort, TerminalOfAnotherSessionIsRefusedAndLeftAsItWas) {
    const PseudoTerminal login;
    ASSERT_FALSE(login.TerminalPath().empty());
    Relink("COM5", login.TerminalPath());
    int ready[2];
    int release[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(release), 0);
    const pid_t session = fork();
    ASSERT_GE(session, 0);
    if (session == 0) {
        close(release[1]);
        // Without O_NOCTTY the first terminal a session leader opens becomes its own.
        const bool controlling = setsid() >= 0 && open(login.TerminalPath().c_str(), O_RDWR) >= 0;
        const char answer = controlling ? 'y' : 'n';
        if (write(ready[1], &answer, 1) != 1) _exit(1);
        char ignored = 0;
        read(release[0], &ignored, 1);
        _exit(0);
    }
    close(ready[1]);
    close(release[0]);
    char answer = 0;
    ASSERT_EQ(read(ready[0], &answer, 1), 1);
    ASSERT_EQ(answer, 'y');
    const termios2 before = login.TerminalSettings();

    EXPECT_EQ(PortOpen(kCom5), 0);
    EXPECT_EQ(SerialLine::LastFailure(),
              (SerialLine::PortFailure{SerialLine::FailureReason::SessionTerminal, 0, session}));
    const termios2 after = login.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing as they were";
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
    EXPECT_TRUE(fs::is_empty(LockFolder()));
    EXPECT_EQ(SerialLine::PortFailureText("COM5", "/dev/pts/9", SerialLine::LastFailure()),
              "COM5 (/dev/pts/9): das ist das Terminal der Anmeldung von Prozess " +
                  std::to_string(session) + "; es wird nicht als COM-Port geöffnet");

    close(release[1]);
    ASSERT_EQ(waitpid(session, nullptr, 0), session);
    close(ready[0]);
}

// The COM entry swapped again and again between a free pseudo-terminal and the program's own
// terminal while the program opens it: what is checked is what is opened, so the terminal
// is never configured as a port.
TEST_F(PosixPort, EntrySwappedDuringTheOpenNeverReachesTheOwnTerminal) {
    const PseudoTerminal own;
    ASSERT_FALSE(own.TerminalPath().empty());
    const termios2 before = own.TerminalSettings();
    const fs::path entry = root_ / "config" / "tworra-mellik" / "ports" / "COM5";
    const pid_t swapper = fork();
    ASSERT_GE(swapper, 0);
    if (swapper == 0) {
        const fs::path swapped = entry.string() + ".swap";
        for (bool toOwn = true;; toOwn = !toOwn) {
            std::error_code ignored;
            fs::create_symlink(toOwn ? own.TerminalPath() : board_.TerminalPath(), swapped,
                               ignored);
            fs::rename(swapped, entry, ignored);
        }
    }
    // Ended however the test ends.
    const std::unique_ptr<const pid_t, void (*)(const pid_t*)> swapping(
        &swapper, [](const pid_t* pid) {
            kill(*pid, SIGKILL);
            waitpid(*pid, nullptr, 0);
        });
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        if (setsid() < 0 || open(own.TerminalPath().c_str(), O_RDWR) < 0) _exit(10);
        int opened = 0;
        int refused = 0;
        for (int round = 0; round < 300; ++round) {
            if (PortOpen(kCom5) == 1) {
                ++opened;
            } else if (SerialLine::LastFailure().reason == SerialLine::FailureReason::OwnTerminal) {
                ++refused;
            }
            PortClose();
        }
        _exit(opened > 0 && refused > 0 ? 0 : 11);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no own terminal, 11: the swaps were not seen";
    const termios2 after = own.TerminalSettings();
    EXPECT_EQ(after.c_lflag, before.c_lflag) << "echo and line editing as they were";
    EXPECT_EQ(after.c_iflag, before.c_iflag);
    EXPECT_EQ(after.c_cflag, before.c_cflag);
    EXPECT_EQ(after.c_ospeed, before.c_ospeed);
}

// Linux raises DTR and RTS on the open of a port whose rate is not 0: each reopen of a
// baud change would pulse the board's reset line.
TEST_F(PosixPort, ClosedPortIsLeftAtRateZeroAndReopensAtItsRate) {
    ASSERT_EQ(PortOpen("COM5:4800,N,8,1"), 1);
    PortClose();
    const termios2 closed = board_.TerminalSettings();
    EXPECT_EQ(closed.c_cflag & CBAUD, static_cast<tcflag_t>(B0));

    ASSERT_EQ(PortOpen("COM5:19200,N,8,1"), 1);
    EXPECT_EQ(board_.TerminalSettings().c_cflag & CBAUD, static_cast<tcflag_t>(B19200));
    // A reopen closes first, so the rate-0 rule holds between the two opens as well.
    ASSERT_EQ(PortOpen("COM5:abc,N,8,1"), 1);
    EXPECT_EQ(board_.TerminalSettings().c_cflag & CBAUD, static_cast<tcflag_t>(B19200))
        << "a mode without a rate gets the rate the port had before it was left at 0";
}

// The nice value was set to 0 by PriorityNormal whatever it had been.
TEST_F(PosixPort, NormalPriorityIsTheOneThreadHadBeforeTheRaise) {
    const auto thread = static_cast<id_t>(gettid());
    const int before = getpriority(PRIO_PROCESS, thread);
    ASSERT_EQ(setpriority(PRIO_PROCESS, thread, 7), 0);
    SerialLine::PriorityHigh();
    SerialLine::PriorityHigh();  // raised twice: the first one's "before" still counts
    SerialLine::PriorityNormal();
    EXPECT_EQ(getpriority(PRIO_PROCESS, thread), 7);
    EXPECT_EQ(sched_getscheduler(0), SCHED_OTHER);
    SerialLine::PriorityNormal();
    EXPECT_EQ(getpriority(PRIO_PROCESS, thread), 7) << "without a raise nothing changes";
    setpriority(PRIO_PROCESS, thread, before);
}

struct ConfigHome {
    const char* name;
    std::optional<std::string> xdgConfigHome;  // relative to the test's folder when not absolute
    const char* usedFolder;                    // the folder whose ports entries count
};

void PrintTo(const ConfigHome& tested, std::ostream* out) {
    *out << tested.name;
}

class PortsFolder : public PosixPort, public ::testing::WithParamInterface<ConfigHome> {};

TEST_P(PortsFolder, IsFoundWhereTheEnvironmentSays) {
    const ConfigHome& tested = GetParam();
    fs::remove_all(root_ / "config");
    // Every candidate folder has entries; only the one that counts leads to the terminal.
    for (const char* folder : {"config", "home/.config", "work/relative"}) {
        MakePortsFolder(root_ / folder, folder == std::string(tested.usedFolder)
                                            ? fs::path(board_.TerminalPath())
                                            : root_ / "unplugged");
    }
    fs::current_path(root_);
    if (!tested.xdgConfigHome) {
        unsetenv("XDG_CONFIG_HOME");
    } else if (tested.xdgConfigHome->starts_with("work") || tested.xdgConfigHome->empty()) {
        setenv("XDG_CONFIG_HOME", tested.xdgConfigHome->c_str(), 1);
    } else {
        setenv("XDG_CONFIG_HOME", (root_ / *tested.xdgConfigHome).c_str(), 1);
    }
    EXPECT_EQ(PortOpen(kCom5), 1);
}

INSTANTIATE_TEST_SUITE_P(
    Posix, PortsFolder,
    ::testing::Values(ConfigHome{"ConfigHomeSet", "config", "config"},
                      ConfigHome{"ConfigHomeUnset", std::nullopt, "home/.config"},
                      ConfigHome{"ConfigHomeEmpty", "", "home/.config"},
                      ConfigHome{"ConfigHomeRelativeIsIgnored", "work/relative", "home/.config"}),
    [](const ::testing::TestParamInfo<ConfigHome>& tested) {
        return std::string(tested.param.name);
    });

// The counter is the monotonic clock itself, so the readings agree to the nanosecond.
TEST_F(PosixPort, ClockCountsNanosecondsOfTheSteadyClock) {
    SteadyClockCheck::ExpectClockMillisFollowsTheSteadyClock(0.001);
    EXPECT_DOUBLE_EQ(SerialLine::ClockMsPerTick, 1e-6);
}

}  // namespace
