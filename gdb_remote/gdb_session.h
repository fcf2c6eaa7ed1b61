#pragma once

// One debugger's conversation with a target: each packet's payload in, the reply out, in
// avr-gdb's memory map (flash from 0, the data space from 0x800000) and register layout.

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "gdb_target.h"

namespace GdbRemote {

inline constexpr std::uint32_t kDataBase = 0x800000;
// avr-gdb's EEPROM starts here; it ends the data space.
inline constexpr std::uint32_t kDataEnd = 0x810000;
// The most bytes one m packet reads: twice as many digits fit in a reply.
inline constexpr std::uint32_t kMostReadBytes = 2000;

class Session {
  public:
    // Halts the target: a debugger that attaches finds the chip standing.
    explicit Session(Target& target);
    // Clears the breakpoints the debugger set and lets the chip run on.
    ~Session();
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    struct Reply {
        // nullopt: none yet, the chip runs (the stop reply comes from Poll or Interrupt).
        std::optional<std::string> payload;
        // The debugger has let go (D, k): close the connection after the reply.
        bool ends = false;
    };
    Reply Handle(std::string_view packet);
    // While the chip runs: the stop reply once it stopped by itself.
    std::optional<std::string> Poll();
    // The debugger's Ctrl+C: halts a running chip; its stop reply (nullopt when not running).
    std::optional<std::string> Interrupt();
    bool Running() const { return running_; }

  private:
    std::string StopReply(int signal);
    std::string ReadAllRegisters();
    std::string WriteAllRegisters(std::string_view digits);
    std::string ReadRegister(std::string_view number);
    std::string WriteRegister(std::string_view assignment);
    std::string ReadMemory(std::string_view arguments);
    std::string WriteMemory(std::string_view arguments, bool binary);
    std::string Breakpoint(std::string_view arguments, bool set);
    // c and s may name the address to go on from.
    bool MoveTo(std::string_view address);
    Reply Go(std::string_view arguments, bool step);

    Target& target_;
    bool running_ = false;
    std::set<std::uint32_t> breakpoints_;
};

}  // namespace GdbRemote
