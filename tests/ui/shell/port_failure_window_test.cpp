// The window tells why its port did not open or stopped working: one line on standard error
// per failure, the same words and what to do on the line under the Start picture, and a
// message box when the user's choice in the COM menu fails; at start, from the COM menu, at a
// baud change, and when the port fails under the terminal, the start-up poll or a Reload.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QFontMetrics>
#include <QFrame>
#include <QLabel>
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
    const char* port;     // the line starts with it
    const char* words;    // part of its reason
    int menuChoices = 0;  // failed choices in the COM menu, each told in a message box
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

TEST_P(PortFailureWindowTest, OneLineOnStandardErrorTheSameUnderThePicture) {
    const FailureCase& failureCase = GetParam();
    CapturedStandardError standardError;
    if (failureCase.beforeWindow) failureCase.beforeWindow();
    TForm1& form = MakeWindow();
    for (int choice = 0; choice < failureCase.menuChoices; ++choice) WhenMessageBox();
    failureCase.withWindow(form);

    const std::vector<std::string> lines = standardError.Lines();
    ASSERT_EQ(lines.size(), 1u);
    const std::string& line = lines.front();
    EXPECT_EQ(line.rfind(failureCase.port, 0), 0u) << line;
    EXPECT_NE(line.find(SerialLine::PortDevice(failureCase.port)), std::string::npos) << line;
    EXPECT_NE(line.find(failureCase.words), std::string::npos) << line;

    const std::string shown = form.PortStateLine().toStdString();
    EXPECT_EQ(shown.rfind(line, 0), 0u) << shown;
    EXPECT_NE(shown.find(" Im Menü COM einen Port", line.size()), std::string::npos) << shown;
    ASSERT_EQ(messageBoxTexts.size(), static_cast<std::size_t>(failureCase.menuChoices));
    for (const std::string& text : messageBoxTexts) EXPECT_EQ(text, shown);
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
                    "COM7", "dialout", 1},
        FailureCase{"MenuPortInUse", nullptr,
                    [](TForm1& form) {
                        SimBoard::RefuseOpen(2, {FailureReason::InUse, EBUSY});
                        form.ComItems[1]->trigger();
                        // The same failure is not told twice on standard error; each choice
                        // gets its box.
                        form.ComItems[1]->trigger();
                    },
                    "COM2", "anderen Programm", 2},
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

namespace {

struct StateLineCase {
    const char* name;
    QByteArray settings;
    std::function<void()> beforeWindow;
    const char* line;
};

void PrintTo(const StateLineCase& lineCase, std::ostream* out) {
    *out << lineCase.name;
}

class PortStateLineTest : public GuiFixture, public ::testing::WithParamInterface<StateLineCase> {};

// At start the line alone tells, without a message; it never runs past the window's edge:
// wrapped, and what does not fit shortened, with the whole line as its tooltip.
TEST_P(PortStateLineTest, ShowsThePortsStateAtStartWithinTheWindow) {
    const StateLineCase& lineCase = GetParam();
    WriteSettingsFile(lineCase.settings);
    if (lineCase.beforeWindow) lineCase.beforeWindow();
    TForm1& form = MakeWindow();

    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8(lineCase.line));
    const QLabel& label = *form.PortState;
    EXPECT_TRUE(label.isVisible());
    // Within what the client area shows of the panel.
    const QRect shownOfClient = form.centralWidget()->rect().intersected(
        QRect(label.mapTo(form.centralWidget(), QPoint()), label.size()));
    EXPECT_EQ(shownOfClient.size(), label.size());
    const QRect area = label.contentsRect();
    EXPECT_LE(QFontMetrics(label.font())
                  .boundingRect(QRect(0, 0, area.width(), 0), Qt::TextWordWrap, label.text())
                  .height(),
              area.height())
        << label.text().toStdString();
    if (label.text() == form.PortStateLine()) {
        EXPECT_TRUE(label.toolTip().isEmpty());
    } else {
        EXPECT_TRUE(label.text().endsWith(QChar(0x2026))) << label.text().toStdString();
        EXPECT_TRUE(form.PortStateLine().startsWith(label.text().chopped(1)));
        EXPECT_EQ(label.toolTip(), form.PortStateLine());
    }
}

INSTANTIATE_TEST_SUITE_P(
    Starts, PortStateLineTest,
    ::testing::Values(
        StateLineCase{"Opened", "COM3\r\n", nullptr, "COM3 (SIM:COM3): geöffnet"},
        StateLineCase{"NoPortSelected", "COM0\r\n", nullptr,
                      "Kein Port gewählt. Im Menü COM einen Port oder die Virtuelle Platine "
                      "wählen"},
        StateLineCase{"Absent", "COM3\r\n", [] { SimBoard::SetPortPresent(3, false); },
                      "COM3 (SIM:COM3): nicht gefunden – Adapter eingesteckt? Im Menü COM einen "
                      "Port oder die Virtuelle Platine wählen"},
        StateLineCase{"NoPermission", "COM4\r\n",
                      [] {
                          SimBoard::RefuseOpen(4, {FailureReason::NoPermission, EACCES});
                      },
                      "COM4 (SIM:COM4): kein Zugriff – das Benutzerkonto in die Gruppe dialout "
                      "aufnehmen (sudo usermod -aG dialout $USER) und neu anmelden. Im Menü COM "
                      "einen Port oder die Virtuelle Platine wählen"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(WorkingPortTest, ChosenPortShowsItsDeviceOpenedWithoutAMessage) {
    TForm1& form = MakeWindow();
    form.ComItems[4]->trigger();
    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8("COM5 (SIM:COM5): geöffnet"));
    EXPECT_TRUE(messageBoxTexts.empty());
}

}  // namespace
