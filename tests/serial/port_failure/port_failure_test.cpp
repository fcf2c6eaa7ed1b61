// Why a port did not open or stopped working: each reason as the simulated board injects
// it, as the line module keeps it and as the user reads it.

#include "port_failure.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <ostream>
#include <string>

#include "port_platform.h"
#include "scripted_device.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

using SerialLine::FailureReason;
using SerialLine::PortFailure;
using SerialLine::PortOpen;

constexpr const char* kCom3 = "COM3:9600,N,8,1";

// An in-process device that opens or not and then works or fails, as told.
class SwitchedDevice final : public ScriptedDevice {
  public:
    // Both flags start true, so assigning a fresh SwitchedDevice undoes whatever an earlier case
    // switched.
    bool opens = true;
    bool works = true;
    bool Open() override { return opens; }
    void Close() override {}
    bool Configure(const std::string&) override { return works; }
    bool SetTimeouts(std::uint32_t) override { return works; }
    bool WriteByte(std::uint8_t) override { return works; }
    // -1 means that nothing arrived and leaves the port usable; -2 reports a failure.
    int ReadByte() override { return works ? -1 : -2; }
    bool Purge() override { return works; }
    bool PendingInput(std::uint32_t&) override { return works; }
    bool SetLine(PortPlatform::Line, bool) override { return works; }
    bool ReadCts(bool&) override { return works; }
};

// Lives at namespace scope because the table's lambdas capture nothing and are built outside the
// fixture, yet must switch the same device that SetUp puts in front.
SwitchedDevice virtualDevice;

struct FailureCase {
    const char* name;
    const char* comName;
    std::function<void()> fail;  // makes the port fail and reports through the line module
    PortFailure expected;
    const char* text;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name instead of the raw
// bytes of the struct.
void PrintTo(const FailureCase& tested, std::ostream* out) {
    *out << tested.name;
}

class PortFailures : public ::testing::TestWithParam<FailureCase> {
  protected:
    // Closes what an earlier test may have left open before the board is reset under it, then
    // gives every case a working device behind COMV.
    void SetUp() override {
        SerialLine::PortClose();
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        virtualDevice = SwitchedDevice{};
        inFront.emplace("COMV", virtualDevice);
    }
    // The port is closed while the device is still in front; only then does the name COMV lose it.
    void TearDown() override {
        SerialLine::PortClose();
        inFront.reset();
        SimBoard::Reset();
    }
    // Optional so that SetUp and TearDown decide how long COMV reaches the device; the name leads
    // nowhere once this is gone.
    std::optional<ScriptedDeviceInFront> inFront;
};

// Each case makes its port fail through its own lambda, then the kept record and the German text
// are compared. An ASSERT that fails inside the lambda leaves only the lambda, so the checks here
// still run.
TEST_P(PortFailures, AreKeptByTheLineModuleAndToldInOneLine) {
    const FailureCase& tested = GetParam();
    tested.fail();
    EXPECT_EQ(SerialLine::PortUsable(), 0);
    const PortFailure kept = SerialLine::LastFailure();
    // Reason and error number are compared one by one first, so that a mismatch shows which of
    // them differs; the whole record follows after the close.
    EXPECT_EQ(kept.reason, tested.expected.reason);
    EXPECT_EQ(kept.systemError, tested.expected.systemError);
    EXPECT_EQ(
        SerialLine::PortFailureText(tested.comName, SerialLine::PortDevice(tested.comName), kept),
        tested.text);

    SerialLine::PortClose();
    EXPECT_EQ(SerialLine::LastFailure(), tested.expected) << "a close forgets nothing";
}

const PortFailure kNoPermission{FailureReason::NoPermission, EACCES};

INSTANTIATE_TEST_SUITE_P(
    SerialLine, PortFailures,
    ::testing::Values(
        FailureCase{"AbsentPort",
                    "COM3",
                    [] {
                        // The record keeps ENOENT, but the expected text leaves the number out:
                        // the question about the adapter stands in its place.
                        SimBoard::SetPortPresent(3, false);
                        EXPECT_EQ(PortOpen(kCom3), 0);
                    },
                    {FailureReason::NotFound, ENOENT},
                    "COM3 (SIM:COM3): nicht gefunden – Adapter eingesteckt?"},
        FailureCase{"NameOfNoPort",
                    "COM0",
                    [] { EXPECT_EQ(PortOpen("COM0:9600,N,8,1"), 0); },
                    {FailureReason::NotFound, 0},
                    "COM0: nicht gefunden – Adapter eingesteckt?"},
        FailureCase{"HeldByAnotherProgram",
                    "COM3",
                    [] {
                        // With an error number and no holder, the text gives the number: EBUSY is
                        // 16 on Linux.
                        SimBoard::RefuseOpen(3, {FailureReason::InUse, EBUSY});
                        EXPECT_EQ(PortOpen(kCom3), 0);
                    },
                    {FailureReason::InUse, EBUSY},
                    "COM3 (SIM:COM3): von einem anderen Programm benutzt (Systemfehler 16) – "
                    "das andere Programm beenden"},
        FailureCase{"LockedByAProcess",
                    "COM3",
                    [] {
                        // The third value is the holder's process number. The text then names
                        // process 4321 and shows no system error, which is 0 here.
                        SimBoard::RefuseOpen(3, {FailureReason::InUse, 0, 4321});
                        EXPECT_EQ(PortOpen(kCom3), 0);
                    },
                    {FailureReason::InUse, 0, 4321},
                    "COM3 (SIM:COM3): von Prozess 4321 benutzt – das andere Programm beenden"},
        FailureCase{"SystemConsole",
                    "COM1",
                    [] {
                        SimBoard::RefuseOpen(1, {FailureReason::SystemConsole, 0});
                        EXPECT_EQ(PortOpen("COM1:9600,N,8,1"), 0);
                    },
                    {FailureReason::SystemConsole, 0},
                    "COM1 (SIM:COM1): das ist die Systemkonsole, sie wird nicht als COM-Port "
                    "geöffnet"},
        FailureCase{"PermissionRefused", "COM3",
                    [] {
                        SimBoard::RefuseOpen(3, kNoPermission);
                        EXPECT_EQ(PortOpen(kCom3), 0);
                    },
                    kNoPermission,
                    "COM3 (SIM:COM3): kein Zugriff – das Benutzerkonto in die Gruppe dialout "
                    "aufnehmen "
                    "(sudo usermod -aG dialout $USER) und neu anmelden"},
        FailureCase{"NoTerminal",
                    "COM3",
                    [] {
                        SimBoard::RefuseOpen(3, {FailureReason::Other, ENOTTY});
                        EXPECT_EQ(PortOpen(kCom3), 0);
                    },
                    {FailureReason::Other, ENOTTY},
                    "COM3 (SIM:COM3): lässt sich nicht benutzen (Systemfehler 25)"},
        FailureCase{
            "GoneBeforeItWasConfigured",
            "COM3",
            [] {
                // With no operation allowed, the port is found but the first thing done to it
                // fails, so the whole open returns 0 and the reason is DeviceGone, not NotFound.
                SimBoard::FailAfterOperations(0);
                EXPECT_EQ(PortOpen(kCom3), 0);
            },
            {FailureReason::DeviceGone, EIO},
            "COM3 (SIM:COM3): nicht mehr erreichbar (Systemfehler 5) – Adapter herausgezogen?"},
        // The first failure counts: what the dying device answers afterwards changes nothing.
        FailureCase{
            "GoneDuringUse",
            "COM3",
            [] {
                ASSERT_EQ(PortOpen(kCom3), 1);
                // Set after the open, whose own operations would otherwise use up the count. One
                // more may succeed: LineDtr(1) passes, LineDtr(0) fails with EIO, and the read
                // then meets EINVAL, which must not replace the EIO already kept.
                SimBoard::FailAfterOperations(1);
                SerialLine::LineDtr(1);
                EXPECT_EQ(SerialLine::LastFailure().reason, FailureReason::None);
                SerialLine::LineDtr(0);
                SimBoard::SetFailureInUse({FailureReason::Other, EINVAL});
                SerialLine::PortReadByte();
            },
            {FailureReason::DeviceGone, EIO},
            "COM3 (SIM:COM3): nicht mehr erreichbar (Systemfehler 5) – Adapter herausgezogen?"},
        FailureCase{"InProcessDeviceDidNotOpen",
                    "COMV",
                    [] {
                        // An in-process device gives only yes or no, so the error number is 0 and
                        // the text has none. No device follows in brackets either, since COMV is
                        // its own device name.
                        virtualDevice.opens = false;
                        EXPECT_EQ(PortOpen("COMV:9600,N,8,1"), 0);
                    },
                    {FailureReason::Other, 0},
                    "COMV: lässt sich nicht benutzen"},
        FailureCase{"InProcessDeviceFailedDuringUse",
                    "COMV",
                    [] {
                        ASSERT_EQ(PortOpen("COMV:9600,N,8,1"), 1);
                        // Switched off only after the open, because Configure and SetTimeouts
                        // answer with the same flag. The failed write then counts as DeviceGone
                        // rather than Other.
                        virtualDevice.works = false;
                        SerialLine::PortWriteByte(0x41);
                    },
                    {FailureReason::DeviceGone, 0},
                    "COMV: nicht mehr erreichbar – Adapter herausgezogen?"}),
    [](const ::testing::TestParamInfo<FailureCase>& tested) {
        // GoogleTest takes only letters, digits and underscores here, and no name twice, so the
        // names in the table must keep to that.
        return std::string(tested.param.name);
    });

// Shares the fixture for its set-up alone: a TEST_F has no parameter, so GetParam must not be
// called here. The module keeps one failure, not one per port, so opening COM4 clears what COM3
// left.
TEST_F(PortFailures, OpenThatSucceedsClearsTheFailure) {
    SimBoard::SetPortPresent(3, false);
    ASSERT_EQ(PortOpen(kCom3), 0);
    ASSERT_EQ(PortOpen("COM4:9600,N,8,1"), 1);
    EXPECT_EQ(SerialLine::LastFailure(), PortFailure{});
    EXPECT_EQ(SerialLine::PortFailureText("COM4", "SIM:COM4", SerialLine::LastFailure()), "");
}

TEST_F(PortFailures, RefusalEndsWhenTheBoardStopsRefusing) {
    SimBoard::RefuseOpen(3, kNoPermission);
    ASSERT_EQ(PortOpen(kCom3), 0);
    // An empty PortFailure, whose reason is None, lifts the refusal.
    SimBoard::RefuseOpen(3, {});
    EXPECT_EQ(PortOpen(kCom3), 1);
}

TEST(PortDevice, NamesWhatEachNameReaches) {
    {
        // Declared before inFront and so destroyed after it: the name never leads to a device that
        // is gone.
        SwitchedDevice device;
        const ScriptedDeviceInFront inFront("COMV", device);
        // A device in front takes over its own name only; other COM names still reach the board.
        EXPECT_EQ(SerialLine::PortDevice("COM9"), "SIM:COM9");
        EXPECT_EQ(SerialLine::PortDevice("COMV"), "COMV");
    }
    // Outside the block nothing stands in front any more, so COMV has no device, just like COM0
    // and LPT1, which name no COM port.
    EXPECT_EQ(SerialLine::PortDevice("COMV"), "");
    EXPECT_EQ(SerialLine::PortDevice("COM0"), "");
    EXPECT_EQ(SerialLine::PortDevice("LPT1"), "");
}

}  // namespace
