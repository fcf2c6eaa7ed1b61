#pragma once

// The seam between SerialLine and what its ports and its clock are: a platform opens a
// device by its name, and an open device answers the port calls. The POSIX and Win32 back
// ends, the simulated board and the virtual board each implement it; the executable installs
// the one its serial line uses. A platform that passes the calls on to another and sees each
// with its time (a recorder) needs no change in the back ends.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// What the chip behind a port holds, as the board read it back.
struct FlashReadBack {
    std::vector<std::uint8_t> bytes;
    // Why the board could not keep it for the next start, in German; empty when it did.
    std::string notKept;
};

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
    // The chip's flash, once a pass has released the chip; none from a board that cannot
    // read it back, which every real board is.
    virtual std::optional<FlashReadBack> ReadBackFlash() { return std::nullopt; }
};

// A device in front of another: every call it does not change itself goes on to that one.
class DeviceInFront : public Device {
  public:
    explicit DeviceInFront(std::unique_ptr<Device> behind) : behind_(std::move(behind)) {}
    bool Configure(const std::string& mode) override { return behind_->Configure(mode); }
    bool SetTimeouts(std::uint32_t constantMs) override { return behind_->SetTimeouts(constantMs); }
    bool WriteByte(std::uint8_t value) override { return behind_->WriteByte(value); }
    int ReadByte() override { return behind_->ReadByte(); }
    bool Purge() override { return behind_->Purge(); }
    bool PendingInput(std::uint32_t& count) override { return behind_->PendingInput(count); }
    bool SetLine(Line line, bool on) override { return behind_->SetLine(line, on); }
    bool ReadCts(bool& on) override { return behind_->ReadCts(on); }
    SerialLine::PortFailure LastFailure() const override { return behind_->LastFailure(); }
    std::optional<FlashReadBack> ReadBackFlash() override { return behind_->ReadBackFlash(); }

  protected:
    // Closes the device behind before this one goes, for what is to follow its close.
    void CloseBehind() { behind_.reset(); }

  private:
    std::unique_ptr<Device> behind_;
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

// A platform in front of another: every call it does not change itself goes on to that one.
class PlatformInFront : public Platform {
  public:
    explicit PlatformInFront(Platform& behind) : behind_(behind) {}
    std::unique_ptr<Device> Open(const std::string& deviceName,
                                 SerialLine::PortFailure& failure) override {
        return behind_.Open(deviceName, failure);
    }
    std::string DevicePath(const std::string& deviceName) override {
        return behind_.DevicePath(deviceName);
    }
    std::int64_t CounterFrequency() override { return behind_.CounterFrequency(); }
    std::int64_t CounterNow() override { return behind_.CounterNow(); }
    void SleepUntil(std::int64_t counter) override { behind_.SleepUntil(counter); }
    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        return behind_.SetRealtimePriority(realtime);
    }

  protected:
    Platform& Behind() const { return behind_; }

  private:
    Platform& behind_;
};

// The platform that the serial line reaches from now on; it outlives its use. Before any is
// installed there are no ports, and the clock is the system's steady clock.
void Install(Platform& platform);
Platform& Installed();

// Installs a platform for as long as it lives; the one installed before comes back after.
class Installation {
  public:
    explicit Installation(Platform& platform) : before_(Installed()) { Install(platform); }
    ~Installation() { Install(before_); }
    Installation(const Installation&) = delete;
    Installation& operator=(const Installation&) = delete;

  private:
    Platform& before_;
};

}  // namespace PortPlatform
