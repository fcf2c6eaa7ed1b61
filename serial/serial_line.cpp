#include "serial_line.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "port_platform.h"

namespace PortPlatform {
namespace {

std::map<std::string, Device*, std::less<>>& Registry() {
    static std::map<std::string, Device*, std::less<>> devices;
    return devices;
}

}  // namespace

void RegisterDevice(const std::string& deviceName, Device& device) {
    Registry()[deviceName] = &device;
}

void UnregisterDevice(const std::string& deviceName) {
    Registry().erase(deviceName);
}

}  // namespace PortPlatform

namespace SerialLine {

std::int64_t ClockEpoch = 0;
// The tick period of the classic 1.193 MHz timer, so that the clock reads sensibly even
// before ClockStart has asked the counter for its frequency.
double ClockMsPerTick = 0.000838;

namespace {

constexpr std::uint32_t kOpenTimeoutConstantMs = 10;

// One of the platform's COM ports, seen through the same calls as a registered device.
class BackEndPort final : public PortPlatform::Device {
  public:
    explicit BackEndPort(std::string deviceName) : deviceName_(std::move(deviceName)) {}
    bool Open() override {
        handle_ = PortPlatform::Open(deviceName_);
        return handle_ != PortPlatform::kNoHandle;
    }
    void Close() override {
        PortPlatform::Close(handle_);
        handle_ = PortPlatform::kNoHandle;
    }
    bool Configure(const std::string& mode) override {
        return PortPlatform::Configure(handle_, mode);
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        return PortPlatform::SetTimeouts(handle_, constantMs);
    }
    bool WriteByte(std::uint8_t value) override { return PortPlatform::WriteByte(handle_, value); }
    int ReadByte() override { return PortPlatform::ReadByte(handle_); }
    bool Purge() override { return PortPlatform::Purge(handle_); }
    bool PendingInput(std::uint32_t& count) override {
        return PortPlatform::PendingInput(handle_, count);
    }
    bool SetLine(PortPlatform::Line line, bool on) override {
        return PortPlatform::SetLine(handle_, line, on);
    }
    bool ReadCts(bool& on) override { return PortPlatform::ReadCts(handle_, on); }

  private:
    std::string deviceName_;
    PortPlatform::Handle handle_ = PortPlatform::kNoHandle;
};

std::optional<BackEndPort> backEndPort;
PortPlatform::Device* held = nullptr;
bool heldPortFailed = false;
PortFailure lastFailure;

PortPlatform::Device* RegisteredDevice(std::string_view deviceName) {
    const auto registered = PortPlatform::Registry().find(deviceName);
    return registered == PortPlatform::Registry().end() ? nullptr : registered->second;
}

// The device that answers for a mode string's device name, or none.
PortPlatform::Device* DeviceFor(std::string_view deviceName) {
    if (PortPlatform::Device* registered = RegisteredDevice(deviceName)) return registered;
    if (PortPlatform::ComPortNumber(deviceName) == 0) return nullptr;
    return &backEndPort.emplace(std::string(deviceName));
}

// A registered device tells no reason: it only opens or not, works or not.
PortFailure FailureOf(const PortPlatform::Device& device, FailureReason ofRegistered) {
    if (backEndPort && &device == &*backEndPort) return PortPlatform::LastFailure();
    return {ofRegistered, 0};
}

void Release() {
    if (held != nullptr) held->Close();
    held = nullptr;
    heldPortFailed = false;
}

// A failing call on a held port means the device went away; from then on the port
// counts as unusable until the next open. Its first reason is the one that counts.
bool Checked(bool succeeded) {
    if (!succeeded && !heldPortFailed) {
        heldPortFailed = true;
        lastFailure = FailureOf(*held, FailureReason::DeviceGone);
    }
    return succeeded;
}

void SetLine(PortPlatform::Line line, std::int32_t on) {
    if (held != nullptr) Checked(held->SetLine(line, on != 0));
}

}  // namespace

int PortOpen(std::string_view mode) {
    Release();
    PortPlatform::Device* device = DeviceFor(mode.substr(0, 4));
    if (device == nullptr) {
        lastFailure = {FailureReason::NotFound, 0};
        return 0;
    }
    if (!device->Open()) {
        lastFailure = FailureOf(*device, FailureReason::Other);
        return 0;
    }
    held = device;
    lastFailure = {};
    const bool applied = Checked(held->Configure(std::string(mode)));
    PortSetTimeouts(kOpenTimeoutConstantMs);
    return applied ? 1 : 0;
}

void PortClose() {
    Release();
}

void PortSetTimeouts(std::uint32_t constantMs) {
    if (held != nullptr) Checked(held->SetTimeouts(constantMs));
}

void PortWriteByte(std::int32_t value) {
    if (held != nullptr) Checked(held->WriteByte(static_cast<std::uint8_t>(value & 0xFF)));
}

int PortReadByte() {
    if (held == nullptr) return -1;
    const int result = held->ReadByte();
    Checked(result != -2);
    return result < 0 ? -1 : result;
}

void PortPurge() {
    if (held != nullptr) Checked(held->Purge());
}

std::uint32_t PortPendingInput() {
    std::uint32_t count = 0;
    if (held == nullptr || !Checked(held->PendingInput(count))) return 0;
    return count;
}

void LineDtr(std::int32_t on) {
    SetLine(PortPlatform::Line::Dtr, on);
}
void LineRts(std::int32_t on) {
    SetLine(PortPlatform::Line::Rts, on);
}
void LineTxd(std::int32_t on) {
    SetLine(PortPlatform::Line::TxdBreak, on);
}

int LineCts() {
    bool on = false;
    if (held == nullptr || !Checked(held->ReadCts(on))) return 0;
    return on ? 1 : 0;
}

int PortUsable() {
    return held != nullptr && !heldPortFailed ? 1 : 0;
}

PortFailure LastFailure() {
    return lastFailure;
}

std::string PortDevice(std::string_view deviceName) {
    if (RegisteredDevice(deviceName) != nullptr) return std::string(deviceName);
    if (PortPlatform::ComPortNumber(deviceName) == 0) return {};
    const std::filesystem::path path = PortPlatform::DevicePath(std::string(deviceName));
    // The user knows a ports folder entry by the device it points to, also when it dangles.
    std::error_code notALink;
    const std::filesystem::path target = std::filesystem::read_symlink(path, notALink);
    if (notALink) return path.string();
    return (target.is_absolute() ? target : (path.parent_path() / target).lexically_normal())
        .string();
}

void ClockStart() {
    ClockMsPerTick = 1000.0 / static_cast<double>(PortPlatform::CounterFrequency());
    ClockEpoch = PortPlatform::CounterNow();
}

double ClockMillis() {
    return static_cast<double>(PortPlatform::CounterNow() - ClockEpoch) * ClockMsPerTick;
}

void WaitMillis(double ms) {
    const double start = ClockMillis();
    double now = ClockMillis();
    while (now < start + ms) now = ClockMillis();
}

void WaitUntilMillis(double deadline) {
    while (ClockMillis() < deadline) {
    }
}

void PriorityHigh() {
    PortPlatform::SetRealtimePriority(true);
}
void PriorityNormal() {
    PortPlatform::SetRealtimePriority(false);
}

}  // namespace SerialLine
