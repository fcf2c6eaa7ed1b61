#pragma once

// A test's own port in front of the simulated board, reached by its device name the way the
// virtual board is: the one object the test keeps sees every open, every call and every close,
// and tells no reason of its own when it fails.

#include <memory>
#include <string>
#include <utility>

#include "port_platform.h"
#include "sim_board.h"

class ScriptedDevice : public PortPlatform::Device {
  public:
    virtual bool Open() = 0;  // false: the port did not open
    virtual void Close() = 0;
    SerialLine::PortFailure LastFailure() const override {
        return {SerialLine::FailureReason::DeviceGone, 0};
    }
};

// Installed while it lives: deviceName reaches the scripted device, every other name the
// simulated board. The platform installed before comes back afterwards.
class ScriptedDeviceInFront final : public PortPlatform::PlatformInFront {
  public:
    ScriptedDeviceInFront(std::string deviceName, ScriptedDevice& device)
        : PlatformInFront(PortPlatform::Installed()),
          deviceName_(std::move(deviceName)),
          device_(device),
          installation_(*this) {}
    ScriptedDeviceInFront(const ScriptedDeviceInFront&) = delete;
    ScriptedDeviceInFront& operator=(const ScriptedDeviceInFront&) = delete;

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        if (deviceName != deviceName_) return Behind().Open(deviceName, failure);
        if (!device_.Open()) {
            failure = {SerialLine::FailureReason::Other, 0};
            return nullptr;
        }
        return std::make_unique<Held>(device_);
    }
    std::string DevicePath(const std::string& deviceName) override {
        return deviceName == deviceName_ ? deviceName : Behind().DevicePath(deviceName);
    }

  private:
    // The open port: passes every call on, and the close when the line module lets go.
    class Held final : public PortPlatform::Device {
      public:
        explicit Held(ScriptedDevice& device) : device_(device) {}
        Held(const Held&) = delete;
        Held& operator=(const Held&) = delete;
        ~Held() override { device_.Close(); }
        bool Configure(const std::string& mode) override { return device_.Configure(mode); }
        bool SetTimeouts(std::uint32_t constantMs) override {
            return device_.SetTimeouts(constantMs);
        }
        bool WriteByte(std::uint8_t value) override { return device_.WriteByte(value); }
        int ReadByte() override { return device_.ReadByte(); }
        bool Purge() override { return device_.Purge(); }
        bool PendingInput(std::uint32_t& count) override { return device_.PendingInput(count); }
        bool SetLine(PortPlatform::Line line, bool on) override {
            return device_.SetLine(line, on);
        }
        bool ReadCts(bool& on) override { return device_.ReadCts(on); }
        SerialLine::PortFailure LastFailure() const override { return device_.LastFailure(); }

      private:
        ScriptedDevice& device_;
    };

    std::string deviceName_;
    ScriptedDevice& device_;
    PortPlatform::Installation installation_;
};
