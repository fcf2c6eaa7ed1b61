/*
 * Holds back input with an event filter on the application object for as long as a guard lives.
 * The constructor clears the stop flags, counts the run and disables the commands; the destructor
 * takes back the filter, the commands and the count but leaves the flags, so that CloseRequested
 * can still be asked after the run. A request merely sets flags, and the run has to poll
 * StopRequested itself.
 */
#include "run_guard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <algorithm>
#include <csignal>

namespace {

volatile std::sig_atomic_t runsInProgress = 0;
volatile std::sig_atomic_t stopRequested = 0;
volatile std::sig_atomic_t closeRequested = 0;

bool IsUserInput(QEvent::Type type) {
    switch (type) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseMove:
        case QEvent::Wheel:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::ShortcutOverride:
        case QEvent::Shortcut:
        case QEvent::InputMethod:
        case QEvent::ContextMenu:
        case QEvent::Close:
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TabletPress:
        case QEvent::TabletRelease:
        case QEvent::TabletMove:
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            return true;
        default:
            return false;
    }
}

}  // namespace

RunGuard::RunGuard(QWidget* window, const QList<QAction*>& menuCommands,
                   std::vector<const QObject*> heldTimers)
    : window_(window), heldTimers_(std::move(heldTimers)) {
    // Cleared before the run is counted: RequestStop does nothing while the count is zero, so a
    // request taken once this run counts is not wiped here.
    stopRequested = 0;
    closeRequested = 0;
    runsInProgress = runsInProgress + 1;
    for (QAction* command : menuCommands) {
        // The earlier state is kept so that a command disabled before the run stays disabled after
        // it.
        disabledCommands_.push_back({command, command->isEnabled()});
        command->setEnabled(false);
    }
    QCoreApplication::instance()->installEventFilter(this);
}

RunGuard::~RunGuard() {
    QCoreApplication::instance()->removeEventFilter(this);
    for (const DisabledCommand& command : disabledCommands_) {
        // The pointer is null if the action was deleted during the run.
        if (command.action) command.action->setEnabled(command.wasEnabled);
    }
    runsInProgress = runsInProgress - 1;
}

bool RunGuard::RunInProgress() {
    return runsInProgress > 0;
}

void RunGuard::RequestStop(AfterStop after) {
    if (runsInProgress == 0) return;
    // Set before the stop flag, so that code seeing the stop also sees the wish to close.
    if (after == AfterStop::CloseWindow) closeRequested = 1;
    stopRequested = 1;
}

bool RunGuard::StopRequested() {
    return stopRequested != 0;
}

bool RunGuard::CloseRequested() {
    return closeRequested != 0;
}

bool RunGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Timer) {
        // True drops the tick; the timer itself runs on and is heard again after the run.
        return std::find(heldTimers_.begin(), heldTimers_.end(), watched) != heldTimers_.end();
    }
    // A modal dialog of the run (the open dialog, an error report) takes its input as usual;
    // Qt itself keeps that input from the window.
    if (!IsUserInput(event->type()) || QApplication::activeModalWidget() != nullptr) return false;
    // The close button's event reaches the window's native window first.
    if (event->type() == QEvent::Close &&
        (watched == window_ || watched == window_->windowHandle())) {
        RequestStop(AfterStop::CloseWindow);
    } else if (event->type() == QEvent::KeyPress &&
               static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        RequestStop(AfterStop::KeepWindow);
    }
    // A close event that is not refused closes the window even when nobody received it.
    event->ignore();
    return true;
}
