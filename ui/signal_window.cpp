/*
 * Shows a signal trace in a window of its own, lets the user pause it and saves it to a file.
 * While the window is visible, a timer reads the counter, brings the trace up to that reading and
 * hands the same reading to the view. Pausing goes through the view: its LiveChanged signal sets
 * the button text and holds or releases the trace, so a drag or zoom that halts the view has the
 * same effect as the button.
 */
#include "signal_window.h"

#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "port_platform.h"
#include "signal_view.h"
#include "vcd_file.h"
#ifdef TM_VIRTUAL_BOARD
#include "virtual_board.h"
#endif

namespace {

// About 30 frames a second.
constexpr int kFrameIntervalMs = 33;

QString PauseText(bool live) {
    // The button names what a click will do, not the present state.
    return live ? QStringLiteral("Pause") : QStringLiteral("Weiter");
}

}  // namespace

// The recorder is built on the trace, so trace_ has to be initialised before recorder_.
SignalWindow::SignalWindow(QWidget* parent)
    : QWidget(parent, Qt::Window),
      trace_(std::make_unique<Signals::Trace>(PortPlatform::Installed().CounterFrequency())),
      recorder_(*trace_, PortPlatform::Installed()) {
    setObjectName(QStringLiteral("SignalWindow"));
    setWindowTitle(QStringLiteral("Signale"));
    resize(900, 560);

    PauseButton = new QPushButton(PauseText(true), this);
    PauseButton->setObjectName(QStringLiteral("PauseButton"));
    SaveButton = new QPushButton(QString::fromUtf8("Signale speichern …"), this);
    SaveButton->setObjectName(QStringLiteral("SaveButton"));
    CursorLabel =
        new QLabel(QString::fromUtf8("Linksklick: Cursor 1, Rechtsklick: Cursor 2, Mausrad: Zoom, "
                                     "Ziehen: verschieben"),
                   this);
    CursorLabel->setObjectName(QStringLiteral("CursorLabel"));
    CursorLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    View = new SignalView(*trace_, this);
    auto* scroller = new QScrollArea(this);
    scroller->setWidget(View);
    // The view fills the scroll area and is scrolled only once its minimum height exceeds the
    // space there.
    scroller->setWidgetResizable(true);
    scroller->setFrameShape(QFrame::NoFrame);

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(PauseButton);
    buttons->addWidget(SaveButton);
    buttons->addStretch();
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(buttons);
    layout->addWidget(scroller, 1);
    layout->addWidget(CursorLabel);

    SaveDialog = new QFileDialog(this, QStringLiteral("Signale speichern"));
    SaveDialog->setObjectName(QStringLiteral("SaveDialog"));
    SaveDialog->setAcceptMode(QFileDialog::AcceptSave);
    SaveDialog->setNameFilter(QStringLiteral("VCD-Dateien (*.vcd)"));
    SaveDialog->setDefaultSuffix(QStringLiteral("vcd"));

    DisplayTimer.setInterval(kFrameIntervalMs);
    connect(PauseButton, &QPushButton::clicked, this, &SignalWindow::PauseButtonClick);
    connect(SaveButton, &QPushButton::clicked, this, &SignalWindow::SaveButtonClick);
    connect(&DisplayTimer, &QTimer::timeout, this, &SignalWindow::DisplayTimerTimer);
    // What a halted view shows stays until it follows the present again.
    connect(View, &SignalView::LiveChanged, this, [this](bool live) {
        PauseButton->setText(PauseText(live));
        if (live) {
            trace_->Release();
        } else {
            trace_->Hold();
        }
    });
    connect(View, &SignalView::CursorsChanged, this,
            [this] { CursorLabel->setText(View->CursorText()); });
#ifdef TM_VIRTUAL_BOARD
    VirtualBoard::RecordInto(trace_.get());
#endif
}

SignalWindow::~SignalWindow() {
#ifdef TM_VIRTUAL_BOARD
    // The body of the destructor runs before the members go, so the board lets go of the trace
    // while it still exists.
    VirtualBoard::RecordInto(nullptr);
#endif
}

void SignalWindow::PauseButtonClick() {
    // Nothing else is needed here, since the text and the hold follow from LiveChanged.
    View->SetLive(!View->Live());
}

void SignalWindow::SaveButtonClick() {
    if (SaveDialog->exec() != QDialog::Accepted || SaveDialog->selectedFiles().isEmpty()) return;
    const std::string path = SaveDialog->selectedFiles().first().toStdString();
    // Read after the dialog has closed, so the file is asked to reach up to that moment and not
    // just to the click on the button.
    const std::int64_t now = recorder_.CounterNow();
    trace_->CatchUp(now);
    const std::string problem = Signals::SaveVcd(*trace_, now, path);
    // SaveVcd reports trouble as text, and an empty text raises no message.
    if (!problem.empty())
        QMessageBox::critical(this, windowTitle(), QString::fromStdString(problem));
}

void SignalWindow::DisplayTimerTimer() {
    // The board's display timer keeps the chip in step; this one only shows what it recorded.
    const std::int64_t now = recorder_.CounterNow();
    trace_->CatchUp(now);
    View->Tick(now);
}

void SignalWindow::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Draws the first frame at once instead of one interval later, and takes in what was recorded
    // while the window was hidden.
    DisplayTimerTimer();
    DisplayTimer.start();
}

void SignalWindow::hideEvent(QHideEvent* event) {
    // A hidden window needs no frames; the next showEvent starts the timer again.
    DisplayTimer.stop();
    QWidget::hideEvent(event);
}
