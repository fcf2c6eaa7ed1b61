// The virtual board on the Start tab: while it is the chosen port, its lamps, buttons and
// state are shown over and under the start picture, and a display timer keeps the chip
// running in step with the clock.

#include <QAction>
#include <QLabel>
#include <optional>
#include <string>

#include "chip_debug.h"
#include "decimal_separator.h"
#include "start_picture_board.h"
#include "tform1.h"
#include "virtual_board.h"

namespace {

// Fast enough for the eye; every tick also brings the chip up to the present.
constexpr int kBoardDisplayIntervalMs = 25;

QString BoardStateText(VirtualBoard::ChipState state, const std::string& stopReason) {
    switch (state) {
        case VirtualBoard::ChipState::Running:
            return QString::fromUtf8("Virtuelle Platine: Chip läuft");
        case VirtualBoard::ChipState::Sleeping:
            return QString::fromUtf8("Virtuelle Platine: Chip schläft");
        case VirtualBoard::ChipState::InReset:
            return QString::fromUtf8("Virtuelle Platine: Chip im Reset gehalten");
        case VirtualBoard::ChipState::Programming:
            return QString::fromUtf8("Virtuelle Platine: Chip wird programmiert");
        case VirtualBoard::ChipState::Halted:
            if (const std::optional<ChipDebug::HaltEvent> halt = ChipDebug::CurrentHalt())
                return QString::fromUtf8("Virtuelle Platine: Chip angehalten bei 0x%1")
                    .arg(QStringLiteral("%1").arg(halt->pc, 4, 16, QLatin1Char('0')).toUpper());
            break;
        case VirtualBoard::ChipState::Stopped:
            break;
    }
    const QString stopped = QString::fromUtf8("Virtuelle Platine: Chip angehalten");
    return stopReason.empty()
               ? stopped
               : stopped + QStringLiteral(" (%1)").arg(QString::fromStdString(stopReason));
}

}  // namespace

void TForm1::BuildBoard() {
    Image1Board = new StartPictureBoard(Image1);
    Image1Board->hide();
    BoardTimer.setInterval(kBoardDisplayIntervalMs);
    BoardTimer.setTimerType(Qt::PreciseTimer);
}

void TForm1::ConnectBoard() {
    connect(VirtuellePlatine1, &QAction::triggered, this, &TForm1::VirtuellePlatine1Click);
    connect(&BoardTimer, &QTimer::timeout, this, &TForm1::BoardTimerTimer);
    connect(Image1Board, &StartPictureBoard::SwitchChanged, this, [](int number, bool pressed) {
        // The press lands at its moment, not at the end of the chip's lag.
        VirtualBoard::CatchUp();
        VirtualBoard::SetSwitchPressed(number, pressed);
    });
}

void TForm1::ShowBoard(bool shown) {
    ServeHandedPasses(shown);
    if (!shown) {
        BoardTimer.stop();
        portState_->BoardHidden();
        Image1Board->ReleaseSwitch();
        Image1Board->hide();
        return;
    }
    BoardTimer.start();
    BoardTimerTimer();
    Image1Board->show();
}

void TForm1::BoardTimerTimer() {
    VirtualBoard::CatchUp();
    Image1Board->SetLeds(VirtualBoard::Led1Lit(), VirtualBoard::Led2Lit());
    QString state = BoardStateText(VirtualBoard::State(), VirtualBoard::StopReason());
    if (const std::optional<double> skipped = VirtualBoard::RecentSkipSeconds())
        state += QString::fromUtf8(" (%1 s übersprungen)")
                     .arg(QString::fromStdString(UserLocale::Decimal(*skipped, 1)));
    portState_->ShowBoardState(state);
}
