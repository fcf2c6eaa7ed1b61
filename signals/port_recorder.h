#pragma once

// The PC's side of every port opened while the recorder lives: it stands in front of the
// platform installed before it and passes each call on, recording DTR, RTS and the TXD break
// as they are set, the bits of each byte sent at the port's baud rate (back to back, as the
// port's transmitter sends them), CTS as it is read, and each byte received as a frame on RXD
// from the moment the program read it. A line is 1 at its positive level.

#include <cstdint>
#include <memory>
#include <string>

#include "port_platform.h"
#include "signal_trace.h"

namespace Signals {

class PortRecorder final : public PortPlatform::Platform {
  public:
    // Installs itself; the platform before it comes back when it goes.
    explicit PortRecorder(Trace& trace);
    ~PortRecorder() override;
    PortRecorder(const PortRecorder&) = delete;
    PortRecorder& operator=(const PortRecorder&) = delete;

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override;
    std::string DevicePath(const std::string& deviceName) override {
        return before_.DevicePath(deviceName);
    }
    std::int64_t CounterFrequency() override { return before_.CounterFrequency(); }
    std::int64_t CounterNow() override { return before_.CounterNow(); }
    void SleepUntil(std::int64_t counter) override { before_.SleepUntil(counter); }
    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        return before_.SetRealtimePriority(realtime);
    }

  private:
    PortPlatform::Platform& before_;
    // The trace, shared with the ports opened, which may outlive the recorder: they record
    // nothing once it is gone.
    std::shared_ptr<Trace*> trace_;
};

}  // namespace Signals
