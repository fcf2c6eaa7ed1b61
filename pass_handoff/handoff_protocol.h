#pragma once

// The lines a command line and the window that holds the virtual board exchange, one text line
// each, ending in "\n". The command line asks first ("tworra-mellik-pass 1 write /abs/x.hex");
// the window answers "accepted", "busy", "not-held" or "error TEXT", then, for an accepted
// pass, its progress ("maximum N", "position N", "stall MS PAGE") and last its outcome
// ("result ..." or "load-failed N TEXT"). The command line may send "stop" while it waits.
// Whatever arrives is read within kMaxLineBytes; anything else is refused with a reason.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "flash_writer.h"

namespace Handoff {

inline constexpr int kVersion = 1;
inline constexpr std::size_t kMaxLineBytes = 8192;

enum class Command { Write, Reload, Run };

struct Request {
    Command command = Command::Write;
    std::string file;  // absolute
};

// From the command line, after its request.
struct Stop {};

struct Accepted {};
struct Busy {};
struct NotHeld {};  // the window does not hold the board (any more)
struct Error {
    std::string text;
};
struct Maximum {
    int pages = 0;
};
struct Position {
    int pages = 0;
};
struct Stall {
    double dtrOnMillis = 0.0;
    int page = 0;
};
struct Result {
    WriteResult result;
};
// The window could not load the file it was given; outcome is a HexImage::LoadOutcome.
struct LoadFailed {
    int outcome = 0;
    std::string message;
};

using ToWindow = std::variant<Request, Stop>;
using ToCommandLine =
    std::variant<Accepted, Busy, NotHeld, Error, Maximum, Position, Stall, Result, LoadFailed>;

// Each line with its "\n".
std::string Line(const ToWindow& message);
std::string Line(const ToCommandLine& message);

// A line without its "\n"; nullopt and why in error when it is none of the protocol's.
std::optional<ToWindow> ParseToWindow(std::string_view line, std::string& error);
std::optional<ToCommandLine> ParseToCommandLine(std::string_view line, std::string& error);

// Cuts what arrives into lines, holding at most kMaxLineBytes of an unfinished one.
class LineReader {
  public:
    void Feed(std::string_view bytes);
    // The next whole line without its "\n"; nullopt when none has come whole yet.
    std::optional<std::string> Next();
    // A line grew past kMaxLineBytes: the stream is no protocol's.
    bool Overlong() const { return overlong_; }

  private:
    std::string buffer_;
    bool overlong_ = false;
};

}  // namespace Handoff
