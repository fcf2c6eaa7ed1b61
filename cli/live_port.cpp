#include "live_port.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "exit_status.h"
#include "monitor_lines.h"
#include "new_file.h"
#include "pass_progress.h"
#include "port_settings.h"
#include "program_name.h"
#include "raw_keyboard.h"
#include "serial_line.h"

#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif
#ifdef TM_GDB_SERVER
#include "chip_target.h"
#include "gdb_server.h"
#endif

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>
#endif

namespace LivePort {
namespace {

constexpr const char* kProgram = ProgramName::kCommandLine;
// How long a turn of the loop waits for input at most: the serial line's bytes come through
// within it.
constexpr int kTurnMillis = 5;

void Say(const std::string& text) {
    std::fprintf(stderr, "%s: %s\n", kProgram, text.c_str());
}

// Opens as the window opens its port, at the rate asked for: RTS off, DTR on. A port whose
// lines cannot be switched (a pseudo-terminal) still carries bytes: only run needs the lines.
bool OpenAt(const PortChoice::Choice& choice, std::uint32_t baudRate, bool linesNeeded) {
#ifdef TM_VIRTUAL_BOARD
    if (choice.portNumber == PortSettings::kVirtualBoardPortNumber) VirtualBoard::Install();
#endif
    const std::string device =
        choice.devicePath.empty() ? PortSettings::PortName(choice.portNumber) : choice.devicePath;
    if (SerialLine::PortOpen(device + ":" + std::to_string(baudRate) + ",N,8,1") != 1) return false;
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    return !linesNeeded || SerialLine::PortUsable() == 1;
}

// Everything that waits in the port's buffer now.
std::string TakeReceived() {
    std::string bytes;
    for (std::uint32_t pending = SerialLine::PortPendingInput(); pending > 0; --pending) {
        const int byte = SerialLine::PortReadByte();
        if (byte < 0) break;
        bytes.push_back(static_cast<char>(byte));
    }
    return bytes;
}

// Writes all of bytes; false when the reader has gone.
bool WriteAll(int descriptor, std::string_view bytes) {
    while (!bytes.empty()) {
#ifdef _WIN32
        const int count = _write(descriptor, bytes.data(), static_cast<unsigned>(bytes.size()));
#else
        const ssize_t count = write(descriptor, bytes.data(), bytes.size());
        if (count < 0 && errno == EINTR) continue;
#endif
        if (count <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(count));
    }
    return true;
}

// Waits up to kTurnMillis for one of descriptors to be readable; the readable ones.
std::vector<bool> Wait(const std::vector<int>& descriptors) {
#ifdef _WIN32
    Sleep(kTurnMillis);
    return std::vector<bool>(descriptors.size(), false);
#else
    std::vector<pollfd> waiting;
    for (const int descriptor : descriptors) waiting.push_back({descriptor, POLLIN, 0});
    std::vector<bool> readable(descriptors.size(), false);
    if (poll(waiting.data(), waiting.size(), kTurnMillis) <= 0) return readable;
    for (std::size_t i = 0; i < waiting.size(); ++i)
        readable[i] = (waiting[i].revents & (POLLIN | POLLHUP | POLLERR)) != 0;
    return readable;
#endif
}

// While it lives: Ctrl+C, SIGTERM and SIGHUP end the loop (a reader that went away ends nothing:
// the program's start made a closed output a write failure).
class StopSignals {
  public:
    static bool Came() { return PassProgress::InterruptSignal() != 0; }

  private:
    PassProgress::StopSignals noted_;
};

// The log of monitor: a new file put in the name's place at once, so that it can be followed
// while it grows.
class LogFile {
  public:
    // nullopt: opened (or none asked for); else why not, in German.
    std::optional<std::string> Open(const std::optional<std::string>& path) {
        if (!path) return std::nullopt;
        int error = 0;
        const auto created = NewFile::CreateBeside(*path, 0644, error);
        if (!created) return *path + ": " + NewFile::ErrorText(error);
        // The draft goes in place at once, under the helper's rules for what it may replace;
        // a second descriptor of it goes on growing there.
        const int kept = ::dup(created->descriptor);
        if (kept < 0) {
            error = errno;
            NewFile::Discard(*created);
            return *path + ": " + NewFile::ErrorText(error);
        }
        if (const int placed = NewFile::PutInPlace(*created, *path); placed != 0) {
            ::close(kept);
            return *path + ": " + NewFile::ErrorText(placed);
        }
        descriptor_ = kept;
        path_ = *path;
        return std::nullopt;
    }
    // nullopt, or why the log failed.
    std::optional<std::string> Write(std::string_view text) {
        if (descriptor_ < 0 || text.empty()) return std::nullopt;
        if (WriteAll(descriptor_, text)) return std::nullopt;
        const int error = errno;
        Close();
        return path_ + ": " + NewFile::ErrorText(error);
    }
    std::optional<std::string> Close() {
        if (descriptor_ < 0) return std::nullopt;
        const int descriptor = std::exchange(descriptor_, -1);
        int error = NewFile::Write(descriptor, {});
        if (::close(descriptor) != 0 && error == 0) error = errno;
        if (error == 0) return std::nullopt;
        return path_ + ": " + NewFile::ErrorText(error);
    }
    ~LogFile() { Close(); }

  private:
    int descriptor_ = -1;
    std::string path_;
};

std::string BaudText(std::uint32_t baudRate) {
    return std::to_string(baudRate) + " Baud";
}

}  // namespace

#ifdef TM_GDB_SERVER
int Run(const CommandLine::Request& request, const PortChoice::Choice& choice) {
    if (!OpenAt(choice, request.baudRate, true)) {
        Say("kein Port: " + PortChoice::Describe(choice));
        return ExitStatus::kNoPort;
    }
    ChipTarget target;
    std::unique_ptr<GdbRemote::Server> server;
    if (request.gdbPort) {
        std::string error;
        server = GdbRemote::Server::Listen(
            *request.gdbPort, target, [](const std::string& text) { Say(text); }, error);
        if (!server) {
            SerialLine::PortClose();
            Say("GDB-Server: " + error);
            return ExitStatus::kNoPort;
        }
        const std::string where = "localhost:" + std::to_string(server->Port());
        Say("GDB-Server auf " + where +
            " (nur 127.0.0.1 und ::1): avr-gdb PROGRAMM.elf -ex "
            "'target remote " +
            where + "'");
    }
    StopSignals stopSignals;
    RawKeyboard keyboard;
    // Told once the keys go to the board.
    if (request.verbosity != CommandLine::Verbosity::Quiet) {
        Say("die virtuelle Platine läuft, " + BaudText(request.baudRate) +
            " an Standardeingabe und Standardausgabe; Ende mit Strg+C");
    }
    bool keysOpen = true;
    while (!StopSignals::Came()) {
        std::vector<int> descriptors;
        if (keysOpen) descriptors.push_back(0);
        if (server) {
            for (const int descriptor : server->Descriptors()) descriptors.push_back(descriptor);
        }
        const std::vector<bool> readable = Wait(descriptors);
        if (keysOpen && readable[0]) {
            char keys[256];
            const ssize_t count = read(0, keys, sizeof keys);
            if (count > 0) {
                for (ssize_t i = 0; i < count; ++i)
                    SerialLine::PortWriteByte(static_cast<std::uint8_t>(keys[i]));
            } else if (count == 0 || errno != EINTR) {
                keysOpen = false;  // the board runs on without a keyboard
            }
        }
        VirtualBoard::CatchUp();
        if (!WriteAll(1, TakeReceived())) break;
        if (server) server->Poll();
    }
    server.reset();
    SerialLine::PortClose();
    return ExitStatus::kDone;
}
#endif

int Monitor(const CommandLine::Request& request) {
    SerialLine::ClockStart();
    const PortChoice::Resolved resolved = PortChoice::Resolve(request.port);
    if (!resolved.choice) {
        Say("kein Port: " + resolved.error);
        return ExitStatus::kNoPort;
    }
    const PortChoice::Choice& choice = *resolved.choice;
    LogFile log;
    if (const auto problem = log.Open(request.log)) {
        Say("Logdatei " + *problem);
        return ExitStatus::kFileNotOpened;
    }
    if (!OpenAt(choice, request.baudRate, false)) {
        log.Close();
        Say("kein Port: " + PortChoice::Describe(choice));
        return ExitStatus::kNoPort;
    }
#ifdef TM_VIRTUAL_BOARD
    const bool board = choice.portNumber == PortSettings::kVirtualBoardPortNumber;
#endif
    // A port that failed in its line calls gives no sign of a later failure.
    const bool watchable = SerialLine::PortUsable() == 1;
    if (request.verbosity != CommandLine::Verbosity::Quiet)
        Say(choice.name + ", " + BaudText(request.baudRate) + "; Ende mit Strg+C");
    StopSignals stopSignals;
    MonitorLines lines(request.hex, request.time);
    const double start = SerialLine::ClockMillis();
    int status = ExitStatus::kDone;
    std::optional<std::string> logProblem;
    const auto show = [&](const std::string& text) {
        if (text.empty()) return true;
        if (!logProblem) logProblem = log.Write(text);
        return WriteAll(1, text);
    };
    while (!StopSignals::Came()) {
        Wait({});
#ifdef TM_VIRTUAL_BOARD
        if (board) VirtualBoard::CatchUp();
#endif
        const std::string received = TakeReceived();
        const double now = SerialLine::ClockMillis() - start;
        std::string shown;
        for (const char byte : received) shown += lines.Take(static_cast<std::uint8_t>(byte), now);
        shown += lines.Idle(now);
        if (!show(shown)) break;
        if (watchable && SerialLine::PortUsable() != 1) {
            show(lines.Finish());
            Say("Port ausgefallen: " + PortChoice::Describe(choice));
            status = ExitStatus::kPortFailed;
            break;
        }
    }
    show(lines.Finish());
    SerialLine::PortClose();
    if (!logProblem) logProblem = log.Close();
    if (logProblem) {
        Say("Logdatei " + *logProblem);
        if (status == ExitStatus::kDone) status = ExitStatus::kLogNotWritten;
    }
    return status;
}

}  // namespace LivePort
