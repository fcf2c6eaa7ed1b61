// The terminal's reopen at another baud rate on the simulated board: the selected port at the
// rate text as it stands, the ticked boxes applied after the open, the short time-out.

#include "terminal_port.h"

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
using Changes = std::vector<std::pair<Line, bool>>;

struct ReopenCase {
    const char* name;
    TerminalLines::LineBoxes boxes;
    Changes changes;  // after the open, which leaves DTR and RTS cleared and no break
};

void PrintTo(const ReopenCase& reopen, std::ostream* out) {
    *out << reopen.name;
}

class BaudReopenTest : public ::testing::TestWithParam<ReopenCase> {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        ASSERT_EQ(PortSettings::OpenSelectedPort(kPort), 1);
        SimBoard::ClearRecords();
    }
    void TearDown() override { SerialLine::PortClose(); }

    static constexpr std::int32_t kPort = 4;
};

TEST_P(BaudReopenTest, TickedBoxesAreAppliedToTheReopenedPort) {
    const ReopenCase& reopen = GetParam();
    TerminalLines::ReopenAtBaudRate(kPort, "19200", reopen.boxes);

    EXPECT_EQ(SimBoard::ConfiguredModes(), std::vector<std::string>{"COM4:19200,N,8,1"});
    Changes changes;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        changes.emplace_back(change.line, change.on);
    }
    EXPECT_EQ(changes, reopen.changes);
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_EQ(port.baudRate, 19200u);
    EXPECT_EQ(port.timeoutConstantMs, TerminalLines::kTimeoutConstantMs);
    EXPECT_FALSE(port.dtr);
    EXPECT_FALSE(port.rts);
    EXPECT_EQ(port.txdBreak, reopen.boxes.txdTicked);
}

INSTANTIATE_TEST_SUITE_P(
    Boxes, BaudReopenTest,
    ::testing::Values(ReopenCase{"NoneTicked", {false, false, false}, {}},
                      ReopenCase{"DtrTicked", {true, false, false}, {{Line::Dtr, false}}},
                      ReopenCase{"RtsTicked", {false, true, false}, {{Line::Rts, false}}},
                      ReopenCase{"TxdTicked", {false, false, true}, {{Line::TxdBreak, true}}},
                      ReopenCase{"AllTicked",
                                 {true, true, true},
                                 {{Line::Dtr, false}, {Line::Rts, false}, {Line::TxdBreak, true}}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The text is not checked: whatever the field shows goes into the mode string.
TEST_F(BaudReopenTest, TheRateTextIsTakenAsItStands) {
    for (const char* text : {"4", "48", "", "9600x"}) {
        TerminalLines::ReopenAtBaudRate(kPort, text, {});
    }
    EXPECT_EQ(SimBoard::ConfiguredModes(),
              (std::vector<std::string>{"COM4:4,N,8,1", "COM4:48,N,8,1", "COM4:,N,8,1",
                                        "COM4:9600x,N,8,1"}));
}

}  // namespace
