#pragma once

// The command line of tworra-mellik-cli in its GNU form: a command, its file, and options
// before, between or after them ("--port COM3", "--port=COM3", "-p COM3", "-vn",
// "--trace pass.vcd").

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "usage.h"

namespace CommandLine {

enum class Command { Write, Reload, List, Ports, Run, Monitor, Help, Version };

// What a command tells on standard error besides its errors.
enum class Verbosity { Quiet, Normal, Verbose };

struct Request {
    Command command = Command::Help;
    std::string file;                  // Write, Reload and List; Run when given
    std::optional<std::string> port;   // --port as given; none: the settings file's port
    std::optional<std::string> trace;  // --trace: the VCD file of a pass's lines and pins
    Verbosity verbosity = Verbosity::Normal;
    bool dryRun = false;  // Write and Reload: load and check the file, touch no port
    // Run: the GDB server's port (0: a free one); none: no server.
    std::optional<std::uint16_t> gdbPort;
    std::uint32_t baudRate = 9600;   // Run and Monitor
    bool hex = false;                // Monitor: bytes as hex pairs
    bool time = false;               // Monitor: each line with its time since the start
    std::optional<std::string> log;  // Monitor: the file that receives what is shown
};

struct Parsed {
    std::optional<Request> request;
    std::string error;  // German, when there is no request
};

// arguments without the program's name.
Parsed Parse(const std::vector<std::string>& arguments);

// The commands, options and exit statuses, for --help and the manual page.
Usage::Page UsagePage();

// The German usage text of --help.
std::string HelpText();

}  // namespace CommandLine
