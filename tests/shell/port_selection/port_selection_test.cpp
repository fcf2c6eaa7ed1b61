// The steps of port selection on the simulated board: the port held is closed, the chosen
// one opened at 9600 baud, then the time-out constant, RTS off and DTR on.

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "port_settings.h"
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
        PortSettings::Reset();
        // Another port held, with the lines and the time-out as the terminal may leave them.
        ASSERT_EQ(SerialLine::PortOpen("COM2:4800,N,8,1"), 1);
        SerialLine::PortSetTimeouts(2);
        SerialLine::LineRts(1);
        SerialLine::LineDtr(0);
        SimBoard::ClearRecords();
    }
    void TearDown() override {
        SerialLine::PortClose();
        PortSettings::Reset();
    }
};

TEST_P(PortSelectionTest, ClosesThePortHeldOpensTheChosenOneThenRtsOffDtrOn) {
    const SelectionCase& selection = GetParam();
    SimBoard::SetPortPresent(selection.portNumber, selection.present);
    PortSettings::PortNumber = selection.portNumber;

    EXPECT_EQ(PortSettings::OpenSelectedPort(), selection.opened);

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
    EXPECT_EQ(PortSettings::PortNumber, selection.portNumber);
}

INSTANTIATE_TEST_SUITE_P(
    Selections, PortSelectionTest,
    ::testing::Values(SelectionCase{"FirstPort", 1, true, 1, {"COM1:9600,N,8,1"}},
                      SelectionCase{"LastPort", 9, true, 1, {"COM9:9600,N,8,1"}},
                      SelectionCase{"ThePortHeldAgain", 2, true, 1, {"COM2:9600,N,8,1"}},
                      SelectionCase{"AbsentPort", 5, false, 0, {}},
                      SelectionCase{"NoPort", 0, true, 0, {}},
                      SelectionCase{"TwoDigits", 11, true, 0, {}},
                      SelectionCase{"Negative", -1, true, 0, {}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

}  // namespace
