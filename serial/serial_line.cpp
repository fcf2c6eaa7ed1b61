#include "serial_line.h"

#include <filesystem>
#include <memory>
#include <string>
#include <system_error>

#include "port_platform.h"

namespace SerialLine {

std::int64_t ClockEpoch = 0;
// The tick period of the classic 1.193 MHz timer, so that the clock reads sensibly even
// before ClockStart has asked the counter for its frequency.
double ClockMsPerTick = 0.000838;

namespace {

constexpr std::uint32_t kOpenTimeoutConstantMs = 10;

// Left to the system at exit: the board or back end that a device still held then refers to
// may already be gone.
std::unique_ptr<PortPlatform::Device>& held = *new std::unique_ptr<PortPlatform::Device>;
bool heldPortFailed = false;
PortFailure lastFailure;
// A thread in the real-time class rests now and then; when it last did.
bool restsDue = false;
double lastRestEnd = 0.0;

void Release() {
    held.reset();
    heldPortFailed = false;
}

// A failing call on a held port means the device went away; from then on the port
// counts as unusable until the next open. Its first reason is the one that counts.
bool Checked(bool succeeded) {
    if (!succeeded && !heldPortFailed) {
        heldPortFailed = true;
        lastFailure = held->LastFailure();
    }
    return succeeded;
}

void SetLine(PortPlatform::Line line, std::int32_t on) {
    if (held != nullptr) Checked(held->SetLine(line, on != 0));
}

// "COM3" of "COM3:9600,N,8,1"; a device path may hold colons of its own, the settings none.
std::string DeviceNameOf(std::string_view mode) {
    return std::string(mode.substr(0, mode.rfind(':')));
}

bool RestDue(double now) {
    return restsDue && now - lastRestEnd >= kSpinBetweenRestsMillis;
}

void Rest(double now) {
    PortPlatform::Installed().SleepUntil(
        ClockEpoch + static_cast<std::int64_t>((now + kRestMillis) / ClockMsPerTick));
    lastRestEnd = ClockMillis();
}

}  // namespace

int PortOpen(std::string_view mode) {
    Release();
    PortFailure failure;
    held = PortPlatform::Installed().Open(DeviceNameOf(mode), failure);
    if (held == nullptr) {
        lastFailure = failure;
        return 0;
    }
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

std::optional<PortPlatform::FlashReadBack> PortReadBackFlash() {
    if (held == nullptr) return std::nullopt;
    return held->ReadBackFlash();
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
    const std::filesystem::path path =
        PortPlatform::Installed().DevicePath(std::string(deviceName));
    if (path.empty() || PortPlatform::ComPortNumber(deviceName) == 0) return path.string();
    // The user knows a ports folder entry by the device it points to, also when it dangles.
    std::error_code notALink;
    const std::filesystem::path target = std::filesystem::read_symlink(path, notALink);
    if (notALink) return path.string();
    return (target.is_absolute() ? target : (path.parent_path() / target).lexically_normal())
        .string();
}

void ClockStart() {
    ClockMsPerTick = 1000.0 / static_cast<double>(PortPlatform::Installed().CounterFrequency());
    ClockEpoch = PortPlatform::Installed().CounterNow();
}

double ClockMillis() {
    return static_cast<double>(PortPlatform::Installed().CounterNow() - ClockEpoch) *
           ClockMsPerTick;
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

PassPriority PriorityHigh() {
    const PassPriority granted = PortPlatform::Installed().SetRealtimePriority(true);
    restsDue = granted.kind == PassPriority::Kind::RoundRobin;
    lastRestEnd = ClockMillis();
    return granted;
}
void PriorityNormal() {
    PortPlatform::Installed().SetRealtimePriority(false);
    restsDue = false;
}

void RestIfDue() {
    const double now = ClockMillis();
    if (RestDue(now)) Rest(now);
}

void WaitRestingUntilMillis(double deadline) {
    for (double now = ClockMillis(); now < deadline; now = ClockMillis()) {
        if (RestDue(now) && now + kRestMillis <= deadline) Rest(now);
    }
}

}  // namespace SerialLine
