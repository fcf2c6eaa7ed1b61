// The window as a whole: its state at start, the tab strip and its timers, the menu's port
// selection and tick marks, the settings file written on closing, and the about box.

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFontInfo>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QRegularExpression>
#include <QStringList>
#include <QTabBar>
#include <QTest>
#include <QWindow>
#include <array>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include "gui_fixture.h"
#include "port_settings.h"
#include "refused_file_growth.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

// Drives the real main window, made by the fixture on top of a simulated serial board, and checks
// it from outside: through its widgets, the board's records and the settings file on disk. Small
// helpers turn state into short strings, so one comparison covers all ticks or all panels at once.
// The port number, the board and its records are shared between window and test, so a test
// prepares files, absent ports and expected message boxes before the step that meets them. Tables
// of cases and rows hold the expected values for the parameterised and layout tests.
enum Tab { kStart = 0, kUpload = 1, kTerminal = 2 };

// Gives one character per menu item in list order, so index 0 stands for port 1. With COM3 alone
// ticked the result is "..x......", which TickOf(3) builds as well; comparing the two strings also
// catches a second tick left behind.
std::string Ticks(const TForm1& window) {
    std::string ticks;
    for (const QAction* item : window.ComItems) ticks += item->isChecked() ? 'x' : '.';
    return ticks;
}

// "....x...." for port 5, "........." for none.
std::string TickOf(int portNumber) {
    // Takes 0 to 9. Port 9 writes index 8, the last of the nine characters; a 10 would write
    // outside the string, so the length has to grow along with the menu.
    std::string ticks(9, '.');
    if (portNumber >= 1) ticks[static_cast<std::size_t>(portNumber - 1)] = 'x';
    return ticks;
}

// Names the visible panels in a fixed order, each followed by a space, so two at once would read
// "Start Upload ". Comparing with "Start " therefore also proves that the others are hidden.
// isVisible() needs shown parents too, so a closed window gives an empty string.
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

// Clicks the middle of the tab on the bar itself, so the window's own tab handling runs. The event
// is handed straight to the bar, even if another widget covered that spot;
// TabBarTakesClicksDownToItsBottomRow tests that part.
void ClickTab(TForm1& window, int index) {
    QTest::mouseClick(window.TabControl1Tabs, Qt::LeftButton, {},
                      window.TabControl1Tabs->tabRect(index).center());
}

// The port as port selection leaves it: 9600 baud, RTS off, DTR on, time-out constant 300.
void ExpectSelectedPort(int portNumber) {
    // A failed ASSERT in a helper leaves only the helper: with a closed port the remaining checks
    // here are skipped, while the calling test is marked as failed and goes on.
    const SimBoard::PortState port = SimBoard::State();
    ASSERT_TRUE(port.open);
    EXPECT_EQ(port.device, "COM" + std::to_string(portNumber));
    EXPECT_EQ(port.mode, PortSettings::PortModeString(portNumber, "9600"));
    EXPECT_EQ(port.baudRate, 9600u);
    EXPECT_EQ(port.timeoutConstantMs, 300u);
    EXPECT_FALSE(port.rts);
    EXPECT_TRUE(port.dtr);
}

// Adds to the common fixture what concerns the settings file in the temporary working directory.
// Both methods build the path from that directory and do not rely on the process's current one.
class ShellTest : public GuiFixture {
  protected:
    bool SettingsFileExists() const {
        return QFileInfo::exists(
            QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    }
    // Makes the settings file a link to `target`, for failures after it is opened.
    bool LinkSettingsFile(const QString& target) {
        // Returns false when the link can't be made, for example because the name is already
        // taken, so the caller can skip its test.
        return QFile::link(target,
                           QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    }
};

// One start of the program and what must follow from it. The ticked port and the port number are
// separate fields because they can differ: a remembered port that is absent gets no tick but keeps
// its number.
struct StartCase {
    const char* name;
    std::optional<QByteArray> settings;  // none: no settings file
    int absentPort;                      // 0: all nine present
    int tickedPort;                      // 0: none
    std::int32_t portNumber;
    QByteArray writtenOnClose;
};

// Lets the test framework print a case by its name in failure messages instead of dumping the
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const StartCase& startCase) {
    return out << startCase.name;
}

class StartTest : public ShellTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartTest, WindowOpensOnStartWithRememberedPortAndClosingWritesIt) {
    const StartCase& startCase = GetParam();
    // File and board have to be ready before MakeWindow(), since the window has already read the
    // settings and tried the port by the time it returns.
    if (startCase.settings) WriteSettingsFile(*startCase.settings);
    if (startCase.absentPort != 0) SimBoard::SetPortPresent(startCase.absentPort, false);
    TForm1& form = MakeWindow();

    EXPECT_EQ(form.TabControl1Tabs->currentIndex(), kStart);
    EXPECT_EQ(VisiblePanels(form), "Start ");
    EXPECT_EQ(form.BaudSel->currentText(), QStringLiteral("9600"));
    EXPECT_EQ(Ticks(form), TickOf(startCase.tickedPort));
    EXPECT_EQ(PortSettings::PortNumber, startCase.portNumber);
    // With a tick expected, the port must be open in its selected state; without one, no port may
    // be open at all, whatever number is remembered.
    if (startCase.tickedPort != 0) {
        ExpectSelectedPort(startCase.tickedPort);
        // Selecting "9600" at start does not reopen the port as a baud change would.
        EXPECT_EQ(SimBoard::ConfiguredModes().size(), 1u);
    } else {
        EXPECT_FALSE(SimBoard::State().open);
    }
    // At start the terminal's timer rests and the start-up poll runs;
    // TabsShowTheirPanelAndTimer1RunsOnlyOnTerminal follows both from here on.
    EXPECT_FALSE(form.Timer1.isActive());
    EXPECT_TRUE(form.Timer2.isActive());
    for (const QFrame* panel :
         {form.PanelStart, form.PanelUpload, form.PanelTerminal, form.PanelInterface}) {
        EXPECT_EQ(panel->frameShape(), QFrame::NoFrame) << panel->objectName().toStdString();
    }

    // Closing is what writes the file, so it is read only afterwards.
    form.close();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ReadSettingsFile(), startCase.writtenOnClose);
}

// "XYZ" has no digit, counts as port 0 and is written back as "COM0". An absent COM3 found at
// start stays remembered, number 3 and file "COM3", so the adapter may return later; choosing an
// absent port in the menu instead ends in COM0, as
// ComItemOfAbsentPortClosesTheOpenOneAndSelectsNone shows.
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
    // Asks for a larger window on purpose: with equal minimum and maximum sizes the request is cut
    // back, and the client area must still measure 492 by 367.
    form.resize(800, 600);
    EXPECT_EQ(form.centralWidget()->size(), client);
    EXPECT_EQ(form.minimumSize(), form.maximumSize());

    const QPixmap picture = form.Image1->pixmap();
    // A picture that failed to load is a null pixmap of size 0 by 0, so this check finds it too.
    // The label below is 297 high, six pixels more than the picture.
    EXPECT_EQ(picture.size(), QSize(417, 291)) << "start picture missing from the resources";
    EXPECT_EQ(form.Image1->geometry(), QRect(40, 16, 417, 297));
    // QFontInfo describes the font actually found on the system, whereas QFont would merely repeat
    // what was requested.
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
    // From Start, the six steps take every change between two of the three tabs exactly once:
    // Start to Upload, Upload to Terminal, Terminal to Upload, Upload to Start, Start to Terminal,
    // Terminal to Start. A change in this order loses that coverage.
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

// A click on the current tab must not run the entry code of its panel. On Start a stopped poll
// would give it away, on Terminal a lost text or another purge of the port.
TEST_F(ShellTest, ClickOnTheTabShownRunsNothing) {
    TForm1& form = MakeWindow();
    ClickTab(form, kStart);
    EXPECT_TRUE(form.Timer2.isActive()) << "the start-up poll was stopped";

    ClickTab(form, kTerminal);
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("ab"));
    ASSERT_EQ(form.MemoTextOut->toPlainText(), QStringLiteral("ab"));
    // Taken after the terminal was entered and typed into, so that only the second click could
    // raise the count.
    const int purges = SimBoard::PurgeCount();
    ClickTab(form, kTerminal);
    EXPECT_EQ(form.MemoTextOut->toPlainText(), QStringLiteral("ab"))
        << "the terminal was entered again";
    EXPECT_EQ(SimBoard::PurgeCount(), purges);
    EXPECT_EQ(VisiblePanels(form), "Terminal ");
}

TEST_F(ShellTest, BeendenWritesTheChosenPortAndCloses) {
    TForm1& form = MakeWindow();
    // The list counts from 0: index 4 is COM5, the port expected in the file.
    form.ComItems[4]->trigger();
    form.beenden1->trigger();
    EXPECT_FALSE(form.isVisible());
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM5\r\n"));
}

// Two choices in a row, so the second also has to take away the tick of the first; index 8 is the
// last item, COM9.
TEST_F(ShellTest, ComItemOpensItsPortAndTicksOnlyIt) {
    TForm1& form = MakeWindow();
    form.ComItems[4]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(5));
    EXPECT_EQ(PortSettings::PortNumber, 5);
    ExpectSelectedPort(5);

    form.ComItems[8]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(9));
    EXPECT_EQ(PortSettings::PortNumber, 9);
    ExpectSelectedPort(9);
}

TEST_F(ShellTest, ComItemOfAbsentPortClosesTheOpenOneAndSelectsNone) {
    // COM6 is removed while COM3 opens normally, so the test starts from an open port and can see
    // it being closed.
    SimBoard::SetPortPresent(6, false);
    TForm1& form = MakeWindow();
    ASSERT_EQ(Ticks(form), TickOf(3));
    // Has to be set up before the trigger, because the box opens while the trigger is still
    // running.
    WhenMessageBox();  // why COM6 did not open
    form.ComItems[5]->trigger();
    // The item is checkable, so triggering it toggles its tick before the handler runs; the window
    // must set the ticks anew from the outcome, here to nine dots.
    EXPECT_EQ(Ticks(form), TickOf(0)) << "the triggered item kept its own tick";
    EXPECT_EQ(PortSettings::PortNumber, 0);
    EXPECT_FALSE(SimBoard::State().open);
    form.close();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM0\r\n"));
}

// The terminal may have changed the rate and the lines; choosing the port again resets them.
TEST_F(ShellTest, ComItemOfTickedPortReopensItAt9600) {
    TForm1& form = MakeWindow();
    // Changes port, rate and lines behind the window's back, each to a value other than the one
    // selection leaves. ExpectSelectedPort(3) can then pass only if the port was really opened and
    // set up again.
    ASSERT_EQ(SerialLine::PortOpen("COM3:19200,N,8,1"), 1);
    SerialLine::LineRts(1);
    SerialLine::LineDtr(0);
    // COM3 is ticked already, so the trigger itself would clear the tick; the string below must
    // still be "..x......".
    form.ComItems[2]->trigger();
    EXPECT_EQ(Ticks(form), TickOf(3)) << "the triggered item untoggled its own tick";
    ExpectSelectedPort(3);
}

TEST_F(ShellTest, AboutBoxShowsOneLineAndChangesNothing) {
    TForm1& form = MakeWindow();
    // Making the window already configures a mode and changes lines, so the counts are taken now
    // and compared after the box has closed.
    const std::size_t modes = SimBoard::ConfiguredModes().size();
    const std::size_t lineChanges = SimBoard::LineChanges().size();
    QString details;
    // The lower text is copied while the box is still open, and accept() then ends it so that the
    // trigger can return. The capture by reference holds because the box comes and goes inside
    // that trigger, within the life of `details`.
    WhenMessageBox([&details](QMessageBox& box) {
        details = box.informativeText();
        box.accept();
    });
    form.ber1->trigger();

    ASSERT_EQ(dismissedDialogs.size(), 1u);
    const DismissedDialog& about = dismissedDialogs.front();
    EXPECT_FALSE(about.text.trimmed().isEmpty());
    EXPECT_FALSE(about.text.contains(QLatin1Char('\n')));
    EXPECT_EQ(about.buttons, QMessageBox::Ok);
    EXPECT_FALSE(form.windowIcon().isNull()) << "the menu entry's icon";
    // Below the notice: the version, the licence and where the README is.
    const QStringList lines = details.split(QLatin1Char('\n'));
    // Stops the test on a wrong count, since the lines are indexed below.
    ASSERT_EQ(lines.size(), 3) << details.toStdString();
    EXPECT_TRUE(
        QRegularExpression(QStringLiteral("^Version [0-9]+\\.[0-9]+")).match(lines[0]).hasMatch())
        << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("GPL-3.0"))) << lines[1].toStdString();
    ASSERT_TRUE(lines[2].startsWith(QStringLiteral("Anleitung: ")));
    // "Anleitung: " has 11 characters including the space, so mid(11) leaves the bare path, which
    // must exist on this machine.
    EXPECT_TRUE(QFileInfo::exists(lines[2].mid(11))) << lines[2].toStdString();

    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(form.TabControl1Tabs->currentIndex(), kStart);
    EXPECT_TRUE(form.Timer2.isActive());
    EXPECT_EQ(Ticks(form), TickOf(3));
    EXPECT_EQ(PortSettings::PortNumber, 3);
    EXPECT_EQ(SimBoard::ConfiguredModes().size(), modes);
    EXPECT_EQ(SimBoard::LineChanges().size(), lineChanges);
    // No settings file was there at start and the window is still open, so a file found here would
    // have been written by the about box.
    EXPECT_FALSE(SettingsFileExists());
}

// 0 looks at the selection made while the window opens; any other number is chosen in the menu
// afterwards.
struct SelectCase {
    const char* name;
    int chosenPort;  // 0: the selection at start, of the remembered COM3
};

std::ostream& operator<<(std::ostream& out, const SelectCase& selectCase) {
    return out << selectCase.name;
}

class SelectPortTest : public ShellTest, public ::testing::WithParamInterface<SelectCase> {};

// The board sees the port opened at 9600, then RTS off, then DTR on, and no other line change.
TEST_P(SelectPortTest, OpensThenSetsTimeOutRtsOffDtrOn) {
    const int chosenPort = GetParam().chosenPort;
    TForm1& form = MakeWindow();
    // Without a settings file the window starts on COM3, so the records of a start are those of
    // port 3.
    int expectedPort = 3;
    if (chosenPort != 0) {
        // Lines and time-outs as the terminal may leave them.
        SerialLine::PortSetTimeouts(2);
        SerialLine::LineRts(1);
        SerialLine::LineDtr(0);
        SerialLine::LineTxd(1);
        // Drops what the start and the lines just above recorded, so that the checks see the
        // menu's selection alone. Without it the mode list would begin with the start's own
        // opening. In the case AtStart nothing is cleared, as the records of the start are the
        // ones wanted.
        SimBoard::ClearRecords();
        // Port 7 is item 6. Port 3 is the one already open, and it must be configured again just
        // like a new one.
        form.ComItems[static_cast<std::size_t>(chosenPort - 1)]->trigger();
        expectedPort = chosenPort;
    }
    EXPECT_EQ(SimBoard::ConfiguredModes(),
              std::vector<std::string>{PortSettings::PortModeString(expectedPort, "9600")});
    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    // Exactly two changes, which also excludes any touch of TXD; the assertion guards the indexing
    // below. Their order counts: RTS goes off before DTR goes on.
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0].line, PortPlatform::Line::Rts);
    EXPECT_FALSE(changes[0].on);
    EXPECT_EQ(changes[1].line, PortPlatform::Line::Dtr);
    EXPECT_TRUE(changes[1].on);
    EXPECT_EQ(SimBoard::State().timeoutConstantMs, 300u);
    ExpectSelectedPort(expectedPort);
}

INSTANTIATE_TEST_SUITE_P(Selections, SelectPortTest,
                         ::testing::Values(SelectCase{"AtStart", 0}, SelectCase{"FromTheMenu", 7},
                                           SelectCase{"SamePortAgain", 3}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// What a control shows at creation: caption, text, items with the selected one, tick, range.
QString Content(const QWidget* control) {
    // Tries the kinds in turn and takes the first that fits. A picture label has no text and gives
    // an empty string.
    if (const auto* label = qobject_cast<const QLabel*>(control)) return label->text();
    // Must come before the QAbstractButton test: a check box is such a button too, and would
    // otherwise lose its tick from the result. DTRsel gives "DTR [ ]".
    if (const auto* box = qobject_cast<const QCheckBox*>(control)) {
        return box->text() + (box->isChecked() ? QStringLiteral(" [x]") : QStringLiteral(" [ ]"));
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(control)) return button->text();
    if (const auto* field = qobject_cast<const QLineEdit*>(control)) return field->text();
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control)) {
        return memo->toPlainText();
    }
    // Lists the items with commas and puts the current text in brackets, so the baud list ends in
    // "115200 [9600]"; a changed rate, order or preselection shows in one comparison.
    if (const auto* list = qobject_cast<const QComboBox*>(control)) {
        QStringList items;
        for (int index = 0; index < list->count(); ++index) items << list->itemText(index);
        return items.join(QLatin1Char(',')) + QStringLiteral(" [") + list->currentText() +
               QLatin1Char(']');
    }
    if (const auto* bar = qobject_cast<const QProgressBar*>(control)) {
        return QStringLiteral("%1..%2: %3")
            .arg(bar->minimum())
            .arg(bar->maximum())
            .arg(bar->value());
    }
    // Panels and other controls without content of their own end here, which is why their rows
    // hold "".
    return {};
}

// Kinds that have no read-only state count as writable, so their rows keep the default.
bool IsReadOnly(const QWidget* control) {
    if (const auto* memo = qobject_cast<const QPlainTextEdit*>(control)) return memo->isReadOnly();
    if (const auto* field = qobject_cast<const QLineEdit*>(control)) return field->isReadOnly();
    return false;
}

// The last three fields have defaults, so a row states them only where they differ. fontPixels 0
// and noWrap false mean "not checked", not that the opposite is required.
struct ControlRow {
    const char* name;
    const char* parent;
    QPoint place;
    QSize size;  // empty: fits its text
    const char* content;
    bool readOnly = false;
    int fontPixels = 0;   // 0: the window's default font
    bool noWrap = false;  // a box whose every line is one row
};

// Places are relative to the parent: PanelStart at 24 inside TabControl1 at 8 begins 32 pixels
// below the top of the client area. A moved or renamed control needs its row changed, and its
// children's rows if the parent's name changes.
const ControlRow kControlRows[] = {
    {"TabControl1", "client", {0, 8}, {497, 377}, ""},
    {"PanelStart", "TabControl1", {0, 24}, {465, 345}, ""},
    {"Image1", "PanelStart", {40, 16}, {417, 297}, ""},
    {"PanelUpload", "TabControl1", {16, 24}, {473, 337}, ""},
    {"Memo1", "PanelUpload", {16, 16}, {441, 225}, "", false, 11, true},
    {"ProgressBar2", "PanelUpload", {16, 256}, {441, 17}, "0..10: 0"},
    {"Upload", "PanelUpload", {16, 280}, {121, 33}, "Hex-Datei laden"},
    {"Button7", "PanelUpload", {160, 280}, {137, 33}, "Reload"},
    {"Edit6", "PanelUpload", {352, 288}, {73, 21}, " "},
    {"PanelTerminal", "TabControl1", {8, 32}, {473, 305}, ""},
    {"Label8", "PanelTerminal", {16, 4}, {}, "Bytes senden", false, 11},
    {"Label9", "PanelTerminal", {112, 4}, {}, "Bytes empfangen", false, 11},
    {"Label10", "PanelTerminal", {16, 156}, {}, "Text senden", false, 11},
    {"Label11", "PanelTerminal", {224, 156}, {}, "Text empfangen", false, 11},
    {"MemoBinOut", "PanelTerminal", {16, 24}, {81, 121}, ""},
    {"MemoBinIn", "PanelTerminal", {112, 24}, {273, 121}, "", true, 0, true},
    {"MemoTextOut", "PanelTerminal", {16, 176}, {185, 121}, ""},
    {"MemoTextIn", "PanelTerminal", {216, 176}, {169, 121}, "", true, 0, true},
    {"BaudSel",
     "PanelTerminal",
     {400, 36},
     {57, 21},
     "300,600,1200,2400,4800,9600,19200,38400,115200 [9600]"},
    {"Label2", "PanelTerminal", {400, 65}, {}, "Baud", false, 13},
    {"DTRsel", "PanelTerminal", {400, 112}, {57, 17}, "DTR [ ]", false, 13},
    {"RTSsel", "PanelTerminal", {400, 152}, {57, 17}, "RTS [x]", false, 13},
    {"TXDsel", "PanelTerminal", {400, 184}, {57, 17}, "TXD [ ]", false, 13},
    {"CTSin", "PanelTerminal", {400, 216}, {57, 17}, "CTS [ ]", false, 13},
    {"Clear", "PanelTerminal", {392, 240}, {73, 25}, "Clear"},
};

TEST_F(ShellTest, ControlsSitWhereTheLayoutPutsThemAndShowTheirCaptions) {
    TForm1& form = MakeWindow();
    for (const ControlRow& row : kControlRows) {
        SCOPED_TRACE(row.name);
        const QString name = QString::fromLatin1(row.name);
        // Searches the whole window by object name and demands exactly one hit, so a missing
        // control and a doubled name both fail.
        const QList<QWidget*> found = form.findChildren<QWidget*>(name);
        ASSERT_EQ(found.size(), 1);
        const QWidget* control = found.front();
        ASSERT_NE(control->parentWidget(), nullptr);
        EXPECT_EQ(control->parentWidget()->objectName(), QString::fromLatin1(row.parent));
        EXPECT_EQ(control->pos(), row.place);
        // An empty size in the row, as the plain labels have, asks for the control's own size
        // hint, which depends on the font at hand and so can't be a fixed number.
        EXPECT_EQ(control->size(), row.size.isEmpty() ? control->sizeHint() : row.size);
        EXPECT_EQ(Content(control), QString::fromUtf8(row.content));
        EXPECT_EQ(IsReadOnly(control), row.readOnly);
        if (row.fontPixels != 0) {
            EXPECT_EQ(control->font().pixelSize(), row.fontPixels);
        }
        if (row.noWrap) {
            const auto* memo = qobject_cast<const QPlainTextEdit*>(control);
            // A noWrap row that names something other than a text box stops here, before the null
            // pointer would be used.
            ASSERT_NE(memo, nullptr);
            EXPECT_EQ(memo->lineWrapMode(), QPlainTextEdit::NoWrap);
        }
    }
}

struct MenuRow {
    const char* menu;
    const char* item;
    const char* caption;
};

// Rows follow the menu bar from left to right and each menu from top to bottom. The build with the
// virtual board has three entries more, 15 instead of 12, so the table switches with the same
// macro. A separator counts as an entry with empty name and caption.
const MenuRow kMenuRows[] = {
    {"Datei", "Signale1", "Signale"},
#ifdef TM_VIRTUAL_BOARD
    {"Datei", "Chip1", "Chip"},
#endif
    {"Datei", "beenden1", "Beenden"},
    {"COM", "Com11", "COM1:"},
    {"COM", "COM21", "COM2:"},
    {"COM", "COM31", "COM3:"},
    {"COM", "COM41", "COM4:"},
    {"COM", "COM51", "COM5:"},
    {"COM", "COM61", "COM6:"},
    {"COM", "COM71", "COM7:"},
    {"COM", "COM81", "COM8:"},
    {"COM", "COM91", "COM9:"},
#ifdef TM_VIRTUAL_BOARD
    {"COM", "", ""},  // the separator
    {"COM", "VirtuellePlatine1", "Virtuelle Platine"},
#endif
    {"Hilfe", "ber1", "Über …"},
};

TEST_F(ShellTest, MenuItemsCarryTheirNamesAndCaptionsInOrder) {
    TForm1& form = MakeWindow();
    struct ShownItem {
        QString menu, item, caption;
    };
    // The menus are flattened into one list first, so that the count and the order can be compared
    // with the table row by row.
    std::vector<ShownItem> shown;
    for (const QAction* menuAction : form.MainMenu1->actions()) {
        for (const QAction* item : menuAction->menu()->actions()) {
            shown.push_back({menuAction->text(), item->objectName(), item->text()});
        }
    }
    // Compared first and fatal, because the loop indexes both lists with the same number.
    ASSERT_EQ(shown.size(), std::size(kMenuRows));
    for (std::size_t index = 0; index < shown.size(); ++index) {
        const MenuRow& row = kMenuRows[index];
        SCOPED_TRACE(row.item);
        EXPECT_EQ(shown[index].menu, QString::fromUtf8(row.menu));
        EXPECT_EQ(shown[index].item, QString::fromUtf8(row.item));
        EXPECT_EQ(shown[index].caption, QString::fromUtf8(row.caption));
    }
}

// Each item, found by its name, selects its own port and ticks only itself.
TEST_F(ShellTest, EachComItemSelectsItsPort) {
    TForm1& form = MakeWindow();
    const char* const names[] = {"Com11", "COM21", "COM31", "COM41", "COM51",
                                 "COM61", "COM71", "COM81", "COM91"};
    for (int port = 1; port <= 9; ++port) {
        const char* name = names[port - 1];
        SCOPED_TRACE(name);
        // Looks the item up by its object name rather than its place in ComItems; the menu test
        // ties the same names to the captions, so caption, name and port number are proven to
        // agree.
        auto* item = form.findChild<QAction*>(QString::fromLatin1(name));
        ASSERT_NE(item, nullptr);
        EXPECT_TRUE(item->isCheckable());
        item->trigger();
        EXPECT_EQ(PortSettings::PortNumber, port);
        EXPECT_EQ(Ticks(form), TickOf(port));
        EXPECT_TRUE(item->isChecked());
        ExpectSelectedPort(port);
    }
}

QString FocusName(const TForm1& form) {
    // Asks the window for the focus within it, which may be a part inside a control and not the
    // named control itself.
    const QWidget* focus = form.focusWidget();
    if (focus == nullptr) return QStringLiteral("(none)");
    // The editable list's field stands in for the list.
    if (focus->parentWidget() != nullptr && focus->parentWidget()->focusProxy() == focus) {
        // BaudSel passes its focus to its inner line edit, which is no stop of its own in the
        // expected order; stepping up to the parent gives the name "BaudSel".
        focus = focus->parentWidget();
    }
    return focus->objectName();
}

// Tab and Shift+Tab walk the Terminal panel in its order; in a box they type nothing, so
// nothing is sent and no box holds a tab.
TEST_F(ShellTest, TabWalksTheTerminalPanelAndTypesNothing) {
    TForm1& form = MakeWindow();
    form.activateWindow();
    // Keyboard focus moves reliably only in an active window, so the test waits for it before the
    // first key.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ClickTab(form, kTerminal);
    // Cleared after entering the terminal, so that values received later can only come from the
    // Tab keys.
    SimBoard::ClearRecords();
    const QStringList order = {QStringLiteral("MemoBinOut"), QStringLiteral("MemoTextOut"),
                               QStringLiteral("MemoBinIn"),  QStringLiteral("MemoTextIn"),
                               QStringLiteral("Clear"),      QStringLiteral("BaudSel"),
                               QStringLiteral("DTRsel"),     QStringLiteral("RTSsel"),
                               QStringLiteral("TXDsel"),     QStringLiteral("CTSin")};
    form.MemoBinOut->setFocus();
    ASSERT_EQ(FocusName(form), order.front());
    for (qsizetype step = 1; step < order.size(); ++step) {
        // The receiver is read again at each step, since the key before has moved the focus; for
        // BaudSel it is the inner field, as for a real key.
        QTest::keyClick(form.focusWidget(), Qt::Key_Tab);
        EXPECT_EQ(FocusName(form), order[step]);
    }
    // The forward walk ends on CTSin, index 9 of ten, so the way back starts expecting index 8,
    // TXDsel, and ends on MemoBinOut.
    for (qsizetype step = order.size() - 2; step >= 0; --step) {
        QTest::keyClick(form.focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(FocusName(form), order[step]);
    }
    for (const QPlainTextEdit* box :
         {form.MemoBinOut, form.MemoTextOut, form.MemoBinIn, form.MemoTextIn}) {
        EXPECT_TRUE(box->toPlainText().isEmpty()) << box->objectName().toStdString();
    }
    EXPECT_TRUE(SimBoard::ReceivedValues().empty()) << "a tab was sent";
}

TEST_F(ShellTest, TabLeavesTheListing) {
    TForm1& form = MakeWindow();
    form.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    ClickTab(form, kUpload);
    form.Memo1->setFocus();
    // A text box would normally take Tab as a character; here the key must move the focus on and
    // leave no tab in the listing.
    QTest::keyClick(form.Memo1, Qt::Key_Tab);
    EXPECT_NE(form.focusWidget(), form.Memo1);
    EXPECT_FALSE(form.Memo1->toPlainText().contains(QLatin1Char('\t')));
}

// The click goes to the window, which finds the widget under it, as a real click does.
TEST_F(ShellTest, TabBarTakesClicksDownToItsBottomRow) {
    TForm1& form = MakeWindow();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&form));
    const QRect tab = form.TabControl1Tabs->tabRect(kUpload);
    // The panels begin at 24; the bar's lowest rows lie over them.
    ASSERT_GT(tab.bottom(), 24);
    // bottom() is the last row that still belongs to the tab, so the two lowest rows are tried,
    // where a panel lying on top would show first.
    for (const int row : {tab.bottom() - 1, tab.bottom()}) {
        SCOPED_TRACE(row);
        const QPoint onWindow = form.TabControl1Tabs->mapTo(&form, QPoint(tab.center().x(), row));
        // childAt() returns the topmost widget at the point, so a panel above the bar would be
        // returned in its place.
        EXPECT_EQ(form.childAt(onWindow), form.TabControl1Tabs);
    }
    const QPoint onWindow =
        form.TabControl1Tabs->mapTo(&form, QPoint(tab.center().x(), tab.bottom() - 1));
    // Sent to the native window, so Qt itself looks for the widget under the point, unlike
    // ClickTab, which names the bar as receiver.
    QTest::mouseClick(form.windowHandle(), Qt::LeftButton, {}, onWindow);
    EXPECT_EQ(form.TabControl1Tabs->currentIndex(), kUpload);
    EXPECT_EQ(VisiblePanels(form), "Upload ");
}

TEST_F(ShellTest, UnwritableSettingsFileIsPassedOverSilently) {
    // A directory under the file's name can be neither read nor written as a file, so one obstacle
    // covers both start and close.
    ASSERT_TRUE(QDir(workingDirectory.path()).mkdir(QStringLiteral("Kobrel.ini")));
    TForm1& form = MakeWindow();
    EXPECT_EQ(Ticks(form), TickOf(3));
    form.close();
    EXPECT_FALSE(form.isVisible());
    // The directory must have survived: closing may not remove or replace what stands in the
    // file's place.
    EXPECT_TRUE(
        QFileInfo(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini"))).isDir());
}

#ifdef __linux__
// Nobody reads the pipe: opening it to write would hold the close for good.
TEST_F(ShellTest, SettingsPipeIsPassedOverAtStartAndClose) {
    const QByteArray path =
        QFile::encodeName(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini")));
    ASSERT_EQ(mkfifo(path.constData(), 0600), 0);
    // Both ends held here, so that a wrong open neither blocks the test nor goes unseen: it
    // would read the waiting "COM5" or add its own line.
    const int pipeEnds = open(path.constData(), O_RDWR | O_NONBLOCK);
    ASSERT_GE(pipeEnds, 0);
    ASSERT_EQ(write(pipeEnds, "COM5", 4), 4);
    TForm1& form = MakeWindow();
    // COM3 is the choice without settings; had the pipe been read, the tick would stand at COM5.
    EXPECT_EQ(Ticks(form), TickOf(3));
    form.beenden1->trigger();
    EXPECT_FALSE(form.isVisible());
    // Zeroed and larger than the text, so the four bytes read are followed by a terminator and can
    // be compared as a string.
    char waiting[16] = {};
    // Exactly four bytes: fewer would mean the window took some, more that it added its line. As
    // the descriptor is non-blocking, an emptied pipe gives an error here instead of a wait.
    EXPECT_EQ(read(pipeEnds, waiting, sizeof waiting), 4);
    EXPECT_EQ(std::string(waiting), "COM5");
    close(pipeEnds);
}
#endif

#ifdef __linux__
// Reading the process's own memory at address 0 fails after the open succeeded.
TEST_F(ShellTest, ReadErrorIsReportedAndTheWindowOpensOnCom3) {
    if (!LinkSettingsFile(QStringLiteral("/proc/self/mem"))) GTEST_SKIP() << "no symbolic link";
    // Prepared before the window exists, because the report appears while it is being made.
    WhenMessageBox();
    TForm1& form = MakeWindow();
    ASSERT_EQ(dismissedDialogs.size(), 1u);
    EXPECT_TRUE(dismissedDialogs.front().text.contains(QStringLiteral("Ein-/Ausgabefehler")));
    EXPECT_TRUE(dismissedDialogs.front().text.contains(QStringLiteral("Kobrel.ini")));
    EXPECT_TRUE(form.isVisible());
    EXPECT_EQ(Ticks(form), TickOf(3));
    EXPECT_TRUE(form.Timer2.isActive());

    // Removes the link, not its target, so that closing creates an ordinary file. The close must
    // then write "COM3" without a second report.
    ASSERT_TRUE(
        QFile::remove(QDir(workingDirectory.path()).filePath(QStringLiteral("Kobrel.ini"))));
    form.close();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COM3\r\n"));
    EXPECT_EQ(dismissedDialogs.size(), 1u);
}

struct CloseCase {
    const char* name;
    bool byBeenden;  // else the window's own close
    std::size_t writes;
};

std::ostream& operator<<(std::ostream& out, const CloseCase& closeCase) {
    return out << closeCase.name;
}

class WriteErrorTest : public ShellTest, public ::testing::WithParamInterface<CloseCase> {};

// Every write of the settings file meets the error, so each one is reported on its own.
TEST_P(WriteErrorTest, EachWriteReportsTheErrorAndTheWindowStillCloses) {
    WriteSettingsFile("COM3\r\n");
    TForm1& form = MakeWindow();
    {
        // Refuses growth of files only inside this block, so the limit covers the closing and is
        // gone before the results are checked.
        const RefusedFileGrowth noGrowth;
        if (!noGrowth.active()) GTEST_SKIP() << "no file size limit";
        // One prepared answer per expected box, since each failed write opens its own: two for
        // Beenden, one for closing the window.
        for (std::size_t write = 0; write < GetParam().writes; ++write) WhenMessageBox();
        if (GetParam().byBeenden) {
            form.beenden1->trigger();
        } else {
            form.close();
        }
    }
    EXPECT_FALSE(form.isVisible());
    // The exact count shows that no failed write went unreported and none was reported twice.
    ASSERT_EQ(dismissedDialogs.size(), GetParam().writes);
    for (const DismissedDialog& report : dismissedDialogs) {
        EXPECT_TRUE(report.text.contains(QStringLiteral("Ein-/Ausgabefehler")));
        EXPECT_TRUE(report.text.contains(QStringLiteral("Kobrel.ini")));
    }
}

// Beenden meets two writes on its way out, closing the window one; if that changes, the numbers
// here have to follow.
INSTANTIATE_TEST_SUITE_P(Closes, WriteErrorTest,
                         ::testing::Values(CloseCase{"Beenden", true, 2},
                                           CloseCase{"CloseOfTheWindow", false, 1}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });
#endif

}  // namespace
