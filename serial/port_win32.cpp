#include <windows.h>

#include "port_platform.h"
#include "win32_comm_records.h"

namespace PortPlatform {
namespace {

HANDLE Win32Handle(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

}  // namespace

Handle Open(const std::string& deviceName) {
    // Share mode 0: a second opener is refused while the port is held.
    const HANDLE port = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    return reinterpret_cast<Handle>(port);
}

void Close(Handle handle) {
    CloseHandle(Win32Handle(handle));
}

bool Configure(Handle handle, const std::string& mode) {
    DCB configuration{};
    configuration.DCBlength = sizeof configuration;
    // Only the final call decides: the port keeps what the mode string does not set.
    GetCommState(Win32Handle(handle), &configuration);
    BuildCommDCBA(mode.c_str(), &configuration);
    ReplaceFlagsWord(configuration, kConfigurationFlags);
    return SetCommState(Win32Handle(handle), &configuration) != 0;
}

bool SetTimeouts(Handle handle, std::uint32_t constantMs) {
    COMMTIMEOUTS record = TimeoutRecord(constantMs);
    return SetCommTimeouts(Win32Handle(handle), &record) != 0;
}

bool WriteByte(Handle handle, std::uint8_t value) {
    DWORD written = 0;
    return WriteFile(Win32Handle(handle), &value, 1, &written, nullptr) != 0;
}

int ReadByte(Handle handle) {
    std::uint8_t value = 0;
    DWORD count = 0;
    if (ReadFile(Win32Handle(handle), &value, 1, &count, nullptr) == 0) return -2;
    return count == 1 ? value : -1;
}

bool Purge(Handle handle) {
    const bool transmit = PurgeComm(Win32Handle(handle), PURGE_TXCLEAR) != 0;
    const bool receive = PurgeComm(Win32Handle(handle), PURGE_RXCLEAR) != 0;
    return transmit && receive;
}

bool PendingInput(Handle handle, std::uint32_t& count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (ClearCommError(Win32Handle(handle), &errors, &status) == 0) return false;
    count = status.cbInQue;
    return true;
}

bool SetLine(Handle handle, Line line, bool on) {
    DWORD function = 0;
    switch (line) {
        case Line::Dtr:
            function = on ? SETDTR : CLRDTR;
            break;
        case Line::Rts:
            function = on ? SETRTS : CLRRTS;
            break;
        case Line::TxdBreak:
            function = on ? SETBREAK : CLRBREAK;
            break;
    }
    return EscapeCommFunction(Win32Handle(handle), function) != 0;
}

bool ReadCts(Handle handle, bool& on) {
    DWORD status = 0;
    if (GetCommModemStatus(Win32Handle(handle), &status) == 0) return false;
    on = (status & MS_CTS_ON) != 0;
    return true;
}

std::int64_t CounterFrequency() {
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    return frequency.QuadPart;
}

std::int64_t CounterNow() {
    LARGE_INTEGER now{};
    QueryPerformanceCounter(&now);
    return now.QuadPart;
}

void SetRealtimePriority(bool realtime) {
    SetPriorityClass(GetCurrentProcess(),
                     realtime ? REALTIME_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
}

}  // namespace PortPlatform
