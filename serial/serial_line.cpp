#include "serial_line.h"

#include <string>

#include "port_platform.h"

namespace SerialLine {

std::int64_t ClockEpoch = 0;
// The tick period of the classic 1.193 MHz timer, so that the clock reads sensibly even
// before ClockStart has asked the counter for its frequency.
double ClockMsPerTick = 0.000838;

namespace {

constexpr std::uint32_t kOpenTimeoutConstantMs = 10;

PortPlatform::Handle heldHandle = PortPlatform::kNoHandle;
bool heldPortFailed = false;

bool NamesComPort(std::string_view device) {
    return device.size() == 4 && device.substr(0, 3) == "COM" && device[3] >= '1' &&
           device[3] <= '9';
}

bool Held() {
    return heldHandle != PortPlatform::kNoHandle;
}

// A failing call on a held port means the device went away; from then on the port
// counts as unusable until the next open.
bool Checked(bool succeeded) {
    if (!succeeded) heldPortFailed = true;
    return succeeded;
}

void SetLine(PortPlatform::Line line, std::int32_t on) {
    if (Held()) Checked(PortPlatform::SetLine(heldHandle, line, on != 0));
}

}  // namespace

int PortOpen(std::string_view mode) {
    if (Held()) PortPlatform::Close(heldHandle);
    heldHandle = PortPlatform::kNoHandle;
    heldPortFailed = false;
    const std::string_view device = mode.substr(0, 4);
    if (NamesComPort(device)) heldHandle = PortPlatform::Open(std::string(device));
    if (!Held()) return 0;
    const bool applied = PortPlatform::Configure(heldHandle, std::string(mode));
    heldPortFailed = !applied;
    PortSetTimeouts(kOpenTimeoutConstantMs);
    return applied ? 1 : 0;
}

void PortClose() {
    if (Held()) PortPlatform::Close(heldHandle);
    heldHandle = PortPlatform::kNoHandle;
    heldPortFailed = false;
}

void PortSetTimeouts(std::uint32_t constantMs) {
    if (Held()) Checked(PortPlatform::SetTimeouts(heldHandle, constantMs));
}

void PortWriteByte(std::int32_t value) {
    if (Held())
        Checked(PortPlatform::WriteByte(heldHandle, static_cast<std::uint8_t>(value & 0xFF)));
}

int PortReadByte() {
    if (!Held()) return -1;
    const int result = PortPlatform::ReadByte(heldHandle);
    if (result == -2) heldPortFailed = true;
    return result < 0 ? -1 : result;
}

void PortPurge() {
    if (Held()) Checked(PortPlatform::Purge(heldHandle));
}

std::uint32_t PortPendingInput() {
    std::uint32_t count = 0;
    if (!Held() || !Checked(PortPlatform::PendingInput(heldHandle, count))) return 0;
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
    if (!Held() || !Checked(PortPlatform::ReadCts(heldHandle, on))) return 0;
    return on ? 1 : 0;
}

int PortUsable() {
    return Held() && !heldPortFailed ? 1 : 0;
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

void PriorityHigh() {
    PortPlatform::SetRealtimePriority(true);
}
void PriorityNormal() {
    PortPlatform::SetRealtimePriority(false);
}

}  // namespace SerialLine
