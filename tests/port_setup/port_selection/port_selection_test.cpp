// The steps of port selection on the simulated board: the port held is closed, the chosen
// one opened at 9600 baud, then the time-out constant, RTS off and DTR on.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "port_settings.h"
#include "scripted_device.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

using PortPlatform::Line;

struct SelectionCase {
    const char* name;
    std::int32_t portNumber;
    bool present;
    int opened;
    std::vector<std::string> modes;  // configured by the selection
};

void PrintTo(const SelectionCase& selection, std::ostream* out) {
    *out << selection.name;
}

class PortSelectionTest : public ::testing::TestWithParam<SelectionCase> {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        // Another port held, with the lines and the time-out as the terminal may leave them.
        ASSERT_EQ(SerialLine::PortOpen("COM2:4800,N,8,1"), 1);
        SerialLine::PortSetTimeouts(2);
        SerialLine::LineRts(1);
        SerialLine::LineDtr(0);
        SimBoard::ClearRecords();
    }
    void TearDown() override { SerialLine::PortClose(); }
};

TEST_P(PortSelectionTest, ClosesThePortHeldOpensTheChosenOneThenRtsOffDtrOn) {
    const SelectionCase& selection = GetParam();
    SimBoard::SetPortPresent(selection.portNumber, selection.present);
    EXPECT_EQ(PortSettings::OpenSelectedPort(selection.portNumber), selection.opened);

    EXPECT_EQ(SimBoard::ConfiguredModes(), selection.modes);
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_EQ(port.open, selection.opened == 1);
    std::vector<std::pair<Line, bool>> changes;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        changes.emplace_back(change.line, change.on);
    }
    if (selection.opened == 1) {
        EXPECT_EQ(port.device, "COM" + std::to_string(selection.portNumber));
        EXPECT_EQ(port.baudRate, 9600u);
        EXPECT_EQ(port.timeoutConstantMs, 300u);
        EXPECT_EQ(changes,
                  (std::vector<std::pair<Line, bool>>{{Line::Rts, false}, {Line::Dtr, true}}));
    } else {
        // Without a port the last three steps reach no line.
        EXPECT_TRUE(changes.empty());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Selections, PortSelectionTest,
    ::testing::Values(SelectionCase{"FirstPort", 1, true, 1, {"COM1:9600,N,8,1"}},
                      SelectionCase{"LastPort", 9, true, 1, {"COM9:9600,N,8,1"}},
                      SelectionCase{"ThePortHeldAgain", 2, true, 1, {"COM2:9600,N,8,1"}},
                      SelectionCase{"AbsentPort", 5, false, 0, {}},
                      SelectionCase{"NoPort", 0, true, 0, {}},
                      // No virtual board in front of the ports: its device opens nothing.
                      SelectionCase{"VirtualBoardWithoutBoard", 10, true, 0, {}},
                      SelectionCase{"TwoDigits", 11, true, 0, {}},
                      SelectionCase{"Negative", -1, true, 0, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// An in-process device that records what reaches it, as the virtual board is reached.
class RecordingDevice final : public ScriptedDevice {
  public:
    bool Open() override {
        calls.push_back("Open");
        return true;
    }
    void Close() override { calls.push_back("Close"); }
    bool Configure(const std::string& mode) override {
        calls.push_back("Configure " + mode);
        return true;
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        calls.push_back("SetTimeouts " + std::to_string(constantMs));
        return true;
    }
    bool WriteByte(std::uint8_t) override { return true; }
    int ReadByte() override { return -1; }
    bool Purge() override { return true; }
    bool PendingInput(std::uint32_t& count) override {
        count = 0;
        return true;
    }
    bool SetLine(Line line, bool on) override {
        calls.push_back(std::string(line == Line::Rts   ? "Rts "
                                    : line == Line::Dtr ? "Dtr "
                                                        : "Txd ") +
                        (on ? "on" : "off"));
        return true;
    }
    bool ReadCts(bool& on) override {
        on = false;
        return true;
    }

    std::vector<std::string> calls;
};

TEST_F(PortSelectionTest, VirtualBoardIsReachedAsComvAtNineThousandSixHundredBaud) {
    RecordingDevice board;
    {
        const ScriptedDeviceInFront inFront("COMV", board);
        EXPECT_EQ(PortSettings::OpenSelectedPort(PortSettings::kVirtualBoardPortNumber), 1);
        SerialLine::PortClose();
    }

    // The open's own time-out comes before the selection's constant.
    ASSERT_GE(board.calls.size(), 2u);
    EXPECT_EQ(board.calls[0], "Open");
    EXPECT_EQ(board.calls[1], "Configure COMV:9600,N,8,1");
    const std::vector<std::string> selectionSteps(board.calls.end() - 4, board.calls.end());
    EXPECT_EQ(selectionSteps,
              (std::vector<std::string>{"SetTimeouts 300", "Rts off", "Dtr on", "Close"}));
    // The COM port held before was closed and nothing else reached the simulated ports.
    EXPECT_FALSE(SimBoard::State().open);
    EXPECT_TRUE(SimBoard::ConfiguredModes().empty());
}

}  // namespace
