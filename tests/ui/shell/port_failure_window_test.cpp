// The window tells on standard error why its port did not open or stopped working, one line
// per failure, and shows no message for it: at start, from the COM menu, at a baud change, and
// when the port fails under the terminal, the start-up poll or a Reload.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <cerrno>
#include <functional>
#include <iostream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

using SerialLine::FailureReason;

// Types into the baud field as a user does, after selecting what it shows.
void TypeBaud(TForm1& form, const QString& text) {
    QLineEdit* field = form.BaudSel->lineEdit();
    field->setFocus();
    field->selectAll();
    QTest::keyClicks(field, text);
}

// What the program writes to standard error while one lives.
class CapturedStandardError {
  public:
    CapturedStandardError() : previous_(std::cerr.rdbuf(captured_.rdbuf())) {}
    ~CapturedStandardError() { std::cerr.rdbuf(previous_); }
    CapturedStandardError(const CapturedStandardError&) = delete;
    CapturedStandardError& operator=(const CapturedStandardError&) = delete;

    std::vector<std::string> Lines() const {
        std::vector<std::string> lines;
        std::istringstream in(captured_.str());
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        return lines;
    }

  private:
    std::ostringstream captured_;
    std::streambuf* previous_;
};

struct FailureCase {
    const char* name;
    // Before the window is made, then with the window open; the failure happens in the second.
    std::function<void()> beforeWindow;
    std::function<void(TForm1&)> withWindow;
    const char* port;   // the line starts with it
    const char* words;  // part of its reason
};

void PrintTo(const FailureCase& failureCase, std::ostream* out) {
    *out << failureCase.name;
}

void ClickTab(TForm1& form, int index) {
    QTest::mouseClick(form.TabControl1Tabs, Qt::LeftButton, {},
                      form.TabControl1Tabs->tabRect(index).center());
}

class PortFailureWindowTest : public GuiFixture,
                              public ::testing::WithParamInterface<FailureCase> {};

TEST_P(PortFailureWindowTest, OneLineOnStandardErrorAndNoMessage) {
    const FailureCase& failureCase = GetParam();
    CapturedStandardError standardError;
    if (failureCase.beforeWindow) failureCase.beforeWindow();
    TForm1& form = MakeWindow();
    failureCase.withWindow(form);

    const std::vector<std::string> lines = standardError.Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines.front().rfind(failureCase.port, 0), 0u) << lines.front();
    EXPECT_NE(lines.front().find(SerialLine::PortDevice(failureCase.port)), std::string::npos)
        << lines.front();
    EXPECT_NE(lines.front().find(failureCase.words), std::string::npos) << lines.front();
}

INSTANTIATE_TEST_SUITE_P(
    Failures, PortFailureWindowTest,
    ::testing::Values(
        FailureCase{"RememberedPortAbsentAtStart", [] { SimBoard::SetPortPresent(3, false); },
                    [](TForm1&) {}, "COM3", "nicht gefunden"},
        FailureCase{"MenuPortWithoutPermission", nullptr,
                    [](TForm1& form) {
                        SimBoard::RefuseOpen(7, {FailureReason::NoPermission, EACCES});
                        form.ComItems[6]->trigger();
                    },
                    "COM7", "dialout"},
        FailureCase{"MenuPortInUse", nullptr,
                    [](TForm1& form) {
                        SimBoard::RefuseOpen(2, {FailureReason::InUse, EBUSY});
                        form.ComItems[1]->trigger();
                        form.ComItems[1]->trigger();  // the same failure is not told twice
                    },
                    "COM2", "anderen Programm"},
        FailureCase{"BaudChangeOnARefusedPort", nullptr,
                    [](TForm1& form) {
                        ClickTab(form, 2);
                        SimBoard::RefuseOpen(3, {FailureReason::InUse, EBUSY});
                        // Two reopens, each refused alike: one line.
                        TypeBaud(form, QStringLiteral("48"));
                    },
                    "COM3", "anderen Programm"},
        FailureCase{"PortPulledUnderTheTerminal", nullptr,
                    [](TForm1& form) {
                        ClickTab(form, 2);
                        SimBoard::FailAfterOperations(0);
                        for (int tick = 0; tick < 3; ++tick) form.Timer1Timer();
                    },
                    "COM3", "nicht mehr erreichbar"},
        FailureCase{"PortPulledUnderThePoll", nullptr,
                    [](TForm1& form) {
                        SimBoard::FailAfterOperations(0);
                        for (int tick = 0; tick < 2; ++tick) form.Timer2Timer();
                    },
                    "COM3", "nicht mehr erreichbar"},
        FailureCase{"PortPulledUnderReload", nullptr,
                    [](TForm1& form) {
                        SimBoard::FailAfterOperations(0);
                        form.Button7->click();
                    },
                    "COM3", "nicht mehr erreichbar"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

class WorkingPortTest : public GuiFixture {};

TEST_F(WorkingPortTest, WritesNothingToStandardError) {
    CapturedStandardError standardError;
    TForm1& form = MakeWindow();
    form.ComItems[4]->trigger();
    form.Timer2Timer();
    ClickTab(form, 2);
    form.Timer1Timer();
    TypeBaud(form, QStringLiteral("19200"));
    EXPECT_TRUE(standardError.Lines().empty());
}

}  // namespace
