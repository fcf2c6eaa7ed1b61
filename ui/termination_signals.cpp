#include "termination_signals.h"

#ifdef _WIN32

TerminationSignals::TerminationSignals(QWidget*) {}
TerminationSignals::~TerminationSignals() = default;

#else

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QDialog>
#include <QSocketNotifier>
#include <QWidget>

#include "run_guard.h"

namespace {

// The handler may do almost nothing: it asks a run to stop and wakes the event loop through
// a pipe, whose other end the loop watches.
int wakeRead = -1;
int wakeWrite = -1;

// A dialog that opens after the signal (what the chip holds after a stopped pass) stays at
// most two steps.
constexpr int kClosingStepMillis = 100;

extern "C" void NoteTermination(int) {
    RunGuard::RequestStop(RunGuard::AfterStop::CloseWindow);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : window_(window) {
    closing_.setInterval(kClosingStepMillis);
    connect(&closing_, &QTimer::timeout, this, &TerminationSignals::CloseOneStep);
    int ends[2];
    if (pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
    wakeRead = ends[0];
    wakeWrite = ends[1];
    notifier_ = new QSocketNotifier(wakeRead, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, &TerminationSignals::Arrived);
    struct sigaction action {};
    action.sa_handler = NoteTermination;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (std::size_t index = 0; index < std::size(kSignals); ++index) {
        sigaction(kSignals[index], nullptr, &previous_[index]);
        const bool ignored =
            (previous_[index].sa_flags & SA_SIGINFO) == 0 && previous_[index].sa_handler == SIG_IGN;
        if (ignored) continue;
        sigaction(kSignals[index], &action, nullptr);
        taken_[index] = true;
    }
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    for (std::size_t index = 0; index < std::size(kSignals); ++index) {
        if (taken_[index]) sigaction(kSignals[index], &previous_[index], nullptr);
    }
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

void TerminationSignals::Arrived() {
    char bytes[16];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
    // A run's own dialog (what the chip holds after the stop) may have opened before the
    // loop saw the signal: it gets its step.
    front_ = RunGuard::RunInProgress() ? nullptr : QApplication::activeModalWidget();
    CloseOneStep();
    if (window_->isVisible()) closing_.start();
}

// A modal dialog runs a loop of its own, in which the window's close would wait: the one open
// when the signal came is closed at once, as if cancelled, and one that opens later when it is
// still there a step after. A run under way has been asked to stop and closes the window at
// its end.
void TerminationSignals::CloseOneStep() {
    if (QWidget* modal = QApplication::activeModalWidget()) {
        if (modal != front_) {
            front_ = modal;
        } else if (auto* dialog = qobject_cast<QDialog*>(modal)) {
            dialog->reject();
        } else {
            modal->close();
        }
        return;
    }
    if (!RunGuard::RunInProgress()) window_->close();
    if (!window_->isVisible()) closing_.stop();
}

#endif
