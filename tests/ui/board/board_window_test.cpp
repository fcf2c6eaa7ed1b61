// The virtual board in the window, on the virtual counter: chosen like a port and kept in the
// settings file, programmed through the real Upload button and file dialog, its LEDs painted
// and its buttons pressed with the mouse on the start picture, its reset held through the
// terminal's DTR box.

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTabBar>
#include <QTableWidget>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "chip_debug.h"
#include "chip_window.h"
#include "flash_store.h"
#include "gui_fixture.h"
#include "port_settings.h"
#include "refused_file_growth.h"
#include "serial_line.h"
#include "sim_board.h"
#include "start_picture_board.h"
#include "start_picture_drawing.h"
#include "start_picture_places.h"
#include "virtual_board.h"

namespace {

using PortSettings::PortNumber;

constexpr int kStartTab = 0;
constexpr int kUploadTab = 1;
constexpr int kTerminalTab = 2;

QString AvrFixture(const char* name) {
    return QStringLiteral(AVR_FIXTURE_DIR "/") + QLatin1String(name);
}

// The chip's 1 KiB of a fixture program as srec_cat reads its HEX file.
std::vector<std::uint8_t> FlashOf(const char* program) {
    QFile file(QStringLiteral(BOARD_IMAGE_DIR "/") + QLatin1String(program) +
               QStringLiteral(".bin"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "no srec_cat image of " << program;
    const QByteArray bytes = file.readAll();
    EXPECT_EQ(bytes.size(), 1024);
    return std::vector<std::uint8_t>(bytes.begin(), bytes.end());
}

// Simulated time passes as busy waits on the counter let it pass.
void Spend(double milliseconds) {
    SerialLine::WaitMillis(milliseconds);
}

double NowMillis() {
    return SimBoard::CounterToMillis(SimBoard::Now());
}

QPoint Middle(const StartPicture::LedPlace& led) {
    return QPoint(led.anodeX + led.dx * StartPicture::kLedLength / 2,
                  led.anodeY + led.dy * StartPicture::kLedLength / 2);
}

QPoint Middle(const StartPicture::ButtonPlace& button) {
    return QPoint(button.x + StartPicture::kButtonLeverReach / 2, (button.top + button.bottom) / 2);
}

std::string Ticks(const TForm1& window) {
    std::string ticks;
    for (const QAction* item : window.ComItems) ticks += item->isChecked() ? 'x' : '.';
    return ticks + (window.VirtuellePlatine1->isChecked() ? 'x' : '.');
}

// An item of the COM menu chosen as a user does: "COM" clicked in the menu bar, then the item
// in the menu that opens.
void ChooseFromComMenu(TForm1& window, QAction* item) {
    QMenuBar* const bar = window.MainMenu1;
    QAction* com = nullptr;
    for (QAction* action : bar->actions())
        if (action->text() == QStringLiteral("COM")) com = action;
    ASSERT_NE(com, nullptr);
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->actionGeometry(com).center());
    QMenu* const menu = com->menu();
    ASSERT_TRUE(menu->isVisible());
    QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(item).center());
    EXPECT_FALSE(menu->isVisible());
}

IspChip::Flash ChipFlash(const std::vector<std::uint8_t>& bytes) {
    IspChip::Flash flash{};
    std::copy(bytes.begin(), bytes.end(), flash.begin());
    return flash;
}

class BoardWindowTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        VirtualBoard::ResetForTest();
    }
    void TearDown() override {
        GuiFixture::TearDown();
        SerialLine::PortClose();
    }

    TForm1& MakeWindowOnBoard() {
        WriteSettingsFile("COMV\r\n");
        TForm1& form = MakeWindow();
        EXPECT_EQ(PortNumber, PortSettings::kVirtualBoardPortNumber);
        return form;
    }

    // The picture as the screen shows it, the board's lamps and buttons included.
    QImage Picture() const { return window->Image1->grab().toImage(); }
    QColor PixelAt(QPoint point) const { return Picture().pixelColor(point); }

    // The display's tick after the given simulated time.
    void Display(double milliseconds) {
        Spend(milliseconds);
        window->BoardTimerTimer();
    }

    // "Hex-Datei laden" on the Upload tab, the file's path typed into the real dialog (which
    // may open in the folder an earlier window left it in).
    // A status other than "   ok" comes with a message box.
    void UploadThroughTheDialog(const QString& source, const char* status = "   ok") {
        const QString path = QDir(workingDirectory.path()).filePath(QFileInfo(source).fileName());
        ASSERT_TRUE(QFile::copy(source, path));
        QTest::mouseClick(window->TabControl1Tabs, Qt::LeftButton, {},
                          window->TabControl1Tabs->tabRect(kUploadTab).center());
        bool answered = false;
        WhenFileDialog([&](QFileDialog& dialog) {
            auto* name = dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            ASSERT_NE(name, nullptr);
            name->setText(path);
            static_cast<QDialog&>(dialog).accept();
            answered = true;
        });
        if (std::string_view(status) != "   ok") WhenMessageBox();
        QTest::mouseClick(window->Upload, Qt::LeftButton);
        EXPECT_TRUE(answered);
        EXPECT_EQ(window->Edit6->text(), QString::fromUtf8(status));
        QTest::mouseClick(window->TabControl1Tabs, Qt::LeftButton, {},
                          window->TabControl1Tabs->tabRect(kStartTab).center());
    }
};

bool Green(const QColor& color) {
    return color.green() > 150 && color.red() < 100 && color.blue() < 100;
}
bool Red(const QColor& color) {
    return color.red() > 180 && color.green() < 80 && color.blue() < 80;
}
bool White(const QColor& color) {
    return color.red() > 240 && color.green() > 240 && color.blue() > 240;
}

// Choosing the board: the tenth item, ticked alone; the settings line "COMV"; the picture
// and the chip's state on the line under it only while it is chosen.
TEST_F(BoardWindowTest, MenuItemSelectsTheBoardAloneAndTheSettingsFileKeepsIt) {
    TForm1& form = MakeWindow();
    ASSERT_NE(form.VirtuellePlatine1, nullptr);
    EXPECT_EQ(form.VirtuellePlatine1->text(), QStringLiteral("Virtuelle Platine"));
    EXPECT_FALSE(form.Image1Board->isVisible());
    EXPECT_FALSE(form.PortStateLine().startsWith(QStringLiteral("Virtuelle Platine:")));

    form.VirtuellePlatine1->trigger();
    EXPECT_EQ(PortNumber, PortSettings::kVirtualBoardPortNumber);
    EXPECT_EQ(Ticks(form), ".........x");
    EXPECT_EQ(SimBoard::State().open, false) << "no COM port stays open beside the board";
    EXPECT_TRUE(form.Image1Board->isVisible());
    EXPECT_TRUE(form.PortStateLine().startsWith(QStringLiteral("Virtuelle Platine:")));
    EXPECT_TRUE(form.BoardTimer.isActive());
    EXPECT_GE(1000.0 / form.BoardTimer.interval(), 30.0);

    form.ComItems[4]->trigger();
    EXPECT_EQ(PortNumber, 5);
    EXPECT_EQ(Ticks(form), "....x.....");
    EXPECT_FALSE(form.Image1Board->isVisible());
    EXPECT_TRUE(form.PortStateLine().startsWith(QStringLiteral("COM5")))
        << form.PortStateLine().toStdString();
    EXPECT_FALSE(form.BoardTimer.isActive());

    // Choosing the ticked board again opens it again, ticked alone.
    form.VirtuellePlatine1->trigger();
    form.VirtuellePlatine1->trigger();
    EXPECT_EQ(Ticks(form), ".........x");
    form.close();
    EXPECT_EQ(ReadSettingsFile(), QByteArray("COMV\r\n"));
}

TEST_F(BoardWindowTest, SettingsLineComvStartsOnTheBoard) {
    TForm1& form = MakeWindowOnBoard();
    EXPECT_EQ(Ticks(form), ".........x");
    EXPECT_TRUE(form.Image1Board->isVisible());
    // The port selection's steps reached the board: DTR on lets the chip run.
    Display(50);
    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
}

// The start on the virtual board for one run (the program's --virtual-board): the settings
// file keeps its port unless the user chooses one from the menu.
struct StartCase {
    const char* name;
    std::optional<QByteArray> settings;
    int chosenInRun;  // 0: none
    QByteArray writtenOnClose;
};

void PrintTo(const StartCase& startCase, std::ostream* out) {
    *out << startCase.name;
}

class BoardForOneRunTest : public BoardWindowTest,
                           public ::testing::WithParamInterface<StartCase> {};

TEST_P(BoardForOneRunTest, StartsOnTheBoardAndKeepsTheRememberedPort) {
    const StartCase& startCase = GetParam();
    if (startCase.settings) WriteSettingsFile(*startCase.settings);
    window = std::make_unique<TForm1>(TForm1::StartPort::VirtualBoard);
    window->show();
    EXPECT_EQ(PortNumber, PortSettings::kVirtualBoardPortNumber);
    EXPECT_EQ(Ticks(*window), ".........x");
    EXPECT_TRUE(window->Image1Board->isVisible());
    if (startCase.chosenInRun != 0) {
        window->ComItems[static_cast<std::size_t>(startCase.chosenInRun - 1)]->trigger();
    }
    window->beenden1->trigger();
    EXPECT_EQ(ReadSettingsFile(), startCase.writtenOnClose);
}

INSTANTIATE_TEST_SUITE_P(
    Starts, BoardForOneRunTest,
    ::testing::Values(StartCase{"RememberedCom5", QByteArray("COM5\r\n"), 0, "COM5\r\n"},
                      StartCase{"NoSettingsFile", std::nullopt, 0, "COM3\r\n"},
                      StartCase{"RememberedNoPort", QByteArray("COM0\r\n"), 0, "COM0\r\n"},
                      StartCase{"UserChoosesCom7", QByteArray("COM5\r\n"), 7, "COM7\r\n"}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// A real port leaves the window exactly as it is without the board.
TEST_F(BoardWindowTest, RealPortDrawsNothingOverThePicture) {
    TForm1& form = MakeWindow();
    ASSERT_EQ(PortNumber, 3);
    VirtualBoard::ResetForTest(FlashOf("blink"));
    Spend(600);
    const QImage plain = DrawStartPicture(1.0);
    const QImage shown = Picture().copy(0, 0, plain.width(), plain.height());
    EXPECT_EQ(shown.convertToFormat(QImage::Format_RGB32),
              plain.convertToFormat(QImage::Format_RGB32));
    EXPECT_FALSE(form.PortStateLine().startsWith(QStringLiteral("Virtuelle Platine:")));
}

// Blink through the real button and dialog: a real pass, then PB1 toggles every 250 ms of
// simulated time and LED1 glows green on the picture.
TEST_F(BoardWindowTest, BlinkUploadedThroughTheDialogTogglesLed1WithItsPeriod) {
    TForm1& form = MakeWindowOnBoard();
    const double passStart = NowMillis();
    UploadThroughTheDialog(AvrFixture("blink.hex"));
    EXPECT_EQ(VirtualBoard::Flash(), FlashOf("blink"));
    // A one-page program: the preparation and erase alone take over half a second.
    EXPECT_GT(NowMillis() - passStart, 500.0);

    std::vector<double> toggles;
    bool lit = VirtualBoard::Led1Lit();
    const double watchStart = NowMillis();
    while (NowMillis() - watchStart < 2600.0 && toggles.size() < 9) {
        Display(1);
        if (VirtualBoard::Led1Lit() != lit) {
            lit = !lit;
            toggles.push_back(NowMillis());
            EXPECT_EQ(Green(PixelAt(Middle(StartPicture::kLed1))), lit)
                << "toggle " << toggles.size();
        }
    }
    ASSERT_EQ(toggles.size(), 9u);
    for (std::size_t i = 1; i < toggles.size(); ++i) {
        EXPECT_NEAR(toggles[i] - toggles[i - 1], 250.0, 2.5) << "between toggles " << i;
    }
    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
}

// The switches fixture lights LED2 exactly while the mouse holds S1 on its symbol.
// Every byte reached the chip, but the next start would not find the program.
TEST_F(BoardWindowTest, FlashTheBoardCannotKeepFailsTheUploadWithItsOwnStatusAndMessage) {
    const std::filesystem::path flashFile = FlashStore::FilePath();
    std::filesystem::create_directories(flashFile);
    VirtualBoard::ResetForTest({}, true);
    MakeWindowOnBoard();
    UploadThroughTheDialog(AvrFixture("blink.hex"), "nicht gespeichert");
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    EXPECT_EQ(messageBoxTexts[0],
              "Der Flash der Platine ist nicht gespeichert: " + flashFile.string() +
                  ": ist ein Ordner. Der Chip hält das Programm, beim "
                  "nächsten Start fehlt es ihm.");
    EXPECT_EQ(VirtualBoard::Flash(), FlashOf("blink"));
}

// The board reads its flash back after the pass: a worn cell that keeps bit 0 of address 0
// low shows as the first difference.
TEST_F(BoardWindowTest, FlashThatDiffersFromTheImageFailsTheUploadWithItsOwnStatusAndMessage) {
    VirtualBoard::ResetForTest();
    MakeWindowOnBoard();
    VirtualBoard::WearOutForTest(0, 0x01);
    UploadThroughTheDialog(AvrFixture("blink.hex"), "Prüffehler");
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    EXPECT_EQ(messageBoxTexts[0],
              "Der Chip hält nicht, was geschrieben wurde: An Adresse 0000 wurde 09 geschickt, "
              "der Chip hält 08. Bitte noch einmal schreiben.");
}

TEST_F(BoardWindowTest, MousePressOnS1LightsLed2WhileItIsHeld) {
    TForm1& form = MakeWindowOnBoard();
    VirtualBoard::ResetForTest(FlashOf("switches"));
    form.VirtuellePlatine1->trigger();  // RES follows DTR: the fresh chip runs
    // The break holds PB2 high, as after a pass; idle TXD would pull it low as S2 does.
    SerialLine::LineTxd(1);
    Display(50);
    const QPoint led2 = Middle(StartPicture::kLed2);
    const QPoint led1 = Middle(StartPicture::kLed1);
    ASSERT_TRUE(White(PixelAt(led2)));

    QTest::mousePress(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS1));
    Display(20);
    EXPECT_TRUE(VirtualBoard::Led2Lit());
    EXPECT_TRUE(Red(PixelAt(led2))) << PixelAt(led2).name().toStdString();
    EXPECT_TRUE(White(PixelAt(led1)));
    // Held: still lit much later, wherever the mouse went.
    QTest::mouseMove(form.Image1Board, QPoint(5, 5));
    Display(500);
    EXPECT_TRUE(Red(PixelAt(led2)));

    QTest::mouseRelease(form.Image1Board, Qt::LeftButton, {}, QPoint(5, 5));
    Display(20);
    EXPECT_FALSE(VirtualBoard::Led2Lit());
    EXPECT_TRUE(White(PixelAt(led2)));

    // S2 lights LED1; a press beside the buttons presses nothing.
    QTest::mousePress(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS2));
    Display(20);
    EXPECT_TRUE(Green(PixelAt(led1)));
    QTest::mouseRelease(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS2));
    QTest::mousePress(form.Image1Board, Qt::LeftButton, {}, QPoint(300, 250));
    Display(20);
    EXPECT_FALSE(VirtualBoard::Led1Lit());
    EXPECT_FALSE(VirtualBoard::Led2Lit());
    QTest::mouseRelease(form.Image1Board, Qt::LeftButton, {}, QPoint(300, 250));
}

// Leaving the board for a real port lets go of a button still held.
TEST_F(BoardWindowTest, ChoosingAnotherPortReleasesTheHeldButton) {
    TForm1& form = MakeWindowOnBoard();
    VirtualBoard::ResetForTest(FlashOf("switches"));
    form.VirtuellePlatine1->trigger();
    QTest::mousePress(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS1));
    Display(20);
    ASSERT_TRUE(VirtualBoard::Led2Lit());
    form.ComItems[0]->trigger();
    EXPECT_EQ(form.Image1Board->HeldSwitch(), 0);
    form.VirtuellePlatine1->trigger();
    Display(20);
    EXPECT_FALSE(VirtualBoard::Led2Lit());
}

// The window left the board for COM2 while another program (the command line) wrote the
// board: chosen again, the board runs the program stored now, not the one it ran before.
TEST_F(BoardWindowTest, ChoosingTheBoardAgainRunsWhatAnotherProgramWroteMeanwhile) {
    std::filesystem::remove_all(FlashStore::FilePath());  // what an earlier run left
    std::string problem;
    ASSERT_TRUE(FlashStore::Store(ChipFlash(FlashOf("blink")), problem)) << problem;
    VirtualBoard::RestartForTest();
    TForm1& form = MakeWindowOnBoard();
    Display(50);
    ASSERT_EQ(VirtualBoard::Flash(), FlashOf("blink"));

    ChooseFromComMenu(form, form.ComItems[1]);
    ASSERT_EQ(PortNumber, 2);
    ASSERT_TRUE(FlashStore::Store(ChipFlash(FlashOf("switches")), problem)) << problem;
    ChooseFromComMenu(form, form.VirtuellePlatine1);
    ASSERT_EQ(PortNumber, PortSettings::kVirtualBoardPortNumber);
    EXPECT_EQ(VirtualBoard::Flash(), FlashOf("switches"));
    // switches lights LED2 while S1 is held, which blink never does.
    QTest::mousePress(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS1));
    Display(20);
    EXPECT_TRUE(VirtualBoard::Led2Lit());
    QTest::mouseRelease(form.Image1Board, Qt::LeftButton, {}, Middle(StartPicture::kS1));
}

#ifdef __linux__  // the full disk is a file-size limit
// A program the window wrote but could not store (a full disk) stays on the board when it is
// chosen again: the stored flash is the older program.
TEST_F(BoardWindowTest, ChoosingTheBoardAgainKeepsAProgramThatCouldNotBeStored) {
    std::filesystem::remove_all(FlashStore::FilePath());  // what an earlier run left
    std::string problem;
    ASSERT_TRUE(FlashStore::Store(ChipFlash(FlashOf("switches")), problem)) << problem;
    VirtualBoard::RestartForTest();
    TForm1& form = MakeWindowOnBoard();
    const QString path = QDir(workingDirectory.path()).filePath(QStringLiteral("blink.hex"));
    ASSERT_TRUE(QFile::copy(AvrFixture("blink.hex"), path));
    QTest::mouseClick(form.TabControl1Tabs, Qt::LeftButton, {},
                      form.TabControl1Tabs->tabRect(kUploadTab).center());
    std::optional<RefusedFileGrowth> fullDisk;
    WhenFileDialog([&](QFileDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        fullDisk.emplace();
        static_cast<QDialog&>(dialog).accept();
    });
    WhenMessageBox();
    QTest::mouseClick(form.Upload, Qt::LeftButton);
    ASSERT_TRUE(fullDisk && fullDisk->active());
    fullDisk.reset();
    ASSERT_EQ(form.Edit6->text(), QStringLiteral("nicht gespeichert"));

    ChooseFromComMenu(form, form.ComItems[1]);
    ChooseFromComMenu(form, form.VirtuellePlatine1);
    EXPECT_EQ(VirtualBoard::Flash(), FlashOf("blink"));
}
#endif

// The terminal's DTR box (ticked = DTR off) holds the chip in reset; unticked, it runs again.
TEST_F(BoardWindowTest, DtrOffThroughTheTerminalBoxHoldsTheChipInReset) {
    TForm1& form = MakeWindowOnBoard();
    VirtualBoard::ResetForTest(FlashOf("blink"));
    form.VirtuellePlatine1->trigger();
    Display(50);
    ASSERT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
    QTest::mouseClick(form.TabControl1Tabs, Qt::LeftButton, {},
                      form.TabControl1Tabs->tabRect(kTerminalTab).center());

    QTest::mouseClick(form.DTRsel, Qt::LeftButton);
    ASSERT_TRUE(form.DTRsel->isChecked());
    Display(100);
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::InReset);
    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip im Reset gehalten"));
    // Held in reset, the blink stops.
    const bool led1 = VirtualBoard::Led1Lit();
    for (int i = 0; i < 4; ++i) {
        Display(200);
        EXPECT_EQ(VirtualBoard::Led1Lit(), led1);
    }

    QTest::mouseClick(form.DTRsel, Qt::LeftButton);
    Display(100);
    EXPECT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Running);
    bool toggled = false;
    for (int i = 0; i < 4 && !toggled; ++i) {
        Display(200);
        toggled = VirtualBoard::Led1Lit() != led1;
    }
    EXPECT_TRUE(toggled) << "the chip runs its program again";
}

// A chip asleep between its interrupts is shown sleeping; after a gap in which the window
// did not run, the state line tells for 5 s how much of the chip's time was skipped.
TEST_F(BoardWindowTest, StateLineShowsASleepingChipAndSkippedTime) {
    TForm1& form = MakeWindowOnBoard();
    VirtualBoard::ResetForTest(FlashOf("sleeper"));
    form.VirtuellePlatine1->trigger();
    Display(50);
    const QString sleeping = QString::fromUtf8("Virtuelle Platine: Chip schläft");
    EXPECT_EQ(form.PortState->text(), sleeping);

    Display(5000);
    const QRegularExpression skipped(
        QString::fromUtf8("^Virtuelle Platine: Chip schläft \\(4[,.]0 s übersprungen\\)$"));
    EXPECT_TRUE(skipped.match(form.PortState->text()).hasMatch())
        << form.PortState->text().toStdString();
    for (int tick = 0; tick < 5100 / 25; ++tick) Display(25);
    EXPECT_EQ(form.PortState->text(), sleeping);
}

// The board's time starts when it is chosen: chosen twenty seconds after the start, with no
// gap in between, it has skipped nothing.
TEST_F(BoardWindowTest, ABoardChosenLateHasSkippedNothing) {
    TForm1& form = MakeWindow();
    Spend(20'000);
    form.VirtuellePlatine1->trigger();
    Display(50);
    EXPECT_EQ(form.PortState->text(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
    // Away on COM3 and back again after as long: the board did not run meanwhile either.
    form.ComItems[2]->trigger();
    Spend(20'000);
    form.VirtuellePlatine1->trigger();
    Display(50);
    EXPECT_EQ(form.PortState->text(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
}

// A program the chip cannot run stops it; the state line says why, and the window goes on:
// the next upload replaces the program and the chip runs again.
TEST_F(BoardWindowTest, ChipStoppedByAnInvalidInstructionSaysWhyAndCanBeProgrammedAgain) {
    TForm1& form = MakeWindowOnBoard();
    // LED1 on, then MUL, which the ATtiny13 does not have.
    std::vector<std::uint8_t> flash(1024, 0xFF);
    const std::uint16_t words[] = {0x9AB9, 0x9AC1, 0x9C00};
    for (std::size_t word = 0; word < std::size(words); ++word) {
        flash[2 * word] = static_cast<std::uint8_t>(words[word] & 0xFF);
        flash[2 * word + 1] = static_cast<std::uint8_t>(words[word] >> 8);
    }
    VirtualBoard::ResetForTest(flash);
    form.VirtuellePlatine1->trigger();
    Display(50);
    EXPECT_EQ(form.PortStateLine(),
              QString::fromUtf8("Virtuelle Platine: Chip angehalten (ungültiger Befehl 9C00 an "
                                "Adresse 0004)"));

    UploadThroughTheDialog(AvrFixture("blink.hex"));
    Display(50);
    EXPECT_EQ(form.PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
}

// A pass ends with the TXD break on, which holds PB2 high: the interface firmware hears
// nothing of the typed text until the TXD box lets the break go.
TEST_F(BoardWindowTest, AfterAPassTheBreakHoldsTheSerialInputUntilTheTxdBoxReleasesIt) {
    TForm1& form = MakeWindowOnBoard();
    UploadThroughTheDialog(QStringLiteral(EXAMPLES_DIR "/interface.hex"));
    Display(50);
    // The firmware sleeps while nothing comes in.
    ASSERT_EQ(VirtualBoard::State(), VirtualBoard::ChipState::Sleeping);
    QTest::mouseClick(form.TabControl1Tabs, Qt::LeftButton, {},
                      form.TabControl1Tabs->tabRect(kTerminalTab).center());
    const auto typeAndReceive = [&] {
        QTest::mouseClick(form.Clear, Qt::LeftButton);
        QTest::keyClicks(form.MemoTextOut, QStringLiteral("Hallo"));
        for (int tick = 0; tick < 5; ++tick) {
            Spend(10);
            form.Timer1Timer();
        }
        return form.MemoTextIn->toPlainText();
    };
    EXPECT_EQ(typeAndReceive(), QString());

    QTest::mouseClick(form.TXDsel, Qt::LeftButton);
    QTest::mouseClick(form.TXDsel, Qt::LeftButton);
    ASSERT_FALSE(form.TXDsel->isChecked());
    EXPECT_EQ(typeAndReceive(), QStringLiteral("Hallo"));
}

// The window Chip on the virtual board, through its real buttons and its program's lines.
class ChipWindowTest : public BoardWindowTest {
  protected:
    ChipWindow& OpenChip() {
        VirtualBoard::ResetForTest(FlashOf("blink"));
        TForm1& form = MakeWindowOnBoard();
        Display(50);
        EXPECT_EQ(form.Chip1->text(), QStringLiteral("Chip"));
        form.Chip1->trigger();
        ChipWindow& chip = *form.ChipWindow1;
        EXPECT_TRUE(chip.isVisible());
        EXPECT_EQ(chip.StateLabel->text(), QString::fromUtf8("Chip läuft"));
        return chip;
    }
    void Click(QPushButton* button) {
        ASSERT_TRUE(button->isEnabled()) << button->text().toStdString();
        QTest::mouseClick(button, Qt::LeftButton);
    }
    // A click on the line's left column, where its breakpoint is shown.
    void ClickGutter(ChipWindow& chip, std::uint16_t address) {
        const int row = chip.RowOf(address);
        ASSERT_GE(row, 0);
        ASSERT_EQ(chip.AddressOf(row), address);
        QTableWidget& table = *chip.CodeTable;
        table.scrollToItem(table.item(row, 0));
        QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                          table.visualItemRect(table.item(row, 0)).center());
    }
    QString Gutter(ChipWindow& chip, std::uint16_t address) {
        return chip.CodeTable->item(chip.RowOf(address), 0)->text();
    }
    // The board's display ticks until the chip halts, for at most the given time.
    void DisplayUntilHalted(double milliseconds) {
        for (double spent = 0; spent < milliseconds && !ChipDebug::Halted(); spent += 25)
            Display(25);
    }
    // A halt the board's display came upon is drawn within the window's refresh interval.
    static void ExpectShown(ChipWindow& chip, const QString& state) {
        EXPECT_TRUE(QTest::qWaitFor([&] { return chip.StateLabel->text() == state; }, 2000))
            << chip.StateLabel->text().toStdString();
    }
    static QString PcText(std::uint16_t pc) {
        return QStringLiteral("0x") +
               QStringLiteral("%1").arg(pc, 4, 16, QLatin1Char('0')).toUpper();
    }
};

TEST_F(ChipWindowTest, HaltsAtOnceStandsStillAndStepsOneInstruction) {
    ChipWindow& chip = OpenChip();
    Click(chip.HaltButton);
    const ChipDebug::Registers halted = ChipDebug::ReadRegisters();
    EXPECT_EQ(chip.StateLabel->text(),
              QStringLiteral("Chip angehalten bei %1 (angehalten)").arg(PcText(halted.pc)));
    EXPECT_EQ(chip.PcLabel->text(), QStringLiteral("PC ") + PcText(halted.pc));
    EXPECT_TRUE(Gutter(chip, halted.pc).contains(QStringLiteral("►")));
    EXPECT_FALSE(chip.HaltButton->isEnabled());
    window->BoardTimerTimer();
    EXPECT_EQ(window->PortStateLine(),
              QStringLiteral("Virtuelle Platine: Chip angehalten bei %1").arg(PcText(halted.pc)));

    // Halted, the chip's time stands: neither its cycles nor its LED move.
    const QString time = chip.TimeLabel->text();
    const bool lit = VirtualBoard::Led1Lit();
    Display(600);
    chip.RefreshTimerTimer();
    EXPECT_EQ(chip.TimeLabel->text(), time);
    EXPECT_EQ(VirtualBoard::Led1Lit(), lit);

    Click(chip.StepButton);
    const ChipDebug::Registers stepped = ChipDebug::ReadRegisters();
    EXPECT_NE(stepped.pc, halted.pc);
    EXPECT_EQ(chip.StateLabel->text(),
              QStringLiteral("Chip angehalten bei %1 (Schritt)").arg(PcText(stepped.pc)));
    EXPECT_TRUE(Gutter(chip, stepped.pc).contains(QStringLiteral("►")));
    EXPECT_FALSE(Gutter(chip, halted.pc).contains(QStringLiteral("►")));
    EXPECT_TRUE(ChipWindow::Marked(chip.PcLabel));
    EXPECT_NE(chip.TimeLabel->text(), time);
    // Marked are exactly the registers the step changed.
    for (int number = 0; number < ChipDebug::kRegisterCount; ++number) {
        const auto index = static_cast<std::size_t>(number);
        EXPECT_EQ(ChipWindow::Marked(chip.RegisterLabels[index]),
                  halted.r[index] != stepped.r[index])
            << "r" << number;
    }

    Click(chip.ContinueButton);
    EXPECT_EQ(chip.StateLabel->text(), QString::fromUtf8("Chip läuft"));
    EXPECT_TRUE(chip.HaltButton->isEnabled());
    Display(50);
    EXPECT_EQ(window->PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
}

// blink's toggle of PORTB after its delay loop, at 0x003E (in r24, 0x18).
constexpr std::uint16_t kBlinkToggle = 0x003E;

TEST_F(ChipWindowTest, AClickOnALineSetsAndClearsItsBreakpoint) {
    ChipWindow& chip = OpenChip();
    ClickGutter(chip, kBlinkToggle);
    EXPECT_TRUE(ChipDebug::HasBreakpoint(kBlinkToggle));
    EXPECT_TRUE(Gutter(chip, kBlinkToggle).contains(QStringLiteral("●")));

    DisplayUntilHalted(400);
    ASSERT_TRUE(ChipDebug::Halted());
    ExpectShown(chip, QStringLiteral("Chip angehalten bei 0x003E (Haltepunkt)"));
    EXPECT_EQ(chip.CodeTable->item(chip.RowOf(kBlinkToggle), 2)->text(),
              QStringLiteral("in r24, 0x18"));
    const bool lit = VirtualBoard::Led1Lit();

    // Run on: it comes back to the breakpoint after the next quarter second, LED1 toggled, and
    // the delay's counters marked as changed since the halt before.
    Click(chip.ContinueButton);
    DisplayUntilHalted(400);
    ASSERT_TRUE(ChipDebug::Halted());
    EXPECT_EQ(ChipDebug::CurrentHalt()->pc, kBlinkToggle);
    EXPECT_NE(VirtualBoard::Led1Lit(), lit);
    ExpectShown(chip, QStringLiteral("Chip angehalten bei 0x003E (Haltepunkt)"));

    ClickGutter(chip, kBlinkToggle);
    EXPECT_FALSE(ChipDebug::HasBreakpoint(kBlinkToggle));
    EXPECT_FALSE(Gutter(chip, kBlinkToggle).contains(QStringLiteral("●")));
    Click(chip.ContinueButton);
    DisplayUntilHalted(600);
    EXPECT_FALSE(ChipDebug::Halted());

    // "Bis hier" runs to the line chosen; a click in its text chooses it and sets nothing.
    const int row = chip.RowOf(kBlinkToggle);
    QTableWidget& table = *chip.CodeTable;
    QTest::mouseClick(table.viewport(), Qt::LeftButton, {},
                      table.visualItemRect(table.item(row, 2)).center());
    EXPECT_FALSE(ChipDebug::HasBreakpoint(kBlinkToggle));
    Click(chip.RunToButton);
    DisplayUntilHalted(400);
    ExpectShown(chip, QStringLiteral("Chip angehalten bei 0x003E (bis hier)"));
}

// Shown, it refreshes a few times a second at most; hidden, not at all.
TEST_F(ChipWindowTest, RefreshesOnlyWhileShown) {
    ChipWindow& chip = OpenChip();
    EXPECT_TRUE(chip.RefreshTimer.isActive());
    EXPECT_GE(chip.RefreshTimer.interval(), 200);
    chip.close();
    EXPECT_FALSE(chip.RefreshTimer.isActive());
    window->Chip1->trigger();
    EXPECT_TRUE(chip.RefreshTimer.isActive());
}

// A write pass through the Upload button and the window's close work on a halted chip.
TEST_F(ChipWindowTest, APassAndTheWindowsCloseWorkOnAHaltedChip) {
    ChipWindow& chip = OpenChip();
    ClickGutter(chip, kBlinkToggle);
    Click(chip.HaltButton);
    UploadThroughTheDialog(AvrFixture("switches.hex"));
    Display(50);
    EXPECT_EQ(VirtualBoard::Flash(), FlashOf("switches"));
    EXPECT_EQ(window->PortStateLine(), QString::fromUtf8("Virtuelle Platine: Chip läuft"));
    chip.RefreshTimerTimer();
    EXPECT_EQ(chip.StateLabel->text(), QString::fromUtf8("Chip läuft"));

    Click(chip.HaltButton);
    CloseWindow();
}

}  // namespace
