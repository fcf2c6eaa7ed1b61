#include "run_guard.h"

#include <QAction>
#include <QApplication>
#include <QEvent>
#include <algorithm>

namespace {

int runsInProgress = 0;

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

RunGuard::RunGuard(const QList<QAction*>& menuCommands, std::vector<const QObject*> heldTimers)
    : heldTimers_(std::move(heldTimers)) {
    ++runsInProgress;
    for (QAction* command : menuCommands) {
        disabledCommands_.push_back({command, command->isEnabled()});
        command->setEnabled(false);
    }
    QCoreApplication::instance()->installEventFilter(this);
}

RunGuard::~RunGuard() {
    QCoreApplication::instance()->removeEventFilter(this);
    for (const DisabledCommand& command : disabledCommands_) {
        if (command.action) command.action->setEnabled(command.wasEnabled);
    }
    --runsInProgress;
}

bool RunGuard::RunInProgress() {
    return runsInProgress > 0;
}

bool RunGuard::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Timer) {
        return std::find(heldTimers_.begin(), heldTimers_.end(), watched) != heldTimers_.end();
    }
    // A modal dialog of the run (the open dialog, an error report) takes its input as usual;
    // Qt itself keeps that input from the window.
    if (!IsUserInput(event->type()) || QApplication::activeModalWidget() != nullptr) return false;
    // A close event that is not refused closes the window even when nobody received it.
    event->ignore();
    return true;
}
