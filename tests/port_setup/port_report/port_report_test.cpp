// The line on standard error that says why the selected port did not open or stopped
// working: what it names, and that each failure is told once.

#include "port_report.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

using SerialLine::FailureReason;
using SerialLine::PortFailure;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

class PortReportTest : public ::testing::Test {
  protected:
    void SetUp() override {
        SimBoard::Reset();
        SimBoard::UseVirtualClock();
        PortReport::Reset();
        SerialLine::PortClose();
    }
    void TearDown() override {
        SerialLine::PortClose();
        PortReport::Reset();
    }
    // Selects port n as the menu does, then tells what there is to tell.
    void Select(int number) {
        selected = number;
        PortSettings::OpenSelectedPort(number);
        PortReport::ReportPortFailure(told, number);
    }
    std::vector<std::string> ToldLines() const { return Lines(told.str()); }

    std::ostringstream told;
    int selected = 0;
};

struct ReasonCase {
    const char* name;
    PortFailure failure;  // None: the port is absent
    const char* words;    // part of the reason the line must carry
    bool dialoutHint;
};

void PrintTo(const ReasonCase& reasonCase, std::ostream* out) {
    *out << reasonCase.name;
}

class PortReportReasonTest : public PortReportTest,
                             public ::testing::WithParamInterface<ReasonCase> {};

TEST_P(PortReportReasonTest, OneLineNamesThePortItsDeviceAndTheReason) {
    const ReasonCase& reasonCase = GetParam();
    if (reasonCase.failure.reason == FailureReason::None) {
        SimBoard::SetPortPresent(5, false);
    } else {
        SimBoard::RefuseOpen(5, reasonCase.failure);
    }
    Select(5);

    const std::vector<std::string> lines = ToldLines();
    ASSERT_EQ(lines.size(), 1u) << told.str();
    const std::string& line = lines.front();
    EXPECT_EQ(line.rfind("COM5", 0), 0u) << line;
    EXPECT_NE(line.find(SerialLine::PortDevice("COM5")), std::string::npos) << line;
    EXPECT_NE(line.find(reasonCase.words), std::string::npos) << line;
    // Not found and no permission need no number of the system's.
    if (reasonCase.failure.systemError != 0 &&
        reasonCase.failure.reason != FailureReason::NoPermission) {
        EXPECT_NE(line.find(std::to_string(reasonCase.failure.systemError)), std::string::npos)
            << line;
    }
    EXPECT_EQ(line.find("dialout") != std::string::npos, reasonCase.dialoutHint) << line;
}

INSTANTIATE_TEST_SUITE_P(
    Reasons, PortReportReasonTest,
    ::testing::Values(
        ReasonCase{"Absent", {}, "nicht gefunden", false},
        ReasonCase{"InUse", {FailureReason::InUse, EBUSY}, "anderen Programm", false},
        ReasonCase{"NoPermission", {FailureReason::NoPermission, EACCES}, "kein Zugriff", true},
        ReasonCase{"Other", {FailureReason::Other, EIO}, "nicht benutzen", false}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(PortReportTest, AFailureIsToldOnceUntilThePortOpensAgain) {
    SimBoard::SetPortPresent(5, false);
    Select(5);
    Select(5);  // the same failure again, as a baud change after every keystroke
    PortReport::ReportPortFailure(told, selected);
    EXPECT_EQ(ToldLines().size(), 1u) << told.str();

    SimBoard::SetPortPresent(6, false);
    Select(6);  // another port's failure is news
    EXPECT_EQ(ToldLines().size(), 2u) << told.str();

    SimBoard::SetPortPresent(5, true);
    Select(5);
    EXPECT_EQ(ToldLines().size(), 2u) << "an open is no failure";
    SimBoard::SetPortPresent(5, false);
    Select(5);
    EXPECT_EQ(ToldLines().size(), 3u) << told.str();
}

TEST_F(PortReportTest, APortThatFailsInUseIsToldOnce) {
    Select(4);
    ASSERT_TRUE(told.str().empty());
    SimBoard::FailAfterOperations(0);
    SimBoard::SetFailureInUse({FailureReason::DeviceGone, EIO});
    for (int tick = 0; tick < 3; ++tick) {
        SerialLine::PortWriteByte(0x20);
        SerialLine::PortReadByte();
        PortReport::ReportPortFailure(told, selected);
    }
    const std::vector<std::string> lines = ToldLines();
    ASSERT_EQ(lines.size(), 1u) << told.str();
    EXPECT_EQ(lines.front().rfind("COM4", 0), 0u);
    EXPECT_NE(lines.front().find("nicht mehr erreichbar"), std::string::npos) << lines.front();
}

// COM0 is the user's choice of no port, not a failure; the failure before it is not retold.
TEST_F(PortReportTest, NoSelectedPortTellsNothing) {
    SimBoard::SetPortPresent(5, false);
    Select(5);
    told.str({});
    Select(0);
    SerialLine::PortOpen("COM0:9600,N,8,1");  // what a baud change makes of no port
    PortReport::ReportPortFailure(told, selected);
    EXPECT_TRUE(told.str().empty()) << told.str();
}

}  // namespace
