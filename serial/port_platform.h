#pragma once

// The seam between SerialLine and what its ports and its clock are: a platform opens a
// device by its name, and an open device answers the port calls. The POSIX and Win32 back
// ends, the simulated board and the virtual board each implement it; the executable installs
// the one its serial line uses. A platform that passes the calls on to another and sees each
// with its time (a recorder) needs no change in the back ends.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "pass_priority.h"
#include "port_failure.h"

namespace PortPlatform {

enum class Line { Dtr, Rts, TxdBreak };

// A read waits at most its time-out constant plus kReadAllowanceMs for its byte, a write
// at most the constant plus kWriteAllowanceMs; every device keeps to this.
inline constexpr std::uint32_t kReadAllowanceMs = 1;
inline constexpr std::uint32_t kWriteAllowanceMs = 10;

// 1 to 9 for the device names "COM1" to "COM9", else 0.
inline int ComPortNumber(std::string_view deviceName) {
    if (deviceName.size() != 4 || !deviceName.starts_with("COM")) return 0;
    const char digit = deviceName[3];
    return digit >= '1' && digit <= '9' ? digit - '0' : 0;
}

// A port held open for exclusive use; destroying it closes the port.
class Device {
  public:
    virtual ~Device() = default;
    // The port's current configuration, with baud rate, parity, data and stop bits taken
    // from the mode string ("COM3:9600,N,8,1"), no flow control, DTR and RTS cleared. True
    // when it was applied.
    virtual bool Configure(const std::string& mode) = 0;
    virtual bool SetTimeouts(std::uint32_t constantMs) = 0;
    // False only when the device failed; a write that timed out counts as done.
    virtual bool WriteByte(std::uint8_t value) = 0;
    // The byte, -1 after a time-out, -2 when the device failed.
    virtual int ReadByte() = 0;
    virtual bool Purge() = 0;
    virtual bool PendingInput(std::uint32_t& count) = 0;
    virtual bool SetLine(Line line, bool on) = 0;
    virtual bool ReadCts(bool& on) = 0;
    // Why the last call that returned false failed.
    virtual SerialLine::PortFailure LastFailure() const = 0;
};

class Platform {
  public:
    virtual ~Platform() = default;
    // The device that deviceName ("COM3", "COMV", a device path) reaches, opened; none,
    // with the reason in failure, when it did not open.
    virtual std::unique_ptr<Device> Open(const std::string& deviceName,
                                         SerialLine::PortFailure& failure) = 0;
    // What deviceName reaches here ("/dev/ttyS2", "\\.\COM3", "COMV"); empty for nothing.
    virtual std::string DevicePath(const std::string& deviceName) = 0;
    // The counter that every wait and every line change is timed on.
    virtual std::int64_t CounterFrequency() = 0;
    virtual std::int64_t CounterNow() = 0;
    // Waits without using the processor until the counter reads at least `counter`; a
    // virtual counter is set there at once.
    virtual void SleepUntil(std::int64_t counter);
    // true raises the calling thread as far as the system lets it, false brings back what it
    // had before; either way, what the thread now has.
    virtual SerialLine::PassPriority SetRealtimePriority(bool realtime) = 0;
};

// The platform that the serial line reaches from now on; it outlives its use. Before any is
// installed there are no ports, and the clock is the system's steady clock.
void Install(Platform& platform);
Platform& Installed();

}  // namespace PortPlatform
