#pragma once

// The PC's side of every port opened through the recorder: it stands in front of another
// platform and passes each call on, recording DTR, RTS and the TXD break
// as they are set, the bits of each byte sent at the port's baud rate (back to back, as the
// port's transmitter sends them), CTS as it is read, and each byte received as a frame on RXD
// from the moment the program read it. A line is 1 at its positive level.

#include <cstdint>
#include <memory>
#include <string>

#include "port_platform.h"
#include "signal_trace.h"

namespace Signals {

class PortRecorder final : public PortPlatform::PlatformInFront {
  public:
    // In front of behind; whoever wants a recording installs it.
    PortRecorder(Trace& trace, PortPlatform::Platform& behind);
    ~PortRecorder() override;
    PortRecorder(const PortRecorder&) = delete;
    PortRecorder& operator=(const PortRecorder&) = delete;

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override;

  private:
    // The trace, shared with the ports opened, which may outlive the recorder: they record
    // nothing once it is gone.
    std::shared_ptr<Trace*> trace_;
};

}  // namespace Signals
