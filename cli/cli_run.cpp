#include "cli_run.h"

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "decimal_separator.h"
#include "exit_status.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "isp_link.h"
#include "live_port.h"
#include "pass_progress.h"
#include "port_choice.h"
#include "port_platform.h"
#include "port_recorder.h"
#include "port_settings.h"
#include "process_start.h"
#include "program_name.h"
#include "serial_line.h"
#include "signal_trace.h"
#include "status_texts.h"
#include "vcd_file.h"

#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif
#ifdef TM_PASS_HANDOFF
#include "window_pass.h"
#endif

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

constexpr const char* kProgram = ProgramName::kCommandLine;

// Asks about standard error because the progress display is drawn there; redirecting standard
// output leaves the display as it is.
bool StandardErrorIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) != 0;
#endif
}

// The status texts carry the blanks that place them in the window's field.
std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    // The result still points into the caller's text, so that text must outlive it. Blanks at the
    // end stay, and a text of blanks alone comes back empty.
    return text;
}

// The one line that says why the program stops.
int Fail(int status, std::string_view statusText, const std::string& detail) {
    // A string_view need not end in a zero byte, so its length is passed along as the precision,
    // which printf expects as an int.
    std::fprintf(stderr, "%s: %.*s: %s\n", kProgram, static_cast<int>(Trimmed(statusText).size()),
                 Trimmed(statusText).data(), detail.c_str());
    return status;
}

// Expects an outcome other than Loaded: the default branch would turn that one into kFileNotOpened
// as well.
int LoadFailureStatus(HexImage::LoadOutcome outcome) {
    switch (outcome) {
        case HexImage::LoadOutcome::Refused:
        case HexImage::LoadOutcome::NoData:
            return ExitStatus::kFileRefused;
        case HexImage::LoadOutcome::ReadError:
            return ExitStatus::kFileReadError;
        default:
            return ExitStatus::kFileNotOpened;
    }
}

// Loads the file as both buttons load theirs; 0 when loaded, else the exit status.
int Load(const std::string& file, HexImage::LoadResult& result) {
    result = HexImage::LoadHexFile(file);
    if (result.outcome == HexImage::LoadOutcome::Loaded) return ExitStatus::kDone;
    // The loader's message may name the file itself.
    std::string detail = file;
    if (result.message.find(file) != std::string::npos) {
        detail = result.message;
    } else if (!result.message.empty()) {
        detail += ": " + result.message;
    }
    return Fail(LoadFailureStatus(result.outcome), StatusText(result.outcome), detail);
}

int List(const std::string& file) {
    HexImage::LoadResult result;
    if (const int status = Load(file, result); status != ExitStatus::kDone) return status;
    for (const std::string& line : result.listing) std::printf("%s\n", line.c_str());
    return ExitStatus::kDone;
}

// As the user knows the signal that stopped the pass.
std::string SignalName(int signal) {
    switch (signal) {
        case SIGTERM:
            return "SIGTERM";
#ifdef SIGHUP
        case SIGHUP:
            return "SIGHUP";
#endif
        // SIGINT lands here, and so does 0, no signal noted, which Write likewise counts as an
        // interruption.
        default:
            return "Strg+C";
    }
}

// 130 for Ctrl+C, else 128 + the signal, as the shell reports a program it ended.
int StopStatus(int signal) {
    return signal == SIGINT || signal == 0 ? ExitStatus::kInterrupted
                                           : ExitStatus::kSignalBase + signal;
}

// The result of Open is left aside, so a port that cannot be opened still gets its line. The port
// is closed again before the next one is tried.
void ShowPort(const PortChoice::Choice& choice) {
    PortChoice::Open(choice);
    SerialLine::PortClose();
    std::printf("%s\n", PortChoice::Describe(choice).c_str());
}

// Each port's lock is taken and released in turn: a stop signal ends the list between two.
int Ports() {
    const PassProgress::StopSignals stopSignals;
    std::vector<PortChoice::Choice> choices;
    for (int number = 1; number <= 9; ++number)
        choices.push_back({number, "COM" + std::to_string(number), {}});
#ifdef TM_VIRTUAL_BOARD
    choices.push_back(PortChoice::VirtualBoardChoice());
#endif
    for (const PortChoice::Choice& choice : choices) {
        if (const int signal = PassProgress::InterruptSignal(); signal != 0) {
            return Fail(StopStatus(signal), StatusText(WriteOutcome::Stopped), SignalName(signal));
        }
        ShowPort(choice);
    }
    return ExitStatus::kDone;
}

// What the chip holds after a pass that ended early, as the pass's result says: the chip is
// erased from the end of Chip Erase on, before the first page is counted.
std::string ChipAfter(const PassProgress& progress) {
    const std::optional<WriteResult> result = progress.Result();
    if (!result) return ChipContentText(false, 0);
    return ChipContentText(result->erased, result->pagesWritten);
}

// The recording of a pass for --trace: the port's lines on platform, and the board's pins when
// the port is the virtual board.
class PassRecording {
  public:
    PassRecording(const std::optional<std::string>& path, const PortChoice::Choice& choice,
                  PortPlatform::Platform& platform)
        : path_(path) {
        if (!path_) return;
        trace_.emplace(platform.CounterFrequency());
        // A pass longer than the live view keeps is saved whole.
        trace_->Hold();
        recorder_.emplace(*trace_, platform);
        recording_.emplace(*recorder_);
#ifdef TM_VIRTUAL_BOARD
        board_ = choice.portNumber == PortSettings::kVirtualBoardPortNumber;
        if (board_) VirtualBoard::RecordInto(&*trace_);
#else
        (void)choice;
#endif
    }
    PassRecording(const PassRecording&) = delete;
    PassRecording& operator=(const PassRecording&) = delete;
    ~PassRecording() {
        Stop();
    }

    // Saves the file; empty when saved (or not asked for), else why not, in German.
    std::string Save() {
        if (!path_) return {};
        const std::int64_t end = recorder_->CounterNow();
        Stop();
        trace_->CatchUp(end);
        return Signals::SaveVcd(*trace_, end, *path_);
    }

  private:
    void Stop() {
        recording_.reset();
        recorder_.reset();
#ifdef TM_VIRTUAL_BOARD
        if (board_) VirtualBoard::RecordInto(nullptr);
        board_ = false;
#endif
    }

    std::optional<std::string> path_;
    bool board_ = false;
    std::optional<Signals::Trace> trace_;
    std::optional<Signals::PortRecorder> recorder_;
    std::optional<PortPlatform::Installation> recording_;
};

// A --verbose line: the time since the command began, then the text.
void Tell(const CommandLine::Request& request, const std::string& text) {
    if (request.verbosity != CommandLine::Verbosity::Verbose) return;
    std::fprintf(stderr, "%s%s\n", TimeStamp(SerialLine::ClockMillis()).c_str(), text.c_str());
}

// What a pass of the loaded file would write and how long it would take; no port is touched.
int DryRun(const CommandLine::Request& request, const PortChoice::Choice& choice, int pages) {
    // A quiet dry run tells its result by the exit status alone; the port choice and the file have
    // been checked by now.
    if (request.verbosity == CommandLine::Verbosity::Quiet) return ExitStatus::kDone;
    // Pages count from 0: one page reads "Seite 0", three read "Seite 0 bis 2". The temporary
    // strings live until printf has returned.
    std::printf("%s: %s (Seite 0%s), Port %s\n", request.file.c_str(), PagesText(pages).c_str(),
                pages > 1 ? (" bis " + std::to_string(pages - 1)).c_str() : "",
                choice.name.c_str());
    std::printf("Das Schreiben dauert mindestens %s.\n",
                MinutesSeconds(MinimumPassMillis(pages)).c_str());
    return ExitStatus::kDone;
}

// How the pass shows its progress on standard error; the plain display names the pass first.
PassProgress::Display ProgressDisplay(const CommandLine::Request& request,
                                      const PortChoice::Choice& choice, int pages) {
    const bool terminal = StandardErrorIsTerminal();
    PassProgress::Display display =
        terminal ? PassProgress::Display::Bar : PassProgress::Display::Stages;
    if (request.verbosity == CommandLine::Verbosity::Verbose) {
        display = PassProgress::Display::TimedStages;
    } else if (request.verbosity == CommandLine::Verbosity::Quiet) {
        display = PassProgress::Display::Nothing;
    } else if (!terminal) {
        std::fprintf(stderr, "%s geladen, %s, Port %s\n", request.file.c_str(),
                     PagesText(pages).c_str(), choice.name.c_str());
    }
    return display;
}

// The pass's last lines and its exit status, whoever made the pass.
int Report(const CommandLine::Request& request, const PortChoice::Choice& choice, int pages,
           const PassProgress& progress, bool entryJumpCopied, const std::string& traceProblem) {
    const WriteOutcome outcome =
        progress.Result() ? progress.Result()->outcome : WriteOutcome::PortFailed;
    if (!traceProblem.empty() && outcome != WriteOutcome::Written)
        std::fprintf(stderr, "%s: %s\n", kProgram, traceProblem.c_str());
    switch (outcome) {
        case WriteOutcome::Written:
            if (request.verbosity != CommandLine::Verbosity::Quiet) {
                std::fprintf(
                    stderr, "%s: %.*s: %s in %s %s\n", kProgram,
                    static_cast<int>(Trimmed(ReloadStatusText(outcome, entryJumpCopied)).size()),
                    Trimmed(ReloadStatusText(outcome, entryJumpCopied)).data(),
                    PagesText(pages).c_str(), MinutesSeconds(progress.ElapsedMillis()).c_str(),
                    std::string(WrittenText(*progress.Result())).c_str());
            }
            if (traceProblem.empty()) return ExitStatus::kDone;
            std::fprintf(stderr, "%s: %s\n", kProgram, traceProblem.c_str());
            return ExitStatus::kTraceNotSaved;
        case WriteOutcome::NoPort:
            return Fail(ExitStatus::kNoPort, StatusText(outcome), PortChoice::Describe(choice));
        case WriteOutcome::PortFailed:
            return Fail(ExitStatus::kPortFailed, StatusText(outcome),
                        PortChoice::Describe(choice) + "; " + ChipAfter(progress));
        case WriteOutcome::PortTooSlow:
            return Fail(ExitStatus::kPortTooSlow, StatusText(outcome),
                        ResultMessage(*progress.Result(), UserLocale::DecimalSeparator()));
        case WriteOutcome::Stalled:
        case WriteOutcome::LinesTooSlow:
            return Fail(ExitStatus::kTimingFault, StatusText(outcome),
                        ResultMessage(*progress.Result(), UserLocale::DecimalSeparator()));
        case WriteOutcome::FlashDiffers:
            return Fail(ExitStatus::kFlashDiffers, StatusText(outcome),
                        ResultMessage(*progress.Result(), UserLocale::DecimalSeparator()));
        case WriteOutcome::NotStored:
            return Fail(ExitStatus::kNotStored, StatusText(outcome),
                        ResultMessage(*progress.Result(), UserLocale::DecimalSeparator()));
        case WriteOutcome::Stopped: {
            const int signal = PassProgress::InterruptSignal();
            return Fail(StopStatus(signal), StatusText(outcome),
                        "nach " + std::to_string(progress.PagesWritten()) + " von " +
                            PagesText(pages) + " (" + SignalName(signal) + "); " +
                            ChipAfter(progress));
        }
    }
    return ExitStatus::kPortFailed;
}

#ifdef TM_PASS_HANDOFF
// A window of this user that holds the virtual board makes the pass for the command line, as
// its own buttons would; nullopt when none takes it, and the board stays refused as in use.
// A --trace or --gdb wants the board in this process: those are not handed over.
std::optional<int> ThroughWindow(const CommandLine::Request& request,
                                 const PortChoice::Choice& choice, int pages) {
    const SerialLine::PortFailure failure = SerialLine::LastFailure();
    if (choice.portNumber != PortSettings::kVirtualBoardPortNumber ||
        failure.reason != SerialLine::FailureReason::InUse || request.trace || request.gdbPort)
        return std::nullopt;
    std::error_code ignored;
    const std::string file = std::filesystem::absolute(request.file, ignored).string();
    const Handoff::Command command =
        request.command == CommandLine::Command::Reload ? Handoff::Command::Reload
        : request.command == CommandLine::Command::Run  ? Handoff::Command::Run
                                                        : Handoff::Command::Write;
    const bool entryJumpCopied =
        command != Handoff::Command::Reload || PatchEntryJump(HexImage::FlashImage);
    std::optional<PassProgress> progress;
    // The progress display starts with the window's first answer, so that a window that
    // refuses leaves no line of it.
    class WindowView final : public FlashWriteView {
      public:
        WindowView(std::optional<PassProgress>& progress, const std::function<void()>& begin)
            : progress_(progress), begin_(begin) {}
        void SetProgressMaximum(int maximum) override { Shown().SetProgressMaximum(maximum); }
        void SetProgressPosition(int position) override { Shown().SetProgressPosition(position); }
        void ShowResult(const WriteResult& result) override { Shown().ShowResult(result); }
        void LetMessagesThrough() override {}
        void StallRecovered(double dtrOnMillis, int page) override {
            Shown().StallRecovered(dtrOnMillis, page);
        }

      private:
        PassProgress& Shown() {
            if (!progress_) begin_();
            return *progress_;
        }
        std::optional<PassProgress>& progress_;
        std::function<void()> begin_;
    };
    WindowView view(progress, [&] {
        if (request.verbosity != CommandLine::Verbosity::Quiet)
            std::fprintf(stderr,
                         "%s: das Fenster (Prozess %d) hält die virtuelle Platine und "
                         "schreibt\n",
                         kProgram, failure.holder);
        progress.emplace(stderr, ProgressDisplay(request, choice, pages));
    });
    const WindowPass::Outcome outcome = WindowPass::HandOver(command, file, view);
    if (!outcome.answered) return std::nullopt;
    if (outcome.busy) {
        return Fail(ExitStatus::kNoPort, StatusText(WriteOutcome::NoPort),
                    "virtuelle Platine (COMV): das Fenster (Prozess " +
                        std::to_string(failure.holder) +
                        ") schreibt gerade selbst – später noch einmal versuchen");
    }
    if (outcome.loadFailed) {
        const auto loadOutcome = static_cast<HexImage::LoadOutcome>(std::min(
            outcome.loadFailed->outcome, static_cast<int>(HexImage::LoadOutcome::ReadError)));
        return Fail(LoadFailureStatus(loadOutcome), StatusText(loadOutcome),
                    outcome.loadFailed->message.empty() ? file : outcome.loadFailed->message);
    }
    if (!progress) progress.emplace(stderr, PassProgress::Display::Nothing);
    if (!outcome.resultShown) {
        return Fail(ExitStatus::kPortFailed, StatusText(WriteOutcome::PortFailed),
                    "virtuelle Platine (COMV): " + outcome.brokenOff + "; " + ChipAfter(*progress));
    }
    return Report(request, choice, pages, *progress, entryJumpCopied, {});
}
#endif

// throughWindow: the window that holds the virtual board made the pass.
int Write(const CommandLine::Request& request, PortPlatform::Platform& platform,
          [[maybe_unused]] bool& throughWindow) {
    SerialLine::ClockStart();
    const PortChoice::Resolved resolved = PortChoice::Resolve(request.port);
    if (!resolved.choice) {
        return Fail(ExitStatus::kNoPort, StatusText(WriteOutcome::NoPort), resolved.error);
    }
    const PortChoice::Choice& choice = *resolved.choice;

    // The file first: a file that is missing or refused never reaches the port.
    HexImage::LoadResult loaded;
    if (const int status = Load(request.file, loaded); status != ExitStatus::kDone) return status;
    const int pages = PageCount(HexImage::HighestAddress);
    Tell(request, request.file + " geladen, " + PagesText(pages));
    if (request.dryRun) return DryRun(request, choice, pages);

    const PassProgress::StopSignals stopSignals;
    PassRecording recording(request.trace, choice, platform);
    if (!PortChoice::Open(choice)) {
#ifdef TM_PASS_HANDOFF
        if (const std::optional<int> status = ThroughWindow(request, choice, pages)) {
            throughWindow = true;
            return *status;
        }
#endif
        return Fail(ExitStatus::kNoPort, StatusText(WriteOutcome::NoPort),
                    PortChoice::Describe(choice));
    }
    if (const int signal = PassProgress::InterruptSignal(); signal != 0) {
        // Stopped while the port was being taken: nothing has reached the chip.
        SerialLine::PortClose();
        return Fail(StopStatus(signal), StatusText(WriteOutcome::Stopped),
                    "vor dem Schreiben (" + SignalName(signal) + "); " + ChipContentText(false, 0));
    }
    const std::string device = PortChoice::Device(choice);
    Tell(request, "Port " + choice.name +
                      (device.empty() || device == choice.name ? "" : " (" + device + ")") +
                      " geöffnet");
    RaiseLinesBeforeLoad();
    const bool entryJumpCopied =
        request.command != CommandLine::Command::Reload || PatchEntryJump(HexImage::FlashImage);

    PassProgress progress(stderr, ProgressDisplay(request, choice, pages));
    WriteFlashImage(HexImage::FlashImage, HexImage::HighestAddress, progress);
    if (progress.Result() && progress.Result()->priority)
        Tell(request, "Priorität des Schreibens: " + PriorityText(*progress.Result()->priority));
    // As the system would at the program's end; the virtual board keeps its flash on close.
    SerialLine::PortClose();
    // The line that gives the exit status comes last.
    const std::string traceProblem = recording.Save();
    return Report(request, choice, pages, progress, entryJumpCopied, traceProblem);
}

#ifdef TM_GDB_SERVER
// The virtual board only: a real board runs by itself.
int RunBoard(const CommandLine::Request& request, PortPlatform::Platform& platform) {
    SerialLine::ClockStart();
    const PortChoice::Resolved resolved = PortChoice::Resolve(request.port);
    if (!resolved.choice) {
        return Fail(ExitStatus::kNoPort, StatusText(WriteOutcome::NoPort), resolved.error);
    }
    if (resolved.choice->portNumber != PortSettings::kVirtualBoardPortNumber) {
        std::fprintf(stderr, "%s: run gilt nur für die virtuelle Platine (--port virtual).\n",
                     kProgram);
        return ExitStatus::kUsage;
    }
    if (!request.file.empty()) {
        bool throughWindow = false;
        if (const int status = Write(request, platform, throughWindow); status != ExitStatus::kDone)
            return status;
        // The window keeps the board, and runs the program on it.
        if (throughWindow) {
            if (request.verbosity != CommandLine::Verbosity::Quiet)
                std::fprintf(stderr, "%s: das Programm läuft im Fenster weiter\n", kProgram);
            return ExitStatus::kDone;
        }
    }
    return LivePort::Run(request, *resolved.choice);
}
#endif

int Run(const std::vector<std::string>& arguments, PortPlatform::Platform& ports) {
#ifdef TM_VIRTUAL_BOARD
    PortPlatform::Platform& platform = VirtualBoard::InFrontOf(ports);
#else
    PortPlatform::Platform& platform = ports;
#endif
    PortPlatform::Install(platform);
    const CommandLine::Parsed parsed = CommandLine::Parse(arguments);
    if (!parsed.request) {
        std::fprintf(stderr, "%s: %s Hilfe mit %s --help\n", kProgram, parsed.error.c_str(),
                     kProgram);
        return ExitStatus::kUsage;
    }
    const CommandLine::Request& request = *parsed.request;
    switch (request.command) {
        case CommandLine::Command::Help:
            std::fputs(CommandLine::HelpText().c_str(), stdout);
            return ExitStatus::kDone;
        case CommandLine::Command::Version:
            std::printf("%s %s\n", kProgram, TM_VERSION);
            return ExitStatus::kDone;
        case CommandLine::Command::List:
            return List(request.file);
        case CommandLine::Command::Ports:
            return Ports();
        case CommandLine::Command::Write:
        case CommandLine::Command::Reload: {
            bool throughWindow = false;
            return Write(request, platform, throughWindow);
        }
        case CommandLine::Command::Run:
#ifdef TM_GDB_SERVER
            return RunBoard(request, platform);
#else
            std::fprintf(stderr, "%s: run gibt es in dieser Fassung nicht.\n", kProgram);
            return ExitStatus::kUsage;
#endif
        case CommandLine::Command::Monitor:
            return LivePort::Monitor(request);
    }
    return ExitStatus::kUsage;
}

}  // namespace

int RunCommandLine(const std::vector<std::string>& arguments, PortPlatform::Platform& ports) {
    ProcessStart::Prepare();
    const int status = Run(arguments, ports);
    // Standard output whose reader has gone: the listing is lost, which can still be said.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0)
        std::fprintf(stderr, "%s: die Ausgabe ließ sich nicht ganz schreiben\n", kProgram);
    return status;
}
