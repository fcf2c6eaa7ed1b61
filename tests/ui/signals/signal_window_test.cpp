// The window "Signale" through its real widgets: the view's zoom, drag, cursors, pause and
// partial repaints on a trace of the test's own, the menu item, saving, and the terminal's
// bytes on the virtual board read back from the saved file by sigrok-cli and by our decoders.

#include "signal_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QTabBar>
#include <QTest>
#include <cmath>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "decimal_separator.h"
#include "german_locale.h"
#include "gui_fixture.h"
#include "hex_image.h"
#include "port_platform.h"
#include "serial_line.h"
#include "signal_view.h"
#include "sigrok.h"
#include "sim_board.h"
#include "uart_decoder.h"
#include "vcd_reader.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif

namespace {

using Signals::Signal;

constexpr std::int64_t kFrequency = 1'000'000;  // the test's own trace: 1 us a tick

// Collects the rectangles the view paints.
class PaintWatch : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Paint) painted |= static_cast<QPaintEvent*>(event)->region();
        return false;
    }
    QRegion painted;
};

class SignalViewTest : public GuiFixture {
  protected:
    void SetUp() override {
        GuiFixture::SetUp();
        german.emplace(kGermanLocale);
        trace.Start(Signal::Dtr, false, 0);
        trace.Start(Signal::Txd, false, 0);
        trace.Start(Signal::Pb4, false, 0);
        // DTR on from 1 s to 1.5 s; TXD toggling every 10 ms for two seconds.
        for (std::int64_t at = 10'000; at <= 2'000'000; at += 10'000) {
            if (at == 1'000'000) trace.Record(Signal::Dtr, true, at);
            if (at == 1'500'000) trace.Record(Signal::Dtr, false, at);
            trace.Record(Signal::Txd, (at / 10'000) % 2 == 1, at);
        }
        view = std::make_unique<SignalView>(trace);
        view->resize(884, 300);
        view->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(view.get()));
        view->Tick(2'000'000);
    }
    void TearDown() override {
        view.reset();
        GuiFixture::TearDown();
        german.reset();
    }
    QPoint At(double tick, Signal signal) const {
        return {view->XOf(tick), view->RowTop(signal) + 5};
    }
    void Wheel(QPoint at, int notches) {
        QWheelEvent event(at, view->mapToGlobal(at), {}, QPoint(0, 120 * notches), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view.get(), &event);
    }

    std::optional<UserLocaleScope> german;
    Signals::Trace trace{kFrequency};
    std::unique_ptr<SignalView> view;
};

TEST_F(SignalViewTest, NamedTracesWithTheirLanesLiveUpToNow) {
    EXPECT_TRUE(view->Live());
    EXPECT_NEAR(view->ViewEnd(), 2'000'000, view->TicksPerPixel());
    // DTR, TXD with its instruction and byte lanes, then PB4 with its byte lane.
    EXPECT_LT(view->RowTop(Signal::Dtr), view->RowTop(Signal::Txd));
    EXPECT_LT(view->RowTop(Signal::Txd), view->InstructionLaneTop());
    EXPECT_LT(view->InstructionLaneTop(), view->RowTop(Signal::Txd, true));
    EXPECT_LT(view->RowTop(Signal::Txd, true), view->RowTop(Signal::Pb4));
    EXPECT_EQ(view->RowTop(Signal::Rts), -1);
    EXPECT_EQ(view->RowTop(Signal::Dtr, true), -1) << "DTR carries no bytes";
}

TEST_F(SignalViewTest, TheWheelZoomsAroundThePointerAndHaltsTheLiveView) {
    const QPoint pointer(400, 50);
    const double under = view->TimeAt(pointer.x());
    const double before = view->TicksPerPixel();
    Wheel(pointer, 2);
    EXPECT_NEAR(view->TicksPerPixel(), before / 1.5625, before * 1e-9);
    EXPECT_NEAR(view->TimeAt(pointer.x()), under, view->TicksPerPixel());
    EXPECT_FALSE(view->Live());
    Wheel(pointer, -4);
    EXPECT_NEAR(view->TicksPerPixel(), before * 1.5625, before * 1e-9);
    EXPECT_NEAR(view->TimeAt(pointer.x()), under, view->TicksPerPixel());
}

TEST_F(SignalViewTest, ADragMovesTheTimeUnderThePointerWithIt) {
    const double end = view->ViewEnd();
    QTest::mousePress(view.get(), Qt::LeftButton, {}, QPoint(500, 40));
    QTest::mouseMove(view.get(), QPoint(520, 40));
    QTest::mouseMove(view.get(), QPoint(600, 40));
    QTest::mouseRelease(view.get(), Qt::LeftButton, {}, QPoint(600, 40));
    EXPECT_NEAR(view->ViewEnd(), end - 100 * view->TicksPerPixel(), 1e-6);
    EXPECT_FALSE(view->Live());
    EXPECT_FALSE(view->Cursor(0)) << "a drag sets no cursor";
}

TEST_F(SignalViewTest, CursorsShowTheirTimeTheLevelsUnderThemAndTheirDistance) {
    QTest::mouseClick(view.get(), Qt::LeftButton, {}, At(1'200'000, Signal::Dtr));
    ASSERT_TRUE(view->Cursor(0));
    EXPECT_NEAR(static_cast<double>(*view->Cursor(0)), 1'200'000, view->TicksPerPixel());
    QTest::mouseClick(view.get(), Qt::RightButton, {}, At(1'600'000, Signal::Dtr));
    const QStringList lines = view->CursorText().split(QLatin1Char('\n'));
    ASSERT_EQ(lines.size(), 3);
    // German here; under Wine the separator of the prefix's regional settings.
    const QString separator = QString::fromStdString(UserLocale::DecimalSeparator());
    EXPECT_TRUE(
        lines[0].startsWith(QStringLiteral("Cursor 1: 1") + separator + QStringLiteral("2")))
        << lines[0].toStdString();
    EXPECT_TRUE(lines[0].contains(QStringLiteral("DTR=1"))) << lines[0].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("DTR=0"))) << lines[1].toStdString();
    EXPECT_TRUE(lines[1].contains(QStringLiteral("PB4=0"))) << lines[1].toStdString();
    // 400 ms, to the pixel.
    const double distance = lines[2].section(QLatin1Char(' '), 1, 1).replace(',', '.').toDouble();
    EXPECT_TRUE(lines[2].endsWith(QStringLiteral(" ms"))) << lines[2].toStdString();
    EXPECT_NEAR(distance, 400.0, 2 * view->TicksPerPixel() / 1000.0);
}

// A time label whose line lies left of the picture is left out, not cut by the names: its
// tail ("0 s" of "0,0 s") would read as a time of its own.
TEST_F(SignalViewTest, NoTimeLabelIsCutByTheNames) {
    // Lines every 100 ms; the one of 0 s lies 20 pixels left of the picture.
    view->ShowSpan(20'000, 820'000);
    const int pictureLeft = view->XOf(20'000);
    const int nextLine = view->XOf(100'000);
    ASSERT_GT(nextLine - pictureLeft, 40);
    const QImage shown = view->grab().toImage();
    // The axis strip from the picture's edge to the next line holds no label text.
    const QRgb background = shown.pixel(pictureLeft + 2, 1);
    for (int x = pictureLeft + 1; x < nextLine - 2; ++x) {
        for (int y = 1; y < view->RowTop(Signal::Dtr) - 8; ++y)
            ASSERT_EQ(shown.pixel(x, y), background) << "text at " << x << "," << y;
    }
}

// The same for a label that the live view moves out of the picture; what is on screen counts,
// where a scroll moves the pixels drawn before.
TEST_F(SignalViewTest, NoTimeLabelIsCutByTheNamesWhileTheLiveViewMoves) {
    // Lines every 100 ms, the one of 1,2 s at the picture's edge, then 15 pixels later.
    view->ShowSpan(1'195'000, 1'995'000);
    view->SetLive(true);
    QApplication::processEvents();
    const int pictureLeft = view->XOf(1'200'000);
    ASSERT_EQ(pictureLeft, view->XOf(view->TimeAt(pictureLeft)));
    view->Tick(2'015'000);
    QApplication::processEvents();
    const int nextLine = view->XOf(1'300'000);
    ASSERT_GT(nextLine - pictureLeft, 40);
    const QImage shown = view->screen()->grabWindow(view->winId()).toImage();
    const QRgb background = shown.pixel(pictureLeft + 2, 1);
    for (int x = pictureLeft + 1; x < nextLine - 2; ++x) {
        for (int y = 1; y < view->RowTop(Signal::Dtr) - 8; ++y)
            ASSERT_EQ(shown.pixel(x, y), background) << "text at " << x << "," << y;
    }
}

// A frame of the live view paints the strip that moved in and the time labels at the left,
// not the whole picture.
TEST_F(SignalViewTest, ALiveFrameRepaintsOnlyWhatIsNew) {
    QApplication::processEvents();
    PaintWatch watch;
    view->installEventFilter(&watch);
    trace.Record(Signal::Txd, true, 2'005'000);
    view->Tick(2'000'000 + static_cast<std::int64_t>(10 * view->TicksPerPixel()));
    QApplication::processEvents();
    view->removeEventFilter(&watch);
    ASSERT_FALSE(watch.painted.isEmpty());
    const QRegion belowTheAxis =
        watch.painted.subtracted(QRect(0, 0, view->width(), view->RowTop(Signal::Dtr)));
    EXPECT_LT(belowTheAxis.boundingRect().width(), 40) << "the whole picture was painted";
    EXPECT_GE(watch.painted.boundingRect().right(), view->width() - 11);
    // Above the rows, beside that strip: the labels at the left end alone.
    const QRegion axisBesideTheStrip =
        (watch.painted - belowTheAxis).subtracted(QRect(view->width() - 40, 0, 40, view->height()));
    EXPECT_LE(axisBesideTheStrip.boundingRect().width(), 100) << "the whole axis was painted";
}

TEST_F(SignalViewTest, PausedTheViewStaysAndWeiterCatchesUp) {
    SignalWindow shown;
    shown.show();
    ASSERT_EQ(shown.PauseButton->text(), QStringLiteral("Pause"));
    QTest::mouseClick(shown.PauseButton, Qt::LeftButton);
    EXPECT_EQ(shown.PauseButton->text(), QStringLiteral("Weiter"));
    const double end = shown.View->ViewEnd();
    SerialLine::WaitMillis(500);
    shown.DisplayTimerTimer();
    EXPECT_EQ(shown.View->ViewEnd(), end);
    QTest::mouseClick(shown.PauseButton, Qt::LeftButton);
    EXPECT_EQ(shown.PauseButton->text(), QStringLiteral("Pause"));
    shown.DisplayTimerTimer();
    EXPECT_GT(shown.View->ViewEnd(), end);
}

// Paused, the window keeps what it showed, however long the pause: a change more than a minute
// old is still there, and so in the saved file, until "Weiter" follows the present again.
TEST_F(SignalViewTest, PausedTheWindowKeepsWhatItShowedUntilWeiter) {
    SignalWindow shown;
    shown.show();
    Signals::Trace& kept = shown.Trace();
    const auto now = [] { return PortPlatform::Installed().CounterNow(); };
    kept.Start(Signal::Rts, false, now());
    const std::int64_t first = now();
    kept.Record(Signal::Rts, true, first);
    QTest::mouseClick(shown.PauseButton, Qt::LeftButton);
    PortPlatform::Installed().SleepUntil(first + 90 * kept.CounterFrequency());
    kept.Record(Signal::Rts, false, now());
    shown.DisplayTimerTimer();
    ASSERT_GE(kept.Size(), 2u);
    EXPECT_EQ(kept[0].at, first);
    QTest::mouseClick(shown.PauseButton, Qt::LeftButton);
    kept.Record(Signal::Rts, true, now());
    EXPECT_GT(kept[0].at, first);
}

class SignalWindowTest : public GuiFixture {
  protected:
    void Save(const QString& path) {
        ChooseFile(path);
        QTest::mouseClick(window->SignalWindow1->SaveButton, Qt::LeftButton);
    }
    QString InWorkingDirectory(const char* name) const {
        return QDir(workingDirectory.path()).filePath(QString::fromLatin1(name));
    }
};

TEST_F(SignalWindowTest, TheDateiMenuOpensTheWindowSignale) {
    TForm1& form = MakeWindow();
    const QList<QAction*> items = form.MainMenu1->actions().first()->menu()->actions();
    ASSERT_GE(items.size(), 2);
    EXPECT_EQ(items.first()->text(), QStringLiteral("Signale"));
    EXPECT_EQ(items.last(), form.beenden1);
    EXPECT_FALSE(form.SignalWindow1->isVisible());
    form.Signale1->trigger();
    EXPECT_TRUE(form.SignalWindow1->isVisible());
    EXPECT_EQ(form.SignalWindow1->windowTitle(), QStringLiteral("Signale"));
    EXPECT_TRUE(form.SignalWindow1->DisplayTimer.isActive());
    form.SignalWindow1->close();
    EXPECT_FALSE(form.SignalWindow1->DisplayTimer.isActive()) << "no frames for a closed window";
}

TEST_F(SignalWindowTest, AFileThatCannotBeSavedIsToldInGerman) {
    TForm1& form = MakeWindow();
    form.Signale1->trigger();
    // The folder goes away between the dialog and the save.
    const QString folder = InWorkingDirectory("gone");
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString path = folder + QStringLiteral("/signale.vcd");
    WhenFileDialog([path, folder](QFileDialog& dialog) {
        dialog.findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
        static_cast<QDialog&>(dialog).accept();
        QDir(folder).removeRecursively();
    });
    WhenMessageBox();
    QTest::mouseClick(window->SignalWindow1->SaveButton, Qt::LeftButton);
    ASSERT_EQ(messageBoxTexts.size(), 1u);
    EXPECT_EQ(
        messageBoxTexts[0].rfind("Signale nicht gespeichert: " + path.toStdString() + ": ", 0), 0u)
        << messageBoxTexts[0];
}

#ifdef TM_VIRTUAL_BOARD
std::string Hex(const std::string& text) {
    std::string hex;
    char byte[4];
    for (const char character : text) {
        std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(character));
        hex += byte;
    }
    return hex;
}

#ifndef _WIN32
// The bytes on a line, as sigrok-cli decodes them at 9600 baud, in hex; the lines rest at 0.
std::string SigrokBytes(const std::string& vcd, const char* line) {
    std::string hex;
    for (const std::string& text : AnnotationTexts(SigrokAnnotations(
             vcd, std::string("uart:rx=") + line + ":baudrate=9600:invert_rx=yes", "uart=rx-data")))
        hex += text;
    return hex;
}
#endif

std::string OurBytes(const VcdFile& file, Signal line) {
    Signals::UartDecoder decoder(line, 9600, file.unitsPerSecond);
    decoder.Begin(file.initial.at(std::string(Signals::Name(line))));
    for (const Signals::Change& change : file.changes) decoder.Feed(change);
    decoder.Advance(file.end);
    std::string hex;
    for (const Signals::UartByte& byte : decoder.Bytes()) {
        if (!byte.framingError) hex += Hex(std::string(1, static_cast<char>(byte.value)));
    }
    return hex;
}

TEST_F(SignalWindowTest, HalloTypedOnTheVirtualBoardReadsBackFromTheSavedFile) {
    VirtualBoard::ResetForTest(ChipFlashOfHexFile(EXAMPLES_DIR "/interface.hex"));
    WriteSettingsFile("COMV\r\n");
    TForm1& form = MakeWindow();
    SerialLine::WaitMillis(50);
    VirtualBoard::CatchUp();
    form.Signale1->trigger();
    QTest::mouseClick(form.TabControl1Tabs, Qt::LeftButton, {},
                      form.TabControl1Tabs->tabRect(2).center());
    QTest::keyClicks(form.MemoTextOut, QStringLiteral("Hallo"));
    for (int tick = 0; tick < 5; ++tick) {
        SerialLine::WaitMillis(10);
        form.Timer1Timer();
        VirtualBoard::CatchUp();
    }
    ASSERT_EQ(form.MemoTextIn->toPlainText(), QStringLiteral("Hallo"));
    const QString path = InWorkingDirectory("hallo.vcd");
    Save(path);

    const std::string vcd = path.toStdString();
    const VcdFile file = ReadVcd(vcd);
    ASSERT_FALSE(file.changes.empty());
    const std::string hallo = Hex("Hallo");
    for (const auto& [name, signal] :
         {std::pair{"TXD", Signal::Txd}, std::pair{"PB2", Signal::Pb2},
          std::pair{"PB4", Signal::Pb4}, std::pair{"RXD", Signal::Rxd}}) {
#ifndef _WIN32
        const std::string sigrok = SigrokBytes(vcd, name);
        EXPECT_NE(sigrok.find(hallo), std::string::npos) << name << ": " << sigrok;
        EXPECT_EQ(OurBytes(file, signal), sigrok) << name;
#else  // sigrok-cli is a Linux program, out of the Windows build's reach under Wine.
        EXPECT_NE(OurBytes(file, signal).find(hallo), std::string::npos) << name;
#endif
    }
}
#endif

}  // namespace
