#include "command_line.h"

#include <array>
#include <csignal>
#include <string_view>
#include <utility>

#include "exit_status.h"

namespace CommandLine {
namespace {

struct CommandName {
    std::string_view name;
    Command command;
    bool takesFile;
};

constexpr std::array<CommandName, 4> kCommands{{
    {"write", Command::Write, true},
    {"reload", Command::Reload, true},
    {"list", Command::List, true},
    {"ports", Command::Ports, false},
}};

Parsed Error(std::string text) {
    Parsed parsed;
    parsed.error = std::move(text);
    return parsed;
}

struct Options {
    std::optional<std::string> port;
    std::optional<std::string> trace;
    bool help = false;
    bool version = false;
    bool verbose = false;
    bool quiet = false;
    bool dryRun = false;
};

// A flag of one letter, alone or in a group such as "-vn"; false for a letter that is none.
bool SetShortFlag(char letter, Options& options) {
    switch (letter) {
        case 'h':
            options.help = true;
            return true;
        case 'V':
            options.version = true;
            return true;
        case 'v':
            options.verbose = true;
            return true;
        case 'q':
            options.quiet = true;
            return true;
        case 'n':
            options.dryRun = true;
            return true;
        default:
            return false;
    }
}

bool SetLongFlag(std::string_view argument, Options& options) {
    if (argument == "--help") return options.help = true;
    if (argument == "--version") return options.version = true;
    if (argument == "--verbose") return options.verbose = true;
    if (argument == "--quiet") return options.quiet = true;
    if (argument == "--dry-run") return options.dryRun = true;
    return false;
}

}  // namespace

// A parser of its own rather than getopt_long: the same code on Linux and Windows, and
// German messages instead of the C library's English ones.
Parsed Parse(const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    Options options;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            operands.insert(operands.end(), arguments.begin() + static_cast<long>(i) + 1,
                            arguments.end());
            break;
        }
        if (argument == "--port") {
            if (i + 1 == arguments.size()) return Error("Option --port braucht einen Port.");
            options.port = arguments[++i];
        } else if (argument.starts_with("--port=")) {
            options.port = argument.substr(std::string_view("--port=").size());
        } else if (argument == "--trace") {
            if (i + 1 == arguments.size()) return Error("Option --trace braucht eine Datei.");
            options.trace = arguments[++i];
        } else if (argument.starts_with("--trace=")) {
            options.trace = argument.substr(std::string_view("--trace=").size());
        } else if (argument.starts_with("--")) {
            if (!SetLongFlag(argument, options))
                return Error("Unbekannte Option " + argument + ".");
        } else if (argument.size() > 1 && argument.front() == '-') {
            for (std::size_t letter = 1; letter < argument.size(); ++letter) {
                if (argument[letter] == 'p') {
                    // The rest of the group is the port, else the next argument.
                    if (letter + 1 < argument.size()) {
                        options.port = argument.substr(letter + 1);
                    } else if (i + 1 < arguments.size()) {
                        options.port = arguments[++i];
                    } else {
                        return Error("Option -p braucht einen Port.");
                    }
                    break;
                }
                if (!SetShortFlag(argument[letter], options)) {
                    return Error("Unbekannte Option -" + std::string(1, argument[letter]) + ".");
                }
            }
        } else {
            operands.push_back(argument);
        }
    }
    if (options.port && options.port->empty())
        return Error("Die Option --port braucht einen Port.");
    if (options.trace && options.trace->empty()) {
        return Error("Die Option --trace braucht eine Datei.");
    }
    if (options.verbose && options.quiet) {
        return Error("Die Optionen --verbose und --quiet schließen einander aus.");
    }

    Request request;
    request.port = options.port;
    request.verbosity = options.verbose ? Verbosity::Verbose
                        : options.quiet ? Verbosity::Quiet
                                        : Verbosity::Normal;
    request.dryRun = options.dryRun;
    if (options.help || options.version) {
        request.command = options.help ? Command::Help : Command::Version;
        Parsed parsed;
        parsed.request = request;
        return parsed;
    }
    if (operands.empty()) return Error("Kein Befehl angegeben.");
    const CommandName* found = nullptr;
    for (const CommandName& command : kCommands) {
        if (command.name == operands.front()) found = &command;
    }
    if (found == nullptr) return Error("Unbekannter Befehl " + operands.front() + ".");
    const std::size_t wanted = found->takesFile ? 2 : 1;
    if (operands.size() < wanted) {
        return Error("Der Befehl " + operands.front() + " braucht eine HEX-Datei.");
    }
    if (operands.size() > wanted) return Error("Zu viele Argumente: " + operands[wanted] + ".");
    request.command = found->command;
    const bool writes = request.command == Command::Write || request.command == Command::Reload;
    if (options.trace && !writes) return Error("Die Option --trace gilt nur für write und reload.");
    if (options.dryRun && !writes)
        return Error("Die Option --dry-run gilt nur für write und reload.");
    request.trace = options.trace;
    if (found->takesFile) request.file = operands[1];
    Parsed parsed;
    parsed.request = request;
    return parsed;
}

Usage::Page UsagePage() {
    Usage::Page page;
    page.synopsis = "tworra-mellik-cli [OPTION]... BEFEHL [DATEI]";
    page.summary =
        "Schreibt Programme in den ATtiny13 der Lernplatine an der seriellen Schnittstelle.";
    page.sections = {
        {"Befehle",
         {
             {"write DATEI.hex", "Datei laden und in den Chip schreiben (wie \"Hex-Datei laden\")"},
             {"reload DATEI.hex", "ebenso, mit dem Einsprung auf Wort 382 (wie \"Reload\")"},
             {"list DATEI.hex", "die Auflistung der Datei ausgeben, wie das Fenster sie zeigt"},
             {"ports", "COM1 bis COM9 mit ihrem Gerät und ob sie sich öffnen lassen"},
         }},
        {"Optionen",
         {
             {"-p, --port=PORT",
              "COM1 bis COM9"
#ifndef _WIN32
              " oder ein Gerätepfad wie /dev/ttyUSB0"
#endif
#ifdef TM_VIRTUAL_BOARD
              ";\nvirtual: die virtuelle Platine"
#endif
              ";\nohne die Option der Port aus Kobrel.ini im Arbeitsordner"},
             {"--trace=DATEI",
              "die Leitungen des Schreibens (auf der virtuellen Platine auch\n"
              "ihre Pins) als VCD-Datei speichern"},
             {"-n, --dry-run",
              "write und reload: die Datei laden und prüfen, die Seiten\n"
              "und die Dauer des Schreibens ausgeben; kein Port wird berührt"},
             {"-v, --verbose",
              "jeden Schritt mit seiner Zeit, das Gerät des Ports, die\n"
              "gemessene Dauer eines Leitungsaufrufs und die Priorität\n"
              "des Schreibens ausgeben"},
             {"-q, --quiet", "nur Fehler ausgeben"},
             {"-h, --help", "diese Hilfe"},
             {"-V, --version", "die Version"},
         }},
        {"Rückgabewerte",
         {
             {std::to_string(ExitStatus::kDone), "fertig: geschrieben, aufgelistet"},
             {std::to_string(ExitStatus::kUsage), "falscher Aufruf"},
             {std::to_string(ExitStatus::kFileNotOpened),
              "die Datei fehlt oder lässt sich nicht öffnen"},
             {std::to_string(ExitStatus::kFileRefused), "die Datei ist keine gültige HEX-Datei"},
             {std::to_string(ExitStatus::kFileReadError), "Lesefehler in der Datei"},
             {std::to_string(ExitStatus::kNoPort),
              "kein brauchbarer Port; der Chip ist unverändert"},
             {std::to_string(ExitStatus::kPortFailed), "der Port fiel während des Schreibens aus"},
             {std::to_string(ExitStatus::kTimingFault),
              "Zeitfehler: DTR lag so lange an, dass RES stieg"},
             {std::to_string(ExitStatus::kTraceNotSaved),
              "geschrieben, doch die Datei von --trace ließ sich nicht speichern"},
             {std::to_string(ExitStatus::kNotStored),
              "die virtuelle Platine konnte ihren Flash nicht speichern"},
             {std::to_string(ExitStatus::kPortTooSlow),
              "der Port ist für die Platine zu langsam; der Chip ist unverändert"},
             {std::to_string(ExitStatus::kFlashDiffers),
              "die virtuelle Platine hält nicht, was geschrieben wurde"},
             {std::to_string(ExitStatus::kInterrupted), "Abbruch mit Strg+C zwischen zwei Bytes"},
             {std::to_string(ExitStatus::kSignalBase + SIGTERM),
              "Abbruch durch SIGTERM zwischen zwei Bytes"},
#ifdef SIGHUP
             {std::to_string(ExitStatus::kSignalBase + SIGHUP),
              "Abbruch durch SIGHUP zwischen zwei Bytes"},
#endif
         }},
    };
    return page;
}

std::string HelpText() {
    return Usage::HelpText(UsagePage());
}

}  // namespace CommandLine
