#include "command_line.h"

#include <array>
#include <string_view>
#include <utility>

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

}  // namespace

// A parser of its own rather than getopt_long: the same code on Linux and Windows, and
// German messages instead of the C library's English ones.
Parsed Parse(const std::vector<std::string>& arguments) {
    std::vector<std::string> operands;
    std::optional<std::string> port;
    std::optional<std::string> trace;
    bool help = false;
    bool version = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        if (argument == "--") {
            operands.insert(operands.end(), arguments.begin() + static_cast<long>(i) + 1,
                            arguments.end());
            break;
        }
        if (argument == "--help" || argument == "-h") {
            help = true;
        } else if (argument == "--version" || argument == "-V") {
            version = true;
        } else if (argument == "--port" || argument == "-p") {
            if (i + 1 == arguments.size())
                return Error("Option " + argument + " braucht einen Port.");
            port = arguments[++i];
        } else if (argument.starts_with("--port=")) {
            port = argument.substr(std::string_view("--port=").size());
        } else if (argument == "--trace") {
            if (i + 1 == arguments.size()) return Error("Option --trace braucht eine Datei.");
            trace = arguments[++i];
        } else if (argument.starts_with("--trace=")) {
            trace = argument.substr(std::string_view("--trace=").size());
        } else if (argument.starts_with("-p") && argument.size() > 2 && argument[1] != '-') {
            port = argument.substr(2);
        } else if (argument.size() > 1 && argument.front() == '-') {
            return Error("Unbekannte Option " + argument + ".");
        } else {
            operands.push_back(argument);
        }
    }
    if (port && port->empty()) return Error("Die Option --port braucht einen Port.");
    if (trace && trace->empty()) return Error("Die Option --trace braucht eine Datei.");

    Request request;
    request.port = port;
    if (help || version) {
        request.command = help ? Command::Help : Command::Version;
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
    if (found->takesFile) request.file = operands[1];
    if (trace && request.command != Command::Write && request.command != Command::Reload)
        return Error("Die Option --trace gilt nur für write und reload.");
    request.trace = trace;
    Parsed parsed;
    parsed.request = request;
    return parsed;
}

std::string HelpText() {
    return "Aufruf: tworra-mellik-cli [OPTION]... BEFEHL [DATEI]\n"
           "Schreibt Programme in den ATtiny13 der Lernplatine an der seriellen Schnittstelle.\n"
           "\n"
           "Befehle:\n"
           "  write DATEI.hex    Datei laden und in den Chip schreiben (wie \"Hex-Datei laden\")\n"
           "  reload DATEI.hex   ebenso, mit dem Einsprung auf Wort 382 (wie \"Reload\")\n"
           "  list DATEI.hex     die Auflistung der Datei ausgeben, wie das Fenster sie zeigt\n"
           "  ports              COM1 bis COM9 mit ihrem Gerät und ob sie sich öffnen lassen\n"
           "\n"
           "Optionen:\n"
           "  -p, --port=PORT    COM1 bis COM9"
#ifndef _WIN32
           " oder ein Gerätepfad wie /dev/ttyUSB0"
#endif
#ifdef TM_VIRTUAL_BOARD
           ";\n"
           "                     virtual: die virtuelle Platine"
#endif
           ";\n"
           "                     ohne die Option der Port aus Kobrel.ini im Arbeitsordner\n"
           "      --trace=DATEI  die Leitungen des Schreibens (auf der virtuellen Platine auch\n"
           "                     ihre Pins) als VCD-Datei speichern\n"
           "  -h, --help         diese Hilfe\n"
           "  -V, --version      die Version\n"
           "\n"
           "Rückgabewerte: 0 fertig, 2 falscher Aufruf, 3 Datei fehlt, 4 Datei ungültig,\n"
           "5 Lesefehler, 6 kein Port, 7 Portfehler während des Schreibens, 8 Zeitfehler,\n"
           "9 Signale nicht gespeichert, 10 Flash der virtuellen Platine nicht gespeichert,\n"
           "130 Abbruch (Strg+C).\n";
}

}  // namespace CommandLine
