#include <windows.h>

#include "port_platform.h"
#include "win32_comm_records.h"

namespace PortPlatform {
namespace {

using SerialLine::FailureReason;

SerialLine::PortFailure lastFailure;

HANDLE Win32Handle(Handle handle) {
    return reinterpret_cast<HANDLE>(handle);
}

FailureReason OpenFailureReason(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
            return FailureReason::NotFound;
        // Share mode 0: a port that another program holds answers "access denied".
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
            return FailureReason::InUse;
        default:
            return FailureReason::Other;
    }
}

// A call on an open port failed; an adapter pulled out answers one of these.
bool FailedInUse() {
    const DWORD error = GetLastError();
    const bool gone = error == ERROR_GEN_FAILURE || error == ERROR_DEVICE_NOT_CONNECTED ||
                      error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
                      error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE;
    lastFailure = {gone ? FailureReason::DeviceGone : FailureReason::Other,
                   static_cast<int>(error)};
    return false;
}

bool Checked(BOOL result) {
    return result != 0 || FailedInUse();
}

}  // namespace

SerialLine::PortFailure LastFailure() {
    return lastFailure;
}

std::string DevicePath(const std::string& deviceName) {
    return "\\\\.\\" + deviceName;
}

Handle Open(const std::string& deviceName) {
    // Share mode 0: a second opener is refused while the port is held.
    const HANDLE port = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD error = GetLastError();
        lastFailure = {OpenFailureReason(error), static_cast<int>(error)};
    }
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
    return Checked(SetCommState(Win32Handle(handle), &configuration));
}

bool SetTimeouts(Handle handle, std::uint32_t constantMs) {
    COMMTIMEOUTS record = TimeoutRecord(constantMs);
    return Checked(SetCommTimeouts(Win32Handle(handle), &record));
}

bool WriteByte(Handle handle, std::uint8_t value) {
    DWORD written = 0;
    return Checked(WriteFile(Win32Handle(handle), &value, 1, &written, nullptr));
}

int ReadByte(Handle handle) {
    std::uint8_t value = 0;
    DWORD count = 0;
    if (!Checked(ReadFile(Win32Handle(handle), &value, 1, &count, nullptr))) return -2;
    return count == 1 ? value : -1;
}

bool Purge(Handle handle) {
    const bool transmit = Checked(PurgeComm(Win32Handle(handle), PURGE_TXCLEAR));
    const bool receive = Checked(PurgeComm(Win32Handle(handle), PURGE_RXCLEAR));
    return transmit && receive;
}

bool PendingInput(Handle handle, std::uint32_t& count) {
    DWORD errors = 0;
    COMSTAT status{};
    if (!Checked(ClearCommError(Win32Handle(handle), &errors, &status))) return false;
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
    return Checked(EscapeCommFunction(Win32Handle(handle), function));
}

bool ReadCts(Handle handle, bool& on) {
    DWORD status = 0;
    if (!Checked(GetCommModemStatus(Win32Handle(handle), &status))) return false;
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
