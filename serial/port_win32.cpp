/*
 * Drives a serial port through the Win32 communications API and supplies the process's clock and
 * priority class. Win32Platform::Open turns a device name into an owned handle or a failure, and
 * the Win32Port it returns passes the deciding result of each operation through Checked, which
 * keeps the reason that LastFailure hands out. A later success does not clear that record, so it
 * says something only after an operation has reported failure. Native gives out the single
 * platform object.
 */
#include <windows.h>

#include <memory>

#include "native_platform.h"
#include "port_win32_test_hooks.h"
#include "win32_comm_records.h"

namespace PortPlatform {
namespace {

using SerialLine::FailureReason;

// Sorts the error of a failed CreateFileA. The raw code travels beside the reason in the failure,
// so Other still tells what happened.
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

// Sole owner of its handle: a copy would close the same handle a second time, hence the deleted
// copy operations.
class Win32Port final : public Device {
  public:
    explicit Win32Port(HANDLE port) : port_(port) {}
    Win32Port(const Win32Port&) = delete;
    Win32Port& operator=(const Win32Port&) = delete;
    ~Win32Port() override { CloseHandle(port_); }

    bool Configure(const std::string& mode) override {
        DCB configuration{};
        configuration.DCBlength = sizeof configuration;
        // Only the final call decides: the port keeps what the mode string does not set.
        GetCommState(port_, &configuration);
        BuildCommDCBA(mode.c_str(), &configuration);
        // Comes after BuildCommDCBA, which writes flags of its own into the record, and before
        // SetCommState, which is what hands the record to the driver.
        ReplaceFlagsWord(configuration, kConfigurationFlags);
        return Checked(SetCommState(port_, &configuration));
    }

    bool SetTimeouts(std::uint32_t constantMs) override {
        COMMTIMEOUTS record = TimeoutRecord(constantMs);
        return Checked(SetCommTimeouts(port_, &record));
    }

    bool WriteByte(std::uint8_t value) override {
        // WriteFile demands a place for the count when it gets no OVERLAPPED record.
        DWORD written = 0;
        return Checked(WriteFile(port_, &value, 1, &written, nullptr));
    }

    // Gives 0 to 255 for a byte, -1 when the time-out ran out and -2 when the call failed.
    // ReadFile reports a time-out as success with a count of 0, so the count has to be looked at
    // as well.
    int ReadByte() override {
        std::uint8_t value = 0;
        DWORD count = 0;
        if (!Checked(ReadFile(port_, &value, 1, &count, nullptr))) return -2;
        return count == 1 ? value : -1;
    }

    bool Purge() override {
        // Two named results rather than one && expression, so that the receive buffer is purged
        // even when the transmit purge fails. If both fail, the second error is the one kept.
        const bool transmit = Checked(PurgeComm(port_, PURGE_TXCLEAR));
        const bool receive = Checked(PurgeComm(port_, PURGE_RXCLEAR));
        return transmit && receive;
    }

    bool PendingInput(std::uint32_t& count) override {
        DWORD errors = 0;
        COMSTAT status{};
        // The queue length comes as a by-product of clearing the driver's error flags. On failure
        // count keeps the caller's value.
        if (!Checked(ClearCommError(port_, &errors, &status))) return false;
        count = status.cbInQue;
        return true;
    }

    bool SetLine(Line line, bool on) override {
        DWORD function = 0;
        switch (line) {
            case Line::Dtr:
                function = on ? SETDTR : CLRDTR;
                break;
            case Line::Rts:
                function = on ? SETRTS : CLRRTS;
                break;
            // On means the break condition, which holds TXD until CLRBREAK ends it.
            case Line::TxdBreak:
                function = on ? SETBREAK : CLRBREAK;
                break;
        }
        return Checked(EscapeCommFunction(port_, function));
    }

    bool ReadCts(bool& on) override {
        DWORD status = 0;
        if (!Checked(GetCommModemStatus(port_, &status))) return false;
        // The status word carries several modem lines at once, so the CTS bit is masked out.
        on = (status & MS_CTS_ON) != 0;
        return true;
    }

    SerialLine::PortFailure LastFailure() const override { return lastFailure_; }

    HANDLE Handle() const { return port_; }

  private:
    // A call on an open port failed; an adapter pulled out answers one of these.
    bool Checked(BOOL result) {
        if (result != 0) return true;
        // Read at once, because a further system call could overwrite the thread's error code.
        const DWORD error = GetLastError();
        // Access denied means something else here than in OpenFailureReason: on opening it says
        // that the port is taken, on a port already held it counts as the device having gone.
        const bool gone = error == ERROR_GEN_FAILURE || error == ERROR_DEVICE_NOT_CONNECTED ||
                          error == ERROR_BAD_COMMAND || error == ERROR_ACCESS_DENIED ||
                          error == ERROR_OPERATION_ABORTED || error == ERROR_INVALID_HANDLE;
        lastFailure_ = {gone ? FailureReason::DeviceGone : FailureReason::Other,
                        static_cast<int>(error)};
        return false;
    }

    // Open builds a port from a valid handle only, so the destructor closes it without a check.
    const HANDLE port_;
    SerialLine::PortFailure lastFailure_;
};

class Win32Platform final : public Platform {
  public:
    std::unique_ptr<Device> Open(const std::string& deviceName,
                                 SerialLine::PortFailure& failure) override {
        // Any other name could be a file of the working folder.
        if (ComPortNumber(deviceName) == 0) {
            // Code 0, since no system call was made that could have given an error.
            failure = {FailureReason::NotFound, 0};
            return nullptr;
        }
        // Share mode 0: a second opener is refused while the port is held.
        const HANDLE port = CreateFileA(deviceName.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                        nullptr, OPEN_EXISTING, 0, nullptr);
        if (port == INVALID_HANDLE_VALUE) {
            const DWORD error = GetLastError();
            failure = {OpenFailureReason(error), static_cast<int>(error)};
            return nullptr;
        }
        return std::make_unique<Win32Port>(port);
    }

    std::string DevicePath(const std::string& deviceName) override {
        if (ComPortNumber(deviceName) == 0) return {};
        // The escapes stand for two backslashes, a dot and a backslash, so COM3 becomes \\.\COM3.
        return "\\\\.\\" + deviceName;
    }

    std::int64_t CounterFrequency() override {
        LARGE_INTEGER frequency{};
        QueryPerformanceFrequency(&frequency);
        return frequency.QuadPart;
    }

    // A raw reading in ticks; dividing by CounterFrequency gives seconds.
    std::int64_t CounterNow() override {
        LARGE_INTEGER now{};
        QueryPerformanceCounter(&now);
        return now.QuadPart;
    }

    // Without the privilege to raise scheduling priority (an administrator's), the system
    // gives the high class instead of the real-time class and still reports success: the
    // class the process then has tells which it got.
    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        using Kind = SerialLine::PassPriority::Kind;
        SetPriorityClass(GetCurrentProcess(),
                         realtime ? REALTIME_PRIORITY_CLASS : NORMAL_PRIORITY_CLASS);
        switch (GetPriorityClass(GetCurrentProcess())) {
            case REALTIME_PRIORITY_CLASS:
                return {Kind::RealtimeClass, 0, SerialLine::PassPriority::Grant::Rights};
            case HIGH_PRIORITY_CLASS:
                return {Kind::HighClass, 0, SerialLine::PassPriority::Grant::Rights};
            // Also the ordinary result of going back to normal priority: an empty PassPriority.
            default:
                return {};
        }
    }
};

}  // namespace

// The cast is unchecked, so device must come from this file's platform; a device of another back
// end would be undefined behaviour.
HANDLE Win32TestHooks::HandleOf(const Device& device) {
    return static_cast<const Win32Port&>(device).Handle();
}

Platform& Native() {
    // Built on the first call and shared by every later one.
    static Win32Platform platform;
    return platform;
}

}  // namespace PortPlatform
