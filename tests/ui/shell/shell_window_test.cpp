// The window as a whole: its state at start, the tab strip and its timers, the menu's port
// selection and tick marks, the settings file written on closing, and the about box.

#include <gtest/gtest.h>

#include <QAction>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <array>
#include <optional>
#include <ostream>
#include <string>

#include "gui_fixture.h"
#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

enum Tab { kStart = 0, kUpload = 1, kTerminal = 2 };

std::string Ticks(const TForm1& window) {
    std::string ticks;
    for (const QAction* item : window.ComItems) ticks += item->isChecked() ? 'x' : '.';
    return ticks;
}

// "....x...." for port 5, "........." for none.
std::string TickOf(int portNumber) {
    std::string ticks(9, '.');
    if (portNumber >= 1) ticks[static_cast<std::size_t>(portNumber - 1)] = 'x';
    return ticks;
}

std::string VisiblePanels(const TForm1& window) {
    std::string visible;
    const std::array<std::pair<const QFrame*, const char*>, 4> panels{
        {{window.PanelStart, "Start "},
         {window.PanelUpload, "Upload "},
         {window.PanelTerminal, "Terminal "},
         {window.PanelInterface, "Interface "}}};
    for (const auto& [panel, name] : panels) {
        if (panel->isVisible()) visible += name;
    }
    return visible;
}

void ClickTab(TForm1& window, int index) {
    QTest::mouseClick(window.TabControl1Tabs, Qt::LeftButton, {},
                      window.TabControl1Tabs->tabRect(index).center());
}

// The port as port selection leaves it: 9600 baud, RTS off, DTR on, time-out constant 300.
void ExpectSelectedPort(int portNumber) {
    const SimBoard::PortState port = SimBoard::State();
    ASSERT_TRUE(port.open);
    EXPECT_EQ(port.device, "COM" + std::to_string(portNumber));
    EXPECT_EQ(port.mode, PortModeString(portNumber, "9600"));
    EXPECT_EQ(port.baudRate, 9600u);
    EXPECT_EQ(port.timeoutConstantMs, 300u);
    EXPECT_FALSE(port.rts);
    EXPECT_TRUE(port.dtr);
}

class ShellTest : public GuiFixture {
  protected:
    bool SettingsFileExists() const {
        return QFileInfo::exists(
            QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    }
    // Makes the settings file a link to `target`, for failures after it is opened.
    bool LinkSettingsFile(const QString& target) {
        return QFile::link(target,
                           QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    }
};

struct StartCase {
    const char* name;
    std::optional<QByteArray> settings;  // none: no settings file
    int absentPort;                      // 0: all nine present
    int tickedPort;                      // 0: none
    std::int32_t portNumber;
    QByteArray writtenOnClose;
};

std::ostream& operator<<(std::ostream& out, const StartCase& startCase) {
    return out << startCase.name;
}

class StartTest : public ShellTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, WindowOpensOnStartWithRememberedPortAndClosingWritesIt) {
    const StartCase& startCase = GetParam();
    if (startCase.settings) WriteSettingsFile(*startCase.settings);
    if (startCase.absentPort != 0) SimBoard::SetPortPresent(startCase.absentPort, false);
    DismissModalDialogs();
    TForm1& form = MakeWindow();

    EXPECT_EQ(form.TabControl1Tabs->currentIndex(), kStart);
    EXPECT_EQ(VisiblePanels(form), "Start ");
    EXPECT_EQ(form.BaudSel->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(Ticks(form), TickOf(startCase.tickedPort));
    EXPECT_EQ(PortNumber, startCase.portNumber);
    if (startCase.tickedPort != 0) {
        ExpectSelectedPort(startCase.tickedPort);
        // Selecting "9600" at start does not reopen the port as a baud change would.
        EXPECT_EQ(SimBoard::ConfiguredModes().size(), 1u);
    } else {
        EXPECT_FALSE(SimBoard::State().open);
    }
    EXPECT_FALSE(form.Timer1.isActive());
    EXPECT_TRUE(form.Timer2.isActive());
    for (const QFrame* panel :
         {form.PanelStart, form.PanelUpload, form.PanelTerminal, form.PanelInterface}) {
        EXPECT_EQ(panel->frameShape(), QFrame::NoFrame) << panel->objectName().toStdString();
    }

    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ReadSettingsFile(), startCase.writtenOnClose);
    EXPECT_TRUE(dismissedDialogs.empty());
}

INSTANTIATE_TEST_SUITE_P(
    Settings, StartTest,
    ::testing::Values(StartCase{"FirstStartOpensCom3", std::nullopt, 0, 3, 3, "COM3\r\n"},
                      StartCase{"RememberedCom7", "COM7\r\n", 0, 7, 7, "COM7\r\n"},
                      StartCase{"Com0OpensNothing", "COM0\r\n", 0, 0, 0, "COM0\r\n"},
                      StartCase{"NoDigitOpensNothing", "XYZ\r\n", 0, 0, 0, "COM0\r\n"},
                      StartCase{"RememberedPortAbsentIsKept", "COM3\r\n", 3, 0, 3, "COM3\r\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(ShellTest, ClientAreaIsFixedAndPictureAndListingAreInPlace) {
    TForm1& form = MakeWindow();
    const QSize client(492, 367);
    EXPECT_EQ(form.centralWidget()->size(), client);
    form.resize(800, 600);
    EXPECT_EQ(form.centralWidget()->size(), client);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    const QPixmap picture = form.Image1->pixmap();
    EXPECT_EQ(picture.size(), QSize(417, 291)) << "start picture missing from the resources";
    EXPECT_EQ(form.Image1->geometry(), QRect(40, 16, 417, 297));
    EXPECT_TRUE(QFontInfo(form.Memo1->font()).fixedPitch()) << "no fixed-pitch font for Memo1";
}

// Each step clicks a tab of the real tab strip.
TEST_F(ShellTest, TabsShowTheirPanelAndTimer1RunsOnlyOnTerminal) {
    TForm1& form = MakeWindow();
    struct Step {
        Tab tab;
        const char* visible;
        bool timer1;
    };
    const Step steps[] = {
        {kUpload, "Upload ", false}, {kTerminal, "Terminal ", true}, {kUpload, "Upload ", false},
        {kStart, "Start ", false},   {kTerminal, "Terminal ", true}, {kStart, "Start ", false},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.visible);
        ClickTab(form, step.tab);
        EXPECT_EQ(form.TabControl1Tabs->currentIndex(), step.tab);
        EXPECT_EQ(VisiblePanels(form), step.visible);
        EXPECT_EQ(form.Timer1.isActive(), step.timer1);
        EXPECT_EQ(form.Timer1.interval(), 100);
        // The start-up poll never comes back, not even on "Start".
        EXPECT_FALSE(form.Timer2.isActive());
    }
}

TEST_F(ShellTest, ClickOnTheTabShownRunsNothing) {
    TForm1& form = MakeWindow();
    ClickTab(form, kStart);
    EXPECT_TRUE(form.Timer2.isActive()) << "the start-up poll was stopped";

    ClickTab(form, kTerminal);
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("ab"));
    ASSERT_EQ(form.MemoTextOut->toPlainText(), QStringLiteral("ab"));
    const int purges = SimBoard::PurgeCount();
    ClickTab(form, kTerminal);
    EXPECT_EQ(form.MemoTextOut->toPlainText(), QStringLiteral("ab"))
        << "the terminal was entered again";
    EXPECT_EQ(SimBoard::PurgeCount(), purges);
    EXPECT_EQ(VisiblePanels(form), "Terminal ");
}

TEST_F(ShellTest, BeendenWritesTheChosenPortAndCloses) {
    TForm1& form = MakeWindow();
    form.ComItems[4]->trigger();
    form.beenden1->trigger();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM5\r\n"));
}

TEST_F(ShellTest, ComItemOpensItsPortAndTicksOnlyIt) {
    TForm1& form = MakeWindow();
    form.ComItems[4]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(5));
    EXPECT_EQ(PortNumber, 5);
    ExpectSelectedPort(5);

    form.ComItems[8]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(9));
    EXPECT_EQ(PortNumber, 9);
    ExpectSelectedPort(9);
}

TEST_F(ShellTest, ComItemOfAbsentPortClosesTheOpenOneAndSelectsNone) {
    SimBoard::SetPortPresent(6, false);
    TForm1& form = MakeWindow();
    ASSERT_EQ(Ticks(form), TickOf(3));
    form.ComItems[5]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(0)) << "the triggered item kept its own tick";
    EXPECT_EQ(PortNumber, 0);
    EXPECT_FALSE(SimBoard::State().open);
    form.close();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM0\r\n"));
}

// The terminal may have changed the rate and the lines; choosing the port again resets them.
TEST_F(ShellTest, ComItemOfTickedPortReopensItAt9600) {
    TForm1& form = MakeWindow();
    ASSERT_EQ(SerialLine::PortOpen("COM3:19200,N,8,1"), 1);
    SerialLine::LineRts(1);
    SerialLine::LineDtr(0);
    form.ComItems[2]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(3)) << "the triggered item untoggled its own tick";
    ExpectSelectedPort(3);
}

TEST_F(ShellTest, AboutBoxShowsOneLineAndChangesNothing) {
    TForm1& form = MakeWindow();
    const std::size_t modes = SimBoard::ConfiguredModes().size();
    const std::size_t lineChanges = SimBoard::LineChanges().size();
    DismissModalDialogs();
    form.ber1->trigger();

    ASSERT_EQ(dismissedDialogs.size(), 1u);
    const DismissedDialog& about = dismissedDialogs.front();
    EXPECT_FALSE(about.text.trimmed().isEmpty());
    EXPECT_FALSE(about.text.contains(QLatin1Char('\n')));
    EXPECT_EQ(about.buttons, QMessageBox::Ok);

    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.TabControl1Tabs->currentIndex(), kStart);
    EXPECT_TRUE(form.Timer2.isActive());
    EXPECT_EQ(Ticks(form), TickOf(3));
    EXPECT_EQ(PortNumber, 3);
    EXPECT_EQ(SimBoard::ConfiguredModes().size(), modes);
    EXPECT_EQ(SimBoard::LineChanges().size(), lineChanges);
    EXPECT_FALSE(SettingsFileExists());
}

TEST_F(ShellTest, UnwritableSettingsFileIsPassedOverSilently) {
    ASSERT_TRUE(QDir(workingDirectory.path()).mkdir(QStringLiteral("Kobrel.ini")));
    DismissModalDialogs();
    TForm1& form = MakeWindow();
    EXPECT_EQ(Ticks(form), TickOf(3));
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_TRUE(dismissedDialogs.empty());
    EXPECT_TRUE(
        QFileInfo(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini"))).isDir());
}

#ifdef __linux__
// Reading the process's own memory at address 0 fails after the open succeeded.
TEST_F(ShellTest, ReadErrorIsReportedAndTheWindowOpensOnCom3) {
    if (!LinkSettingsFile(QStringLiteral("/proc/self/mem"))) GTEST_SKIP() << "no symbolic link";
    DismissModalDialogs();
    TForm1& form = MakeWindow();
    ASSERT_EQ(dismissedDialogs.size(), 1u);
    EXPECT_TRUE(dismissedDialogs.front().text.contains(QStringLiteral("Ein-/Ausgabefehler")));
    EXPECT_TRUE(dismissedDialogs.front().text.contains(QStringLiteral("Kobrel.ini")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Ticks(form), TickOf(3));
    EXPECT_TRUE(form.Timer2.isActive());

    ASSERT_TRUE(
        QFile::remove(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini"))));
    form.close();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
    EXPECT_EQ(dismissedDialogs.size(), 1u);
}

// /dev/full takes the open and refuses the bytes.
TEST_F(ShellTest, WriteErrorIsReportedAndTheWindowStillCloses) {
    if (!LinkSettingsFile(QStringLiteral("/dev/full"))) GTEST_SKIP() << "no symbolic link";
    DismissModalDialogs();
    TForm1& form = MakeWindow();
    ASSERT_TRUE(dismissedDialogs.empty());
    form.close();
    EXPECT_FALSE(form.isVisible());
    ASSERT_EQ(dismissedDialogs.size(), 1u);
    EXPECT_TRUE(dismissedDialogs.front().text.contains(QStringLiteral("Ein-/Ausgabefehler")));
}
#endif

}  // namespace
