#pragma once

// The seam between SerialLine and the operating system. One implementation per
// platform (Win32, POSIX) and the simulated board for tests; CMake picks one per executable.

#include <cstdint>
#include <string>

namespace PortPlatform {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Line { Dtr, Rts, TxdBreak };

// Opens "COM1" to "COM9" for exclusive use; kNoHandle when that fails.
Handle Open(const std::string& deviceName);
void Close(Handle handle);
// The port's current configuration, with baud rate, parity, data and stop bits taken from
// the mode string, no flow control, DTR and RTS cleared. True when it was applied.
bool Configure(Handle handle, const std::string& mode);
// Reads wait at most constant + 1 ms for their byte, writes at most constant + 10 ms.
bool SetTimeouts(Handle handle, std::uint32_t constantMs);
// False only when the device failed; a write that timed out counts as done.
bool WriteByte(Handle handle, std::uint8_t value);
// The byte, -1 after a time-out, -2 when the device failed.
int ReadByte(Handle handle);
bool Purge(Handle handle);
bool PendingInput(Handle handle, std::uint32_t& count);
bool SetLine(Handle handle, Line line, bool on);
bool ReadCts(Handle handle, bool& on);

std::int64_t CounterFrequency();
std::int64_t CounterNow();
void SetRealtimePriority(bool realtime);

}  // namespace PortPlatform
