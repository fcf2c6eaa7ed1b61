// run and monitor as a user runs them: the program on a pseudo-terminal of its own, the
// virtual board in real time, a pseudo-terminal as the monitored port.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "cli_process.h"
#include "german_locale.h"

namespace fs = std::filesystem;
using testing::HasSubstr;
using testing::MatchesRegex;

namespace {

// TM_EXAMPLES has to be a macro that yields a string literal, since the file name is joined to it
// at compile time.
const std::string kAverageHex = TM_EXAMPLES "/average.hex";
// The limit for each single wait, not for a whole test. Await returns as soon as its text has
// come, so a long limit costs time only when something fails.
constexpr std::chrono::milliseconds kWait{30'000};

// Binary, so that CR and LF are compared exactly as they were written. A file that cannot be
// opened reads as an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

// The program with standard input and output on a pseudo-terminal that is its controlling
// terminal, as in a terminal window, and standard error on a pipe.
class TerminalProgram {
  public:
    // The test keeps the terminal's slave end open as well as the master, so the settings can
    // still be read after the program has ended. The checks are EXPECT because googletest's ASSERT
    // macros cannot be used in a constructor.
    TerminalProgram(const std::vector<std::string>& arguments,
                    const std::map<std::string, std::string>& environment, const fs::path& folder) {
        EXPECT_EQ(openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
        // Taken before the fork, so the program cannot have changed anything yet; this is what the
        // terminal must look like again at the end.
        EXPECT_EQ(tcgetattr(slave_, &before_), 0);
        int error[2];
        // Both pipe ends close themselves at exec. The copy that dup2 puts on descriptor 2 does
        // not inherit the flag and stays open as standard error.
        EXPECT_EQ(pipe2(error, O_CLOEXEC), 0);
        pid_ = fork();
        if (pid_ == 0) {
            // Only a session leader without a terminal can take one as its controlling terminal,
            // so setsid has to come before TIOCSCTTY. Without the two, a typed Ctrl+C would not
            // reach the program as a signal.
            setsid();
            ioctl(slave_, TIOCSCTTY, 0);
            dup2(slave_, 0);
            dup2(slave_, 1);
            dup2(error[1], 2);
            // _exit and not exit: the child is a copy of the test process and must not run its
            // exit handlers or flush its buffered output a second time. 126 tells a folder that
            // cannot be entered from 127, a program that cannot be started.
            if (chdir(folder.c_str()) != 0) _exit(126);
            // These are added to the environment inherited from the test and replace variables of
            // the same name.
            for (const auto& [name, value] : environment) setenv(name.c_str(), value.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(TM_CLI)};
            for (const std::string& argument : arguments)
                argv.push_back(const_cast<char*>(argument.c_str()));
            // execv finds the end of the arguments by this null pointer. It does not write to the
            // strings, which is why the const_casts are harmless.
            argv.push_back(nullptr);
            execv(TM_CLI, argv.data());
            _exit(127);
        }
        // The parent only reads. With its copy of the write end closed, the pipe has no writer on
        // the test's side.
        close(error[1]);
        error_ = error[0];
    }
    // A test that fails early leaves the program running, so it is killed and collected here. The
    // check on pid_ matters: after a failed fork it is -1, and kill(-1) would signal every process
    // the user may signal.
    ~TerminalProgram() {
        if (pid_ > 0 && !status_) {
            kill(pid_, SIGKILL);
            Wait();
        }
        close(master_);
        close(slave_);
        close(error_);
    }

    // Reads both outputs until what has come on one of them matches pattern; false after kWait.
    bool Await(const std::string& pattern, bool onError,
               std::chrono::milliseconds longest = kWait) {
        // The search covers everything received so far, not just what is new, so a pattern that
        // already matched returns true at once. Each read waits 100 ms at most and is searched
        // before the clock is looked at again, so text that comes at the last moment still counts.
        const std::regex wanted(pattern);
        const auto end = std::chrono::steady_clock::now() + longest;
        while (!std::regex_search(onError ? err_ : out_, wanted)) {
            if (std::chrono::steady_clock::now() > end) return false;
            ReadSome(100);
        }
        return true;
    }
    // Bytes written to the master pass through the terminal like keys from a keyboard: with ISIG
    // set, \x03 becomes SIGINT for the foreground process group and is not delivered as a byte.
    void Type(const std::string& keys) {
        ASSERT_EQ(write(master_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    }
    // Reaches the program alone and bypasses the terminal. To be called before Wait, because a
    // collected process id may belong to another process.
    void Signal(int signal) { kill(pid_, signal); }
    // The exit status, 128 + n when signal n ended it.
    int Wait() {
        // A process can be collected only once, so later calls, the destructor's among them, get
        // the stored status.
        if (status_) return *status_;
        const auto end = std::chrono::steady_clock::now() + kWait;
        int status = 0;
        while (waitpid(pid_, &status, WNOHANG) == 0) {
            // Reading goes on while waiting: a program whose output nobody takes would block on a
            // full pipe or terminal and never end.
            ReadSome(10);
            if (std::chrono::steady_clock::now() > end) {
                kill(pid_, SIGKILL);
                waitpid(pid_, &status, 0);
                ADD_FAILURE() << "the program did not end";
                break;
            }
        }
        // What the program wrote just before its end may still lie in the pipe or the terminal.
        // ReadSome(0) does not wait and returns false once nothing more can be read.
        while (ReadSome(0)) {
        }
        // For example, exit code 6 stays 6, and an end by SIGQUIT, signal 3, becomes 131.
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *status_;
    }
    // Whether the program stopped itself (Ctrl+Z) within kWait.
    bool AwaitStopped() {
        const auto end = std::chrono::steady_clock::now() + kWait;
        int status = 0;
        while (std::chrono::steady_clock::now() < end) {
            // Without WUNTRACED, waitpid would report only an end. A stop leaves status_ empty, as
            // the process still exists and Wait has yet to collect it.
            if (waitpid(pid_, &status, WUNTRACED | WNOHANG) == pid_ && WIFSTOPPED(status))
                return true;
            ReadSome(10);
        }
        return false;
    }
    termios Now() const {
        termios now{};
        tcgetattr(slave_, &now);
        return now;
    }
    const termios& Before() const { return before_; }
    const std::string& Out() const { return out_; }
    const std::string& Err() const { return err_; }

  private:
    // Waits up to waitMillis for either output, then takes at most 4096 bytes from each that has
    // some. True means that something was read, so callers can loop until it is false.
    bool ReadSome(int waitMillis) {
        pollfd waiting[] = {{master_, POLLIN, 0}, {error_, POLLIN, 0}};
        if (poll(waiting, 2, waitMillis) <= 0) return false;
        bool read = false;
        for (int i = 0; i < 2; ++i) {
            // A closed pipe with nothing left in it reports a hang-up without POLLIN; there is
            // nothing to read then.
            if ((waiting[i].revents & POLLIN) == 0) continue;
            char buffer[4096];
            const ssize_t count = ::read(waiting[i].fd, buffer, sizeof buffer);
            if (count <= 0) continue;
            (i == 0 ? out_ : err_).append(buffer, static_cast<std::size_t>(count));
            read = true;
        }
        return read;
    }

    int master_ = -1;
    int slave_ = -1;
    int error_ = -1;
    pid_t pid_ = -1;
    termios before_{};
    // Empty until Wait has collected the process.
    std::optional<int> status_;
    // This and err_ only grow, so tests can look for text from any earlier moment or compare the
    // whole output.
    std::string out_;
    std::string err_;
};

// Compares the four flag words and the control characters one by one; the line speeds are not
// compared.
bool SameTerminalSettings(const termios& a, const termios& b) {
    return a.c_iflag == b.c_iflag && a.c_oflag == b.c_oflag && a.c_cflag == b.c_cflag &&
           a.c_lflag == b.c_lflag && std::equal(std::begin(a.c_cc), std::end(a.c_cc), b.c_cc);
}

class CliLiveTest : public testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the name it chose over the six X, so the string must be writable and
        // afterwards holds the folder's path.
        std::string pattern = (fs::temp_directory_path() / "cli_live_test.XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        fs::create_directories(root_ / "run");
        fs::create_directories(root_ / "locks");
        fs::create_directories(root_ / "config" / "tworra-mellik" / "ports");
        // COM1 to COM9 start as links to names that do not exist, COM3 to missing-3 for instance.
        // A test that needs a working port points its entry elsewhere with MapPort.
        for (int n = 1; n <= 9; ++n)
            MapPort(n, (root_ / ("missing-" + std::to_string(n))).string());
    }
    void TearDown() override { fs::remove_all(root_); }

    void MapPort(int number, const std::string& target) {
        const fs::path entry =
            root_ / "config" / "tworra-mellik" / "ports" / ("COM" + std::to_string(number));
        // create_symlink fails on a name that exists, so the old entry goes first. remove takes
        // the link itself, not its target, and accepts a missing entry.
        fs::remove(entry);
        fs::create_symlink(target, entry);
    }
    std::map<std::string, std::string> Environment() const {
        std::map<std::string, std::string> environment = GermanUserEnvironment();
        // insert keeps a value that is already in the map, so these three apply only where
        // GermanUserEnvironment does not set the same name.
        environment.insert({{"XDG_CONFIG_HOME", (root_ / "config").string()},
                            {"XDG_DATA_HOME", (root_ / "data").string()},
                            {"TM_TEST_LOCK_FOLDER", (root_ / "locks").string()}});
        return environment;
    }
    // The program works in the run folder, where relative file names end up. The returned object
    // is a local of the test, so it is destroyed, and the program ended, before TearDown removes
    // the folders.
    std::unique_ptr<TerminalProgram> Start(const std::vector<std::string>& arguments) {
        return std::make_unique<TerminalProgram>(arguments, Environment(), root_ / "run");
    }

    fs::path root_;
};

// Each way out of run, and the terminal's settings after it.
struct WayOut {
    const char* name;
    const char* keys;  // typed, else the signal is sent
    // Used only when keys is null; the rows that type a key hold 0.
    int signal;
    int status;
};

class CliRunEndTest : public CliLiveTest, public testing::WithParamInterface<WayOut> {};

TEST_P(CliRunEndTest, TheBoardEchoesTypedKeysAndTheTerminalComesBack) {
    auto program = Start({"--port", "virtual", "run"});
    ASSERT_TRUE(program->Await("läuft", true)) << program->Err();
    const termios running = program->Now();
    EXPECT_EQ(running.c_lflag & (ICANON | ECHO), 0u) << "keys go at once and unechoed";
    EXPECT_NE(running.c_lflag & ISIG, 0u) << "Ctrl+C still stops";
    // The first program of a new board echoes each byte; only it puts the keys on the screen.
    // A key that comes while the chip is still starting is lost, as on the board.
    bool started = false;
    // At most 20 tries of half a second. Await searches the whole output, so a late echo of an
    // earlier key also ends the loop.
    for (int attempt = 0; attempt < 20 && !started; ++attempt) {
        program->Type("t");
        started = program->Await("t", false, std::chrono::milliseconds(500));
    }
    ASSERT_TRUE(started) << program->Err();
    const std::string before = program->Out();
    program->Type("m");
    ASSERT_TRUE(program->Await("m$", false)) << program->Out();
    // Exactly one more character: were the terminal echoing too, the key would show up twice.
    EXPECT_EQ(program->Out(), before + "m");
    if (GetParam().keys != nullptr) {
        program->Type(GetParam().keys);
    } else {
        program->Signal(GetParam().signal);
    }
    // Wait comes before the comparison below, so the settings are those the program left behind at
    // its end.
    EXPECT_EQ(program->Wait(), GetParam().status) << program->Err();
    EXPECT_TRUE(SameTerminalSettings(program->Now(), program->Before()));
}

// A status of 0 means that the program caught the signal and ended on its own; had SIGTERM killed
// it, Wait would give 128 + 15 = 143.
INSTANTIATE_TEST_SUITE_P(
    WaysOut, CliRunEndTest,
    testing::Values(WayOut{"CtrlC", "\x03", 0, 0}, WayOut{"Sigterm", nullptr, SIGTERM, 0},
                    WayOut{"Sighup", nullptr, SIGHUP, 0},
                    // Ctrl+\ ends the program by its signal, the terminal restored first.
                    WayOut{"CtrlBackslash", "\x1c", 0, 128 + SIGQUIT}),
    [](const testing::TestParamInfo<WayOut>& row) { return std::string(row.param.name); });

TEST_F(CliLiveTest, CtrlZGivesTheTerminalBackAndFgTakesItAgain) {
    auto program = Start({"--port", "virtual", "run"});
    ASSERT_TRUE(program->Await("läuft", true)) << program->Err();
    // The settings while running, to be compared with those after the program continues.
    const termios raw = program->Now();
    program->Type("\x1a");
    ASSERT_TRUE(program->AwaitStopped());
    EXPECT_TRUE(SameTerminalSettings(program->Now(), program->Before()));
    // What a shell's fg sends to a stopped job.
    program->Signal(SIGCONT);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    // kill returns before the program has acted on the signal, so its settings are polled for up
    // to five seconds; the check after the loop decides.
    while (!SameTerminalSettings(program->Now(), raw) && std::chrono::steady_clock::now() < end)
        usleep(1000);
    EXPECT_TRUE(SameTerminalSettings(program->Now(), raw));
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Err();
    EXPECT_TRUE(SameTerminalSettings(program->Now(), program->Before()));
}

TEST_F(CliLiveTest, RunWritesTheFileThenAvrGdbDebugsTheRunningBoard) {
    // Port 0 asks for a free one, so runs side by side do not collide; the number is then read
    // from the program's message.
    auto program = Start({"--port", "virtual", "run", "--gdb", "0", kAverageHex});
    ASSERT_TRUE(program->Await("GDB-Server auf localhost:[0-9]+", true)) << program->Err();
    EXPECT_THAT(program->Err(), HasSubstr("ok: 6 Seiten in"));
    std::smatch port;
    // A copy, because the match results point into the searched string, and the program's own
    // buffer grows with later reads.
    const std::string err = program->Err();
    ASSERT_TRUE(std::regex_search(err, port, std::regex("localhost:([0-9]+)")));
    ProcessSetup gdb;
    // -nx keeps the user's gdb start-up files out, and -batch ends gdb after the last command. The
    // commands run in this order, each relying on where the one before left the chip.
    gdb.arguments = {"-batch",
                     "-nx",
                     TM_AVERAGE_ELF,
                     "-ex",
                     "target remote localhost:" + port[1].str(),
                     "-ex",
                     "break average",
                     "-ex",
                     "continue",
                     "-ex",
                     "next",
                     "-ex",
                     "next",
                     "-ex",
                     "next",
                     "-ex",
                     "next",
                     "-ex",
                     "print/u sum",
                     "-ex",
                     "finish",
                     "-ex",
                     "set var mean = 200",
                     "-ex",
                     "print/u mean",
                     "-ex",
                     "detach"};
    gdb.workingFolder = (root_ / "run").string();
    const ProcessResult session = RunProcess(TM_AVR_GDB, gdb);
    EXPECT_THAT(session.out, HasSubstr("Breakpoint 1, average ("));
    // $1, $2 and $3 are gdb's running numbers for shown values: print, the result of finish, print
    // again. Another print in between would shift them.
    EXPECT_THAT(session.out, HasSubstr("$1 = 90\n"));
    EXPECT_THAT(session.out, HasSubstr("Value returned is $2 = 48 '0'"));
    EXPECT_THAT(session.out, HasSubstr("$3 = 200\n"));
    EXPECT_THAT(session.out, HasSubstr("[Inferior 1 (Remote target) detached]"));
    // Waits until the server has noticed the detach, so that the signal does not fall into a
    // session that is still closing.
    ASSERT_TRUE(program->Await("avr-gdb getrennt", true)) << program->Err();
    program->Signal(SIGTERM);
    EXPECT_EQ(program->Wait(), 0) << program->Err();
    EXPECT_THAT(program->Err(), HasSubstr("avr-gdb verbunden (127.0.0.1), der Chip hält an"));
}

TEST_F(CliLiveTest, RunOfATakenGdbPortEndsBeforeTheBoardRuns) {
    // A listener of the test holds a port on 127.0.0.1.
    const int holder = socket(AF_INET, SOCK_STREAM, 0);
    // The zeroed address leaves the port at 0, so the system picks a free one at bind; getsockname
    // then tells which. The socket stays open until the program has ended, so the port is taken
    // throughout.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(holder, 1), 0);
    socklen_t size = sizeof address;
    getsockname(holder, reinterpret_cast<sockaddr*>(&address), &size);
    const std::string port = std::to_string(ntohs(address.sin_port));
    auto program = Start({"--port", "virtual", "run", "--gdb", port});
    EXPECT_EQ(program->Wait(), 6);
    // The whole of standard error is compared, so a message that the board is running would fail
    // here as well.
    EXPECT_EQ(program->Err(), "tworra-mellik-cli: GDB-Server: Port " + port + ": schon belegt\n");
    EXPECT_TRUE(SameTerminalSettings(program->Now(), program->Before()));
    close(holder);
}

// What monitor shows of bytes that come in on a pseudo-terminal as COM3, and its log.
struct MonitorCase {
    const char* name;
    std::vector<std::string> options;
    std::vector<std::string> bursts;  // written with a pause between them
    // Matched against the log file in full, so it has to account for every character, line ends
    // included.
    const char* shown;                // a regular expression for the whole output
};

class CliMonitorTest : public CliLiveTest, public testing::WithParamInterface<MonitorCase> {};

TEST_P(CliMonitorTest, ShowsAndLogsWhatComesIn) {
    int master = -1;
    int slave = -1;
    ASSERT_EQ(openpty(&master, &slave, nullptr, nullptr, nullptr), 0);
    termios raw{};
    tcgetattr(slave, &raw);
    // A fresh pseudo-terminal echoes and translates line ends. Raw settings let the bytes pass
    // unchanged even before the program has opened the port.
    cfmakeraw(&raw);
    tcsetattr(slave, TCSANOW, &raw);
    // ttyname gives the device path of the slave, which COM3 now links to; what the test writes to
    // the master arrives there as received data.
    MapPort(3, ttyname(slave));
    const fs::path log = root_ / "run" / "monitor.log";
    std::vector<std::string> arguments = {"--port", "COM3", "monitor", "--log", log.string()};
    arguments.insert(arguments.end(), GetParam().options.begin(), GetParam().options.end());
    auto program = Start(arguments);
    ASSERT_TRUE(program->Await("COM3, [0-9]+ Baud; Ende mit Strg\\+C", true)) << program->Err();
    for (const std::string& burst : GetParam().bursts) {
        ASSERT_EQ(write(master, burst.data(), burst.size()), static_cast<ssize_t>(burst.size()));
        // The pause separates the bursts, which ends a hex line between them, and gives the
        // program time to show the last one before the signal stops it.
        usleep(300'000);
    }
    program->Signal(SIGINT);
    EXPECT_EQ(program->Wait(), 0) << program->Err();
    const std::string shown = program->Out();
    // The terminal turns each LF into CR LF; the log holds what was shown as it was.
    EXPECT_THAT(ReadFile(log), MatchesRegex(GetParam().shown));
    // Dropping each CR undoes the terminal's translation: Hallo CR LF on the screen becomes Hallo
    // LF, as in the log.
    std::string unterminated;
    for (const char c : shown)
        if (c != '\r') unterminated += c;
    EXPECT_EQ(unterminated, ReadFile(log));
    close(master);
    close(slave);
}

// In Text, CR LF gives one line end, while LF followed by CR gives two, and the escape byte
// appears as <1B>. In Hex, the pause closes 01 02 after two bytes; of the next 17 bytes, 16 fill a
// line and the g, 67, stands alone on the last one.
INSTANTIATE_TEST_SUITE_P(
    Views, CliMonitorTest,
    testing::Values(MonitorCase{"Text", {}, {"Hallo\r\nWelt", "\x1b!\n\r"}, "Hallo\nWelt<1B>!\n\n"},
                    MonitorCase{"TextTimed",
                                {"--time"},
                                {"eins\n", "zwei\n"},
                                " +[0-9]+,[0-9]{3} s  eins\n +[0-9]+,[0-9]{3} s  zwei\n"},
                    // A pause ends a hex line, as do 16 bytes.
                    MonitorCase{"Hex",
                                {"--hex"},
                                {"\x01\x02", "0123456789abcdefg"},
                                "01 02\n30 31 32 33 34 35 36 37 38 39 61 62 63 64 65 66\n67\n"},
                    MonitorCase{"HexTimed",
                                {"--hex", "--time", "--baud", "115200"},
                                {"\xff"},
                                " +[0-9]+,[0-9]{3} s  FF\n"}),
    [](const testing::TestParamInfo<MonitorCase>& row) { return std::string(row.param.name); });

TEST_F(CliLiveTest, MonitorRefusesALogItCannotMakeAndLeavesALinkAlone) {
    const fs::path target = root_ / "someone-elses-file";
    // The temporary stream is closed at the end of this statement, so the content is on file
    // before the program starts.
    std::ofstream(target) << "kept";
    // The name is relative to the run folder, which has no folder fehlt.
    auto refused = Start({"--port", "virtual", "monitor", "--log", "fehlt/monitor.log"});
    EXPECT_EQ(refused->Wait(), 3);
    EXPECT_EQ(refused->Err(), "tworra-mellik-cli: Logdatei fehlt/monitor.log: nicht gefunden\n");

    // A link at the log's name is replaced, never written through.
    fs::create_symlink(target, root_ / "run" / "linked.log");
    auto linked = Start({"--port", "virtual", "monitor", "--log", "linked.log"});
    ASSERT_TRUE(linked->Await("Ende mit Strg", true)) << linked->Err();
    linked->Signal(SIGTERM);
    EXPECT_EQ(linked->Wait(), 0);
    // Both checks are needed: the link's target keeps its content, and the name in the run folder
    // is no longer a link.
    EXPECT_EQ(ReadFile(target), "kept");
    EXPECT_FALSE(fs::is_symlink(root_ / "run" / "linked.log"));
}

struct UsageCase {
    const char* name;
    std::vector<std::string> arguments;
    // Without the program's name in front and the line end behind, which the test adds.
    const char* error;
};

class CliLiveUsageTest : public CliLiveTest, public testing::WithParamInterface<UsageCase> {};

TEST_P(CliLiveUsageTest, RefusesWithItsReason) {
    auto program = Start(GetParam().arguments);
    EXPECT_EQ(program->Wait(), 2);
    // Compared in full, so the reason must be the only thing on standard error.
    EXPECT_EQ(program->Err(), std::string("tworra-mellik-cli: ") + GetParam().error + "\n");
}

// 65536 is the first number above the range, and --gdb=x1 also covers the form with an equals
// sign. COM3 leads to a missing device here, yet the reason given is the wrong use of run. Of
// surplus arguments the first one is named: x.hex for monitor, which takes none, and b.hex for
// run, which takes one.
INSTANTIATE_TEST_SUITE_P(
    Usage, CliLiveUsageTest,
    testing::Values(
        UsageCase{"RunOnARealPort",
                  {"--port", "COM3", "run"},
                  "run gilt nur für die virtuelle Platine (--port virtual)."},
        UsageCase{"GdbOutOfRange",
                  {"--port", "virtual", "run", "--gdb", "65536"},
                  "Die Option --gdb braucht einen Port von 1 bis 65535 (0: ein freier). Hilfe mit "
                  "tworra-mellik-cli --help"},
        UsageCase{"GdbNotANumber",
                  {"--port", "virtual", "run", "--gdb=x1"},
                  "Die Option --gdb braucht einen Port von 1 bis 65535 (0: ein freier). Hilfe mit "
                  "tworra-mellik-cli --help"},
        UsageCase{"GdbForMonitor",
                  {"monitor", "--gdb", "1234"},
                  "Die Option --gdb gilt nur für run. Hilfe mit tworra-mellik-cli --help"},
        UsageCase{"BaudUnknown",
                  {"monitor", "--baud", "1234"},
                  "Die Baudrate 1234 gibt es nicht; möglich sind 300, 600, 1200, 2400, 4800, "
                  "9600, 19200, 38400 und 115200. Hilfe mit tworra-mellik-cli --help"},
        UsageCase{"BaudForWrite",
                  {"write", "x.hex", "--baud", "9600"},
                  "Die Option --baud gilt nur für run und monitor. Hilfe mit tworra-mellik-cli "
                  "--help"},
        UsageCase{"HexForRun",
                  {"run", "--hex"},
                  "Die Option --hex und --time gilt nur für monitor. Hilfe mit "
                  "tworra-mellik-cli --help"},
        UsageCase{"LogWithoutFile",
                  {"monitor", "--log"},
                  "Option --log braucht eine Datei. Hilfe mit tworra-mellik-cli --help"},
        UsageCase{"MonitorTakesNoFile",
                  {"monitor", "x.hex"},
                  "Zu viele Argumente: x.hex. Hilfe mit tworra-mellik-cli --help"},
        UsageCase{"RunTakesOneFile",
                  {"run", "a.hex", "b.hex"},
                  "Zu viele Argumente: b.hex. Hilfe mit tworra-mellik-cli --help"}),
    [](const testing::TestParamInfo<UsageCase>& row) { return std::string(row.param.name); });

}  // namespace
