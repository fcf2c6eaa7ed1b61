#include "port_platform.h"

#include <chrono>

// Placeholder until the termios back end lands: no port opens.
namespace PortPlatform {
Handle Open(const std::string&) { return kNoHandle; }
void Close(Handle) {}
bool Configure(Handle, const std::string&) { return false; }
bool SetTimeouts(Handle, std::uint32_t) { return false; }
bool WriteByte(Handle, std::uint8_t) { return false; }
int ReadByte(Handle) { return -2; }
bool Purge(Handle) { return false; }
bool PendingInput(Handle, std::uint32_t&) { return false; }
bool SetLine(Handle, Line, bool) { return false; }
bool ReadCts(Handle, bool&) { return false; }
std::int64_t CounterFrequency() { return 1'000'000'000; }
std::int64_t CounterNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}
void SetRealtimePriority(bool) {}
}  // namespace PortPlatform
