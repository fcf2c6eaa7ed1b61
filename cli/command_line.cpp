/*
 * Turns the argument list into either a checked Request or a German error text, and builds the
 * usage page for the same commands and options. Parse works in two stages: a loop sorts the
 * arguments into an Options record and a list of operands, then the rules that span several
 * options are checked and the Request is filled. Because the command is looked up only after the
 * loop, options may stand before or after it. The first rule broken ends the parse, so one error
 * is reported per call. The tables for commands, baud rates and value options drive the lookups.
 */
#include "command_line.h"

#include <algorithm>
#include <array>
#include <csignal>
#include <filesystem>
#include <string_view>
#include <system_error>
#include <utility>

#include "exit_status.h"
#include "program_name.h"

namespace CommandLine {
namespace {

// Whether a command takes a file operand. Parse derives from it both the least and the greatest
// number of operands.
enum class FileOperand { None, Optional, Required };

struct CommandName {
    std::string_view name;
    Command command;
    FileOperand file;
};

// Parse looks the first operand up here by its exact name, so abbreviations and other letter case
// are refused. A new command also needs its entry in UsagePage, which is written separately.
constexpr std::array<CommandName, 6> kCommands{{
    {"write", Command::Write, FileOperand::Required},
    {"reload", Command::Reload, FileOperand::Required},
    {"list", Command::List, FileOperand::Required},
    {"ports", Command::Ports, FileOperand::None},
    {"run", Command::Run, FileOperand::Optional},
    {"monitor", Command::Monitor, FileOperand::None},
}};

// The rates of the Terminal tab's list.
constexpr std::array<std::uint32_t, 9> kBaudRates{300,  600,   1200,  2400,  4800,
                                                  9600, 19200, 38400, 115200};

// The same file under two names: the same path, or links to one file.
bool SameFile(const std::string& first, const std::string& second) {
    // The overloads that take an error code report a missing file through it instead of throwing,
    // which matters because a trace file usually does not exist yet.
    std::error_code error;
    // Catches hard and symbolic links, but needs files that exist; otherwise the comparison of
    // paths below decides.
    if (std::filesystem::equivalent(first, second, error)) return true;
    // weakly_canonical resolves the part of a path that exists and normalizes the rest, so
    // differently spelled paths to a file not yet created can still compare equal.
    return std::filesystem::weakly_canonical(first, error) ==
               std::filesystem::weakly_canonical(second, error) &&
           !error;
}

// Leaves request empty, which is how a caller tells a failure from a result.
Parsed Error(std::string text) {
    Parsed parsed;
    parsed.error = std::move(text);
    return parsed;
}

// What the loop in Parse collects before the command is known. An empty optional means the option
// was not given, which the later checks need to tell apart from a given value. A repeated option
// overwrites the earlier value, so the last one counts.
struct Options {
    std::optional<std::string> port;
    std::optional<std::string> trace;
    std::optional<std::string> gdb;
    std::optional<std::string> baud;
    std::optional<std::string> log;
    bool hex = false;
    bool time = false;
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

// Compares the whole argument, so a flag with a value such as "--hex=1" matches nothing and is
// refused as unknown.
bool SetLongFlag(std::string_view argument, Options& options) {
    // The assignment yields true, so one statement both sets the flag and reports the match.
    if (argument == "--help") return options.help = true;
    if (argument == "--version") return options.version = true;
    if (argument == "--verbose") return options.verbose = true;
    if (argument == "--quiet") return options.quiet = true;
    if (argument == "--dry-run") return options.dryRun = true;
    if (argument == "--hex") return options.hex = true;
    if (argument == "--time") return options.time = true;
    return false;
}

// An option with a value, as "--log FILE" or "--log=FILE"; what it needs, for its message.
struct ValueOption {
    std::string_view name;
    // A pointer to the member of Options that receives the value, so that one loop can serve every
    // row of the table.
    std::optional<std::string> Options::*value;
    std::string_view needs;
};

constexpr std::array<ValueOption, 5> kValueOptions{{
    {"--port", &Options::port, "einen Port"},
    {"--trace", &Options::trace, "eine Datei"},
    {"--gdb", &Options::gdb, "einen Port"},
    {"--baud", &Options::baud, "eine Baudrate"},
    {"--log", &Options::log, "eine Datei"},
}};

// Accepts plain decimal digits from 0 up to and including limit; a sign, a space or an empty text
// gives nullopt.
std::optional<std::uint32_t> Number(const std::string& text, std::uint32_t limit) {
    // Six digits give at most 999999, so the sum below cannot overflow 32 bits, and the largest
    // limit in use, 115200, still fits. Leading zeros count towards the six.
    if (text.empty() || text.size() > 6) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        // For "9600" value runs through 9, 96, 960 and 9600.
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > limit) return std::nullopt;
    return value;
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
            // Everything after "--" is an operand, even with a leading dash: "write -- -a.hex"
            // names the file "-a.hex".
            operands.insert(operands.end(), arguments.begin() + static_cast<long>(i) + 1,
                            arguments.end());
            break;
        }
        const ValueOption* valueOption = nullptr;
        for (const ValueOption& candidate : kValueOptions) {
            // The character after the name must be '=', so "--portx=1" does not pass for --port.
            // For an argument that ends there, the index reads the string's terminating null,
            // which is allowed.
            if (argument == candidate.name ||
                (argument.starts_with(candidate.name) && argument[candidate.name.size()] == '='))
                valueOption = &candidate;
        }
        if (valueOption != nullptr) {
            if (argument.size() > valueOption->name.size()) {
                // Skips the name and the '=': for "--log=a.txt" the name has 5 characters, and the
                // value starts at index 6.
                options.*valueOption->value = argument.substr(valueOption->name.size() + 1);
            } else if (i + 1 == arguments.size()) {
                return Error("Option " + std::string(valueOption->name) + " braucht " +
                             std::string(valueOption->needs) + ".");
            } else {
                // The next argument is taken whatever it looks like, so "--log --hex" logs to a
                // file named "--hex". Advancing i keeps the loop from reading it again.
                options.*valueOption->value = arguments[++i];
            }
        } else if (argument.starts_with("--")) {
            if (!SetLongFlag(argument, options))
                return Error("Unbekannte Option " + argument + ".");
        } else if (argument.size() > 1 && argument.front() == '-') {
            for (std::size_t letter = 1; letter < argument.size(); ++letter) {
                if (argument[letter] == 'p') {
                    // The rest of the group is the port, else the next argument.
                    if (letter + 1 < argument.size()) {
                        // In "-vnpCOM3" the letters v and n set flags, and "COM3" is the port.
                        options.port = argument.substr(letter + 1);
                    } else if (i + 1 < arguments.size()) {
                        options.port = arguments[++i];
                    } else {
                        return Error("Option -p braucht einen Port.");
                    }
                    // The port has used up the rest of the group, so its characters must not be
                    // read as flags.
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
    // Catches "--port=" as well as an empty next argument, for -p too, since both spellings fill
    // the same field.
    for (const ValueOption& option : kValueOptions) {
        if ((options.*option.value) && (options.*option.value)->empty())
            return Error("Die Option " + std::string(option.name) + " braucht " +
                         std::string(option.needs) + ".");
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
    // Comes before the operand checks, so --help needs no command and ignores any operands. Errors
    // found above still win over it, and --help wins over --version.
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
    // The count includes the command itself: 1 for the command alone, 2 with its file.
    const std::size_t most = found->file == FileOperand::None ? 1 : 2;
    if (found->file == FileOperand::Required && operands.size() < 2) {
        return Error("Der Befehl " + operands.front() + " braucht eine HEX-Datei.");
    }
    // operands[most] is the first one too many: for "ports x" most is 1, and the message names
    // "x".
    if (operands.size() > most) return Error("Zu viele Argumente: " + operands[most] + ".");
    request.command = found->command;
    const bool writes = request.command == Command::Write || request.command == Command::Reload;
    const bool runs = request.command == Command::Run;
    const bool monitors = request.command == Command::Monitor;
    if (options.trace && !writes) return Error("Die Option --trace gilt nur für write und reload.");
    if (options.dryRun && !writes)
        return Error("Die Option --dry-run gilt nur für write und reload.");
    if (options.gdb && !runs) return Error("Die Option --gdb gilt nur für run.");
    if (options.baud && !runs && !monitors)
        return Error("Die Option --baud gilt nur für run und monitor.");
    // From here on an option that does not suit the command is an error rather than being ignored.
    // --hex and --time share one message.
    for (const auto& [given, name] : {std::pair{options.hex || options.time, "--hex und --time"},
                                      std::pair{options.log.has_value(), "--log"}}) {
        if (given && !monitors)
            return Error("Die Option " + std::string(name) + " gilt nur für monitor.");
    }
    if (options.gdb) {
        // 0 passes, as the request for a free port. The limit of 65535 is what makes the narrowing
        // cast below lossless.
        const auto port = Number(*options.gdb, 65535);
        if (!port)
            return Error("Die Option --gdb braucht einen Port von 1 bis 65535 (0: ein freier).");
        request.gdbPort = static_cast<std::uint16_t>(*port);
    }
    if (options.baud) {
        const auto rate = Number(*options.baud, 115200);
        // The rate must be in the list, not merely below the limit: 14400 is a valid number but is
        // refused.
        if (!rate || std::find(kBaudRates.begin(), kBaudRates.end(), *rate) == kBaudRates.end())
            return Error("Die Baudrate " + *options.baud +
                         " gibt es nicht; möglich sind 300, 600, 1200, 2400, 4800, 9600, 19200, "
                         "38400 und 115200.");
        request.baudRate = *rate;
    }
    request.hex = options.hex;
    request.time = options.time;
    request.log = options.log;
    // For run without a file, request.file stays empty.
    if (operands.size() == 2) request.file = operands[1];
    // A trace is accepted only with write and reload, which require a file, so request.file has
    // been set from its operand by now.
    if (options.trace && SameFile(*options.trace, request.file)) {
        return Error("Die Datei von --trace ist die HEX-Datei " + request.file +
                     "; die Signale würden sie überschreiben.");
    }
    request.trace = options.trace;
    Parsed parsed;
    parsed.request = request;
    return parsed;
}

// Line breaks inside a description are set by hand with "\n". The entries under TM_VIRTUAL_BOARD
// depend on the build, while the parser's own tables do not.
Usage::Page UsagePage() {
    Usage::Page page;
    page.synopsis = std::string(ProgramName::kCommandLine) + " [OPTION]... BEFEHL [DATEI]";
    page.summary =
        "Schreibt Programme in den ATtiny13 der Lernplatine an der seriellen Schnittstelle.";
    // The numbers of the exit statuses come from the ExitStatus constants, so a changed value
    // shows up here by itself; a new status needs a new entry. Signal entries add the signal's
    // number to kSignalBase, and SIGHUP is tested for because not every platform defines it.
    page.sections = {
        {"Befehle",
         {
             {"write DATEI.hex", "Datei laden und in den Chip schreiben (wie \"Hex-Datei laden\")"},
             {"reload DATEI.hex", "ebenso, mit dem Einsprung auf Wort 382 (wie \"Reload\")"},
             {"list DATEI.hex", "die Auflistung der Datei ausgeben, wie das Fenster sie zeigt"},
             {"ports", "COM1 bis COM9 mit ihrem Gerät und ob sie sich öffnen lassen"},
#ifdef TM_VIRTUAL_BOARD
             {"run [DATEI.hex]",
              "mit --port virtual: die Datei schreiben, wenn eine genannt ist, dann\n"
              "die virtuelle Platine in Echtzeit laufen lassen bis Strg+C oder\n"
              "SIGTERM; ihre serielle Leitung liegt an Standardeingabe und\nStandardausgabe"},
#endif
             {"monitor", "zeigen, was am Port ankommt, bis Strg+C oder SIGTERM"},
         }},
        {"Optionen",
         {
             {"-p, --port=PORT",
              "COM1 bis COM9"
#ifndef _WIN32
              " oder ein Gerätepfad wie /dev/ttyUSB0"
#endif
#ifdef TM_VIRTUAL_BOARD
              ";\nvirtual: die virtuelle Platine (hält ein Fenster des Benutzers sie,\n"
              "schreibt das Fenster)"
#endif
              ";\nohne die Option der Port aus Kobrel.ini im Arbeitsordner"},
             {"--trace=DATEI",
              "die Leitungen des Schreibens (auf der virtuellen Platine auch\n"
              "ihre Pins) als VCD-Datei speichern"},
             {"-n, --dry-run",
              "write und reload: die Datei laden und prüfen, die Seiten\n"
              "und die Dauer des Schreibens ausgeben; kein Port wird berührt"},
#ifdef TM_VIRTUAL_BOARD
             {"--gdb=PORT",
              "run: ein GDB-Server für avr-gdb auf localhost:PORT (nur 127.0.0.1\n"
              "und ::1); 0 wählt einen freien Port"},
#endif
             {"--baud=N", "run und monitor: die Baudrate der seriellen Leitung (9600)"},
             {"--hex", "monitor: jedes Byte als zwei Hex-Ziffern, 16 in einer Zeile"},
             {"--time", "monitor: jede Zeile mit ihrer Zeit seit dem Start"},
             {"--log=DATEI", "monitor: was gezeigt wird, auch in die Datei schreiben"},
             {"-v, --verbose",
              "jeden Schritt mit seiner Zeit, das Gerät des Ports, die\n"
              "gemessene Dauer der Leitungsaufrufe, jeden aufgefangenen\n"
              "Aussetzer und die Priorität des Schreibens ausgeben"},
             {"-q, --quiet", "nur Fehler ausgeben"},
             {"-h, --help", "diese Hilfe"},
             {"-V, --version", "die Version"},
         }},
        {"Rückgabewerte",
         {
             {std::to_string(ExitStatus::kDone),
              "fertig: geschrieben, aufgelistet; run und monitor mit Strg+C\n"
              "oder SIGTERM beendet"},
             {std::to_string(ExitStatus::kUsage), "falscher Aufruf"},
             {std::to_string(ExitStatus::kFileNotOpened),
              "die Datei fehlt oder lässt sich nicht öffnen; die Datei von --log\n"
              "lässt sich nicht anlegen"},
             {std::to_string(ExitStatus::kFileRefused), "die Datei ist keine gültige HEX-Datei"},
             {std::to_string(ExitStatus::kFileReadError), "Lesefehler in der Datei"},
             {std::to_string(ExitStatus::kNoPort),
              "kein brauchbarer Port, oder das Fenster auf der virtuellen\n"
              "Platine schreibt gerade selbst; der Chip ist unverändert; run:\n"
              "der Port des GDB-Servers ist belegt"},
             {std::to_string(ExitStatus::kPortFailed), "der Port fiel während des Schreibens aus"},
             {std::to_string(ExitStatus::kTimingFault),
              "Zeitfehler: DTR lag zu oft so lange an, dass RES stieg"},
             {std::to_string(ExitStatus::kTraceNotSaved),
              "geschrieben, doch die Datei von --trace ließ sich nicht speichern"},
             {std::to_string(ExitStatus::kNotStored),
              "die virtuelle Platine konnte ihren Flash nicht speichern"},
             {std::to_string(ExitStatus::kPortTooSlow),
              "der Port ist für die Platine zu langsam; der Chip ist unverändert"},
             {std::to_string(ExitStatus::kFlashDiffers),
              "die virtuelle Platine hält nicht, was geschrieben wurde"},
             {std::to_string(ExitStatus::kLogNotWritten),
              "monitor: die Datei von --log ließ sich nicht weiterschreiben"},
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
