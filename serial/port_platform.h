#pragma once

// The seam between SerialLine and the operating system. One implementation per
// platform (Win32, POSIX) and the simulated board for tests; CMake picks one per executable.

#include <cstdint>
#include <string>
#include <string_view>

#include "port_failure.h"

namespace PortPlatform {

using Handle = std::intptr_t;
inline constexpr Handle kNoHandle = -1;

enum class Line { Dtr, Rts, TxdBreak };

// A read waits at most its time-out constant plus kReadAllowanceMs for its byte, a write
// at most the constant plus kWriteAllowanceMs; every back end and device keeps to this.
inline constexpr std::uint32_t kReadAllowanceMs = 1;
inline constexpr std::uint32_t kWriteAllowanceMs = 10;

// 1 to 9 for the device names "COM1" to "COM9", else 0.
inline int ComPortNumber(std::string_view deviceName) {
    if (deviceName.size() != 4 || !deviceName.starts_with("COM")) return 0;
    const char digit = deviceName[3];
    return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

// Opens "COM1" to "COM9" for exclusive use; kNoHandle when that fails.
Handle Open(const std::string& deviceName);
void Close(Handle handle);
// Why the last Open failed, or the last call on an open port.
SerialLine::PortFailure LastFailure();
// The device that "COM1" to "COM9" maps to on this platform.
std::string DevicePath(const std::string& deviceName);
// The port's current configuration, with baud rate, parity, data and stop bits taken from
// the mode string, no flow control, DTR and RTS cleared. True when it was applied.
bool Configure(Handle handle, const std::string& mode);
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

// A port that lives inside this process (the virtual board): it answers the seam's port
// calls for its device name in place of the platform's back end.
class Device {
  public:
    virtual ~Device() = default;
    virtual bool Open() = 0;  // false: the port did not open
    virtual void Close() = 0;
    virtual bool Configure(const std::string& mode) = 0;  // full mode string "COMV:9600,N,8,1"
    virtual bool SetTimeouts(std::uint32_t constantMs) = 0;
    virtual bool WriteByte(std::uint8_t value) = 0;
    virtual int ReadByte() = 0;  // byte, -1 time-out, -2 device failed
    virtual bool Purge() = 0;
    virtual bool PendingInput(std::uint32_t& count) = 0;
    virtual bool SetLine(Line line, bool on) = 0;
    virtual bool ReadCts(bool& on) = 0;
};

// Every later open of deviceName (the first four characters of a mode string, "COMV")
// reaches device instead of the platform back end. The device outlives its registration.
void RegisterDevice(const std::string& deviceName, Device& device);
void UnregisterDevice(const std::string& deviceName);

}  // namespace PortPlatform
