// Renders the program's window on each tab into PNG files, on the simulated board; with a
// HEX file, the Start tab shows the virtual board running that program with LED1 lit. Then
// the open dialog, the window Signale with a terminal exchange and a pass on the virtual
// board, the window Chip halted at a breakpoint, and the Start tab on a COM3 that is not plugged
// in.
// Usage: screenshot OUTPUT_FOLDER [PROGRAM.hex] (run it in an empty working directory).

#include <QAction>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QFileInfo>
#include <QPixmap>
#include <QTabBar>
#include <QTableWidget>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_settings.h"
#include "port_settings.h"
#include "serial_line.h"
#include "sim_board.h"
#include "tform1.h"
#ifdef TM_VIRTUAL_BOARD
#include "chip_debug.h"
#include "chip_flash.h"
#include "chip_window.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "signal_view.h"
#include "signal_window.h"
#include "virtual_board.h"
#endif

namespace {

constexpr int kStartTab = 0;
constexpr int kTerminalTab = 2;

#ifdef TM_VIRTUAL_BOARD
// The virtual board chosen in the menu, running the program until its LED1 is lit.
bool RunOnVirtualBoard(TForm1& window, const char* program) {
    std::ifstream file(program, std::ios::binary);
    if (HexImage::LoadHexStream(file).outcome != HexImage::LoadOutcome::Loaded) {
        std::fprintf(stderr, "cannot load %s\n", program);
        return false;
    }
    VirtualBoard::ResetForTest(std::vector<std::uint8_t>(
        HexImage::FlashImage.begin(),
        HexImage::FlashImage.begin() + static_cast<std::ptrdiff_t>(kChipFlashBytes)));
    window.VirtuellePlatine1->trigger();
    constexpr int kLongestWaitMs = 5000;
    for (int waited = 0; waited < kLongestWaitMs && !VirtualBoard::Led1Lit(); ++waited) {
        SerialLine::WaitMillis(1);
        VirtualBoard::CatchUp();
    }
    window.BoardTimerTimer();
    if (!VirtualBoard::Led1Lit()) {
        std::fprintf(stderr, "%s never lit LED1\n", program);
        return false;
    }
    return true;
}
#endif

bool Save(QWidget& widget, const QDir& output, const char* name) {
    const QString path = output.filePath(QString::fromLatin1(name));
    if (widget.grab().save(path)) return true;
    std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
    return false;
}

#ifdef TM_VIRTUAL_BOARD
// The window Signale on the virtual board: "Hallo" typed into the terminal and echoed by the
// interface firmware, then a pass of the program; each shown on a span of its own.
bool ShowSignals(TForm1& window, const QDir& output, const char* program) {
    const QString folder = QFileInfo(QString::fromLocal8Bit(program)).absolutePath();
    std::ifstream interface((folder + QStringLiteral("/interface.hex")).toStdString());
    if (HexImage::LoadHexStream(interface).outcome != HexImage::LoadOutcome::Loaded) return false;
    VirtualBoard::ResetForTest(std::vector<std::uint8_t>(
        HexImage::FlashImage.begin(),
        HexImage::FlashImage.begin() + static_cast<std::ptrdiff_t>(kChipFlashBytes)));
    window.VirtuellePlatine1->trigger();
    SerialLine::WaitMillis(50);
    SignalWindow& shown = *window.SignalWindow1;
    shown.resize(960, 560);
    window.Signale1->trigger();
    window.TabControl1Tabs->setCurrentIndex(kTerminalTab);
    for (const char character : std::string("Hallo"))
        window.Memo3OnkeyPress(static_cast<unsigned char>(character));
    for (int tick = 0; tick < 5; ++tick) {
        SerialLine::WaitMillis(10);
        window.Timer1Timer();
        VirtualBoard::CatchUp();
    }
    std::ifstream file(program);
    if (HexImage::LoadHexStream(file).outcome != HexImage::LoadOutcome::Loaded) return false;
    QuietWriteView pass;
    RaiseLinesBeforeLoad();
    WriteFlashImage(HexImage::FlashImage, HexImage::HighestAddress, pass);
    if (pass.result.outcome != WriteOutcome::Written) return false;
    SerialLine::WaitMillis(20);
    VirtualBoard::CatchUp();
    shown.DisplayTimerTimer();
    QApplication::processEvents();

    SignalView& view = *shown.View;
    const auto& typed = view.Decoding().Bytes(Signals::Signal::Pb4);
    const auto& instructions = view.Decoding().Instructions();
    if (typed.empty() || instructions.size() < 4) return false;
    const double frequency = static_cast<double>(shown.Trace().CounterFrequency());
    // The typed bytes: from the first on TXD to the echo's last on RXD.
    const auto& sent = view.Decoding().Bytes(Signals::Signal::Txd);
    const auto& read = view.Decoding().Bytes(Signals::Signal::Rxd);
    if (sent.empty() || read.empty()) return false;
    view.ShowSpan(static_cast<double>(sent.front().start) - 0.0005 * frequency,
                  static_cast<double>(sent.front().start) + 0.0080 * frequency);
    QApplication::processEvents();
    if (!Save(shown, output, "signals_terminal.png")) return false;
    view.ShowSpan(static_cast<double>(instructions[0].start) - 0.002 * frequency,
                  static_cast<double>(instructions[3].end) + 0.002 * frequency);
    QApplication::processEvents();
    const bool saved = Save(shown, output, "signals_pass.png");
    shown.hide();
    return saved;
}

// The window Chip on the program the pass wrote, halted at a breakpoint for the second time,
// what the chip did between the two halts marked.
bool ShowChip(TForm1& window, const QDir& output, std::uint16_t breakpoint) {
    ChipWindow& shown = *window.ChipWindow1;
    window.Chip1->trigger();
    ChipDebug::SetBreakpoint(breakpoint);
    const auto runToHalt = [] {
        for (int waited = 0; waited < 2000 && !ChipDebug::Halted(); ++waited) {
            SerialLine::WaitMillis(1);
            VirtualBoard::CatchUp();
        }
        return ChipDebug::Halted();
    };
    if (!runToHalt()) return false;
    ChipDebug::Continue();
    if (!runToHalt()) return false;
    shown.CodeTable->selectRow(shown.RowOf(ChipDebug::ReadRegisters().pc) + 10);
    window.BoardTimerTimer();
    shown.RefreshTimerTimer();
    QApplication::processEvents();
    const bool saved = Save(shown, output, "chip.png");
    shown.hide();
    ChipDebug::ClearBreakpoint(breakpoint);
    ChipDebug::Continue();
    return saved;
}
#endif

}  // namespace

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
#ifdef TM_VIRTUAL_BOARD
    const bool usage = argc == 2 || argc == 3;
#else
    const bool usage = argc == 2;
#endif
    if (!usage) {
        std::fprintf(stderr, "usage: screenshot OUTPUT_FOLDER [PROGRAM.hex]\n");
        return 2;
    }
    const QDir output(QString::fromLocal8Bit(argv[1]));
#ifdef TM_VIRTUAL_BOARD
    PortPlatform::Install(VirtualBoard::InFrontOf(SimBoard::Platform()));
#else
    PortPlatform::Install(SimBoard::Platform());
#endif
    // The start-up poll must not wait for a board that never answers.
    SimBoard::UseVirtualClock();

    DesktopSettings::InstallQtGermanTexts(application);
    TForm1 window;
    window.show();
    const char* files[] = {"start.png", "upload.png", "terminal.png"};
    // The Start tab last, so that the other two show the simulated board's port.
    for (const int tab : {1, 2, 0}) {
        window.TabControl1Tabs->setCurrentIndex(tab);
        if (tab == kTerminalTab) {
            // A greeting from the board, shown by one receive tick.
            const std::string greeting = "Hallo Welt";
            SimBoard::SendFromBoard(std::vector<std::uint8_t>(greeting.begin(), greeting.end()));
            window.Timer1Timer();
        }
#ifdef TM_VIRTUAL_BOARD
        if (tab == kStartTab && argc == 3 && !RunOnVirtualBoard(window, argv[2])) return 1;
#endif
        QApplication::processEvents();
        const QString path = output.filePath(QString::fromLatin1(files[tab]));
        if (!Save(window, output, files[tab])) return 1;
    }

    // The open dialog as Upload shows it, in the examples' folder when given a program.
    QFileDialog& dialog = *window.OpenDialog1;
    if (argc == 3) dialog.setDirectory(QFileInfo(QString::fromLocal8Bit(argv[2])).absolutePath());
    dialog.selectFile(QStringLiteral("*.hex"));
    dialog.show();
    // The dialog reads its folder in a thread of its own.
    QElapsedTimer reading;
    reading.start();
    while (reading.elapsed() < 1000) QApplication::processEvents(QEventLoop::AllEvents, 50);
    if (!Save(dialog, output, "dialog.png")) return 1;
    dialog.hide();
#ifdef TM_VIRTUAL_BOARD
    if (argc == 3 && !ShowSignals(window, output, argv[2])) {
        std::fprintf(stderr, "the signals of the terminal and the pass were not shown\n");
        return 1;
    }
    // The compare-match interrupt of the blink example.
    constexpr std::uint16_t kTimerInterrupt = 0x0032;
    if (argc == 3 && !ShowChip(window, output, kTimerInterrupt)) {
        std::fprintf(stderr, "the chip was not shown halted at its breakpoint\n");
        return 1;
    }
#endif

    // The Start tab on a COM3 that is not plugged in.
    SimBoard::SetPortPresent(3, false);
    PortSettings::PortNumber = 3;
    window.SelectPort();
    window.TabControl1Tabs->setCurrentIndex(kStartTab);
    QApplication::processEvents();
    return Save(window, output, "start_port.png") ? 0 : 1;
}
