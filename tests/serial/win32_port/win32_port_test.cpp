// The Win32 back end against the system's own serial functions. COM5 may be a loopback
// plug (what is sent comes back), named by TM_LOOPBACK_PORT; every other port is absent.

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "../steady_clock_check.h"
#include "mode_string_cases.h"
#include "native_platform.h"
#include "port_win32_test_hooks.h"
#include "serial_line.h"
#include "win32_comm_records.h"

namespace {

using SerialLine::PortClose;
using SerialLine::PortOpen;
using SerialLine::PortPendingInput;
using SerialLine::PortReadByte;
using SerialLine::PortUsable;

// Copies the bits out as one number, because bit-fields have no address to compare through.
// fBinary is the lowest bit, so a word of 1 means binary mode with every other flag clear,
// including the reserved bits.
std::uint32_t FlagsWord(const DCB& configuration) {
    std::uint32_t word = 0;
    // The 32-bit word after DCBlength and BaudRate.
    std::memcpy(&word, reinterpret_cast<const unsigned char*>(&configuration) + 8, sizeof word);
    return word;
}

TEST(Win32Records, FlagsWordIsReplacedWholeAndNothingBesideIt) {
    DCB configuration;
    // Starts from all ones so that both mistakes show: a flag the replacement misses stays
    // nonzero, and a neighbouring field it touches no longer reads as all ones.
    std::memset(&configuration, 0xFF, sizeof configuration);
    PortPlatform::ReplaceFlagsWord(configuration, PortPlatform::kConfigurationFlags);

    EXPECT_EQ(configuration.fBinary, 1u);
    struct Field {
        const char* name;
        DWORD value;
    };
    // The bit-fields are copied into plain DWORDs, since a reference cannot bind to a bit-field.
    // The two-bit fields fDtrControl and fRtsControl start at 3, so clearing just one of their
    // bits still fails.
    const std::vector<Field> cleared{
        {"fParity", configuration.fParity},
        {"fOutxCtsFlow", configuration.fOutxCtsFlow},
        {"fOutxDsrFlow", configuration.fOutxDsrFlow},
        {"fDtrControl", configuration.fDtrControl},
        {"fDsrSensitivity", configuration.fDsrSensitivity},
        {"fTXContinueOnXoff", configuration.fTXContinueOnXoff},
        {"fOutX", configuration.fOutX},
        {"fInX", configuration.fInX},
        {"fErrorChar", configuration.fErrorChar},
        {"fNull", configuration.fNull},
        {"fRtsControl", configuration.fRtsControl},
        {"fAbortOnError", configuration.fAbortOnError},
        {"fDummy2", configuration.fDummy2},
    };
    for (const auto& [name, value] : cleared) EXPECT_EQ(value, 0u) << name;
    // The fields on both sides of the word must keep their fill. BaudRate ends where the word
    // begins and wReserved starts right after it, so a write that is too wide or shifted is caught
    // here.
    EXPECT_EQ(configuration.DCBlength, 0xFFFFFFFFu);
    EXPECT_EQ(configuration.BaudRate, 0xFFFFFFFFu);
    EXPECT_EQ(configuration.wReserved, 0xFFFFu);
    EXPECT_EQ(configuration.XonLim, 0xFFFFu);
    EXPECT_EQ(FlagsWord(configuration), 1u);
}

// The system's reader of mode strings, which the Win32 back end uses, agrees with the
// one of the POSIX back end.
constexpr DWORD kRateBefore = 1234;
// Differs from every Win32 parity and stop-bit constant and from any real data size, so a field
// the reader left alone cannot pass for a parsed one.
constexpr BYTE kUnset = 0xEE;

// A value outside the enumeration falls through to kUnset, which matches no real parity constant.
BYTE Win32Parity(SerialLine::Parity parity) {
    switch (parity) {
        case SerialLine::Parity::None:
            return NOPARITY;
        case SerialLine::Parity::Odd:
            return ODDPARITY;
        case SerialLine::Parity::Even:
            return EVENPARITY;
        case SerialLine::Parity::Mark:
            return MARKPARITY;
        case SerialLine::Parity::Space:
            return SPACEPARITY;
    }
    return kUnset;
}

BYTE Win32StopBits(SerialLine::StopBits stopBits) {
    switch (stopBits) {
        case SerialLine::StopBits::One:
            return ONESTOPBIT;
        case SerialLine::StopBits::OnePointFive:
            return ONE5STOPBITS;
        case SerialLine::StopBits::Two:
            return TWOSTOPBITS;
    }
    return kUnset;
}

// Fills the fields with marker values before parsing and drops the result of BuildCommDCBA.
// Callers therefore judge a text by what it changed: without a rate, BaudRate still reads 1234.
DCB BuiltFrom(const char* mode) {
    DCB configuration{};
    configuration.DCBlength = sizeof configuration;
    configuration.BaudRate = kRateBefore;
    configuration.Parity = kUnset;
    configuration.ByteSize = kUnset;
    configuration.StopBits = kUnset;
    BuildCommDCBA(mode, &configuration);
    return configuration;
}

// Wine exports this function from its ntdll and Windows does not. The module is loaded in every
// process, so its handle can be looked up without loading or releasing anything.
bool UnderWine() {
    return GetProcAddress(GetModuleHandleA("ntdll.dll"), "wine_get_version") != nullptr;
}

TEST(Win32ModeStrings, SystemReaderTakesRateParityDataAndStopBits) {
    for (const ModeStringCases::Case& expected : ModeStringCases::kCases) {
        SCOPED_TRACE(expected.mode);
        // Wine's reader lacks the short form 15 of 150 baud.
        if (UnderWine() && expected.mode == std::string("COM3:15,N,8,1")) continue;
        const DCB configuration = BuiltFrom(expected.mode);
        EXPECT_EQ(configuration.BaudRate, expected.baudRate);
        // Parity, data bits and stop bits are dereferenced unchecked, so each entry of kCases must
        // carry all three.
        EXPECT_EQ(configuration.Parity, Win32Parity(*expected.parity));
        EXPECT_EQ(configuration.ByteSize, *expected.dataBits);
        EXPECT_EQ(configuration.StopBits, Win32StopBits(*expected.stopBits));
    }
}

// The configuration then goes to the port with the rate it had. The other fields of such
// texts are left to the system.
TEST(Win32ModeStrings, SystemReaderKeepsTheRateWhenTheTextGivesNone) {
    for (const auto* cases : {&ModeStringCases::kWithoutRate, &ModeStringCases::kNothing}) {
        for (const ModeStringCases::Case& expected : *cases) {
            SCOPED_TRACE(expected.mode);
            EXPECT_EQ(BuiltFrom(expected.mode).BaudRate, kRateBefore);
        }
    }
}

TEST(Win32Port, AbsentPortOpensNothingAndEveryOperationFailsQuietly) {
    EXPECT_EQ(PortOpen("COM3:9600,N,8,1"), 0);
    // The failure is read straight after the failed open, before the calls below could replace it.
    EXPECT_EQ(SerialLine::LastFailure().reason, SerialLine::FailureReason::NotFound)
        << SerialLine::LastFailure().systemError;
    EXPECT_NE(SerialLine::LastFailure().systemError, 0);
    LARGE_INTEGER before{};
    LARGE_INTEGER after{};
    QueryPerformanceCounter(&before);
    EXPECT_EQ(PortReadByte(), -1);
    QueryPerformanceCounter(&after);
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // The frequency is in ticks per second, so a thousandth of it is one millisecond: at 10 MHz
    // the read must return within 10000 ticks.
    EXPECT_LT(after.QuadPart - before.QuadPart, frequency.QuadPart / 1000)
        << "a read without a usable port must not wait";
    EXPECT_EQ(PortPendingInput(), 0u);
    EXPECT_EQ(SerialLine::LineCts(), 0);
    EXPECT_EQ(PortUsable(), 0);
    // These calls have no result to check; the test requires that they return normally with no
    // port open. Closing twice shows that a close needs no open before it.
    SerialLine::PortWriteByte(0x41);
    SerialLine::PortPurge();
    SerialLine::PortSetTimeouts(300);
    SerialLine::LineDtr(1);
    SerialLine::LineRts(1);
    SerialLine::LineTxd(1);
    PortClose();
    PortClose();
}

TEST(Win32Port, DeviceOfAComNameIsItsDeviceNamespacePath) {
    // Unescaped, the path is \\.\COM3. Windows needs this prefix for port numbers above 9, while
    // the short name works only for the lower ones.
    EXPECT_EQ(SerialLine::PortDevice("COM3"), "\\\\.\\COM3");
    EXPECT_EQ(SerialLine::PortDevice("COM0"), "");
}

TEST(Win32Clock, CounterAndPriorityClass) {
    SerialLine::ClockStart();
    LARGE_INTEGER frequency{};
    QueryPerformanceFrequency(&frequency);
    // At 10 MHz this is 1000 / 10000000 = 0.0001 ms per tick. The bound below holds for any
    // counter faster than 1 MHz.
    EXPECT_DOUBLE_EQ(SerialLine::ClockMsPerTick, 1000.0 / static_cast<double>(frequency.QuadPart));
    EXPECT_LT(SerialLine::ClockMsPerTick, 0.001) << "far finer than the 0.15 ms phases";
    SteadyClockCheck::ExpectClockMillisFollowsTheSteadyClock(0.05);

    // The priority class belongs to the whole test process. The check on the raised class is
    // non-fatal, so PriorityNormal runs even if it fails and later tests are not left at the
    // raised priority.
    SerialLine::PriorityHigh();
    const DWORD raised = GetPriorityClass(GetCurrentProcess());
    // Without the privilege the system grants the high class instead.
    EXPECT_TRUE(raised == REALTIME_PRIORITY_CLASS || raised == HIGH_PRIORITY_CLASS) << raised;
    SerialLine::PriorityNormal();
    EXPECT_EQ(GetPriorityClass(GetCurrentProcess()), static_cast<DWORD>(NORMAL_PRIORITY_CLASS));
}

// A port whose sent bytes come straight back.
class Loopback : public ::testing::Test {
  protected:
    // Skipping here keeps the test body from running, but TearDown still runs and closes a port
    // that was never opened.
    void SetUp() override {
        const char* port = std::getenv("TM_LOOPBACK_PORT");
        if (port == nullptr) GTEST_SKIP() << "no loopback port";
        device_ = port;
    }
    void TearDown() override { PortClose(); }

    // Joins port and settings into a full mode string: COM5 and 9600,N,8,1 give COM5:9600,N,8,1.
    std::string Mode(const char* settings) const { return device_ + ":" + settings; }

    std::string device_;
};

TEST_F(Loopback, OpenAppliesTheModeAndTheFlagsWord) {
    SerialLine::PortFailure failure;
    // This test opens its own device instead of going through PortOpen, to reach the handle. The
    // handle belongs to the device and is valid only while port lives.
    const std::unique_ptr<PortPlatform::Device> port =
        PortPlatform::Native().Open(device_, failure);
    ASSERT_NE(port, nullptr);
    const HANDLE handle = PortPlatform::Win32TestHooks::HandleOf(*port);
    ASSERT_TRUE(port->Configure(Mode("4800,N,8,1")));
    DCB applied{};
    applied.DCBlength = sizeof applied;
    ASSERT_NE(GetCommState(handle, &applied), 0);
    EXPECT_EQ(applied.BaudRate, 4800u);
    EXPECT_EQ(applied.ByteSize, 8);
    EXPECT_EQ(applied.Parity, NOPARITY);
    EXPECT_EQ(applied.StopBits, ONESTOPBIT);
    // The DTR and RTS control fields are read back from the modem lines, which a
    // pseudo-terminal behind the port does not have.
    constexpr std::uint32_t kDtrControl = 3u << 4;
    constexpr std::uint32_t kRtsControl = 3u << 12;
    // The masks cover bits 4 to 5 and 12 to 13. With those removed, only fBinary may remain.
    EXPECT_EQ(FlagsWord(applied) & ~(kDtrControl | kRtsControl), 1u);

    // The text abc is no rate, so the 4800 set by the first Configure must survive.
    ASSERT_TRUE(port->Configure(Mode("abc,N,8,1")));
    ASSERT_NE(GetCommState(handle, &applied), 0);
    EXPECT_EQ(applied.BaudRate, 4800u) << "a mode without a rate keeps the port's rate";

    // The argument becomes both constants; the other values are fixed. Win32 adds multiplier times
    // byte count to the constant, so a one-byte read waits at most 301 ms and a one-byte write 310
    // ms.
    ASSERT_TRUE(port->SetTimeouts(300));
    COMMTIMEOUTS timeouts{};
    ASSERT_NE(GetCommTimeouts(handle, &timeouts), 0);
    EXPECT_EQ(timeouts.ReadIntervalTimeout, 1u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutMultiplier, 1u);
    EXPECT_EQ(timeouts.ReadTotalTimeoutConstant, 300u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutMultiplier, 10u);
    EXPECT_EQ(timeouts.WriteTotalTimeoutConstant, 300u);
}

TEST_F(Loopback, BytesComeBackUnchanged) {
    ASSERT_EQ(PortOpen(Mode("9600,N,8,1")), 1);
    SerialLine::PortSetTimeouts(1000);
    // These include line ends, XON, XOFF and end-of-file, which text handling or software flow
    // control would swallow or change. 0xFF must come back as 255, distinct from the -1 of a
    // failed read.
    for (const int value : {0x00, 0x0A, 0x0D, 0x11, 0x13, 0x1A, 0x7F, 0xFF}) {
        SerialLine::PortWriteByte(value);
        EXPECT_EQ(PortReadByte(), value);
    }
    EXPECT_EQ(PortUsable(), 1);
}

TEST_F(Loopback, PendingCountAndPurge) {
    ASSERT_EQ(PortOpen(Mode("9600,N,8,1")), 1);
    for (const int value : {1, 2, 3}) SerialLine::PortWriteByte(value);
    // The loop back takes a moment; the pending count must reach 3 and stay there.
    const ULONGLONG deadline = GetTickCount64() + 2000;
    while (PortPendingInput() < 3 && GetTickCount64() < deadline) Sleep(1);
    // The wait also ends at its two-second deadline, so this check decides whether all three bytes
    // arrived.
    EXPECT_EQ(PortPendingInput(), 3u);
    SerialLine::PortPurge();
    EXPECT_EQ(PortPendingInput(), 0u);
    // Reading after the purge confirms that the bytes are gone, not merely uncounted.
    EXPECT_EQ(PortReadByte(), -1);
}

}  // namespace
