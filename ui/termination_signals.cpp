#include "termination_signals.h"

#ifdef _WIN32

TerminationSignals::TerminationSignals(QWidget*) {}
TerminationSignals::~TerminationSignals() = default;

#else

#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QFileDialog>
#include <QSocketNotifier>
#include <QWidget>

#include "run_guard.h"

namespace {

// The handler may do almost nothing: it asks a run to stop and wakes the event loop through
// a pipe, whose other end the loop watches.
int wakeRead = -1;
int wakeWrite = -1;

extern "C" void NoteTermination(int) {
    RunGuard::RequestStop(RunGuard::AfterStop::CloseWindow);
    const char byte = 1;
    [[maybe_unused]] const ssize_t ignored = write(wakeWrite, &byte, 1);
}

}  // namespace

TerminationSignals::TerminationSignals(QWidget* window) : window_(window) {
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
    sigaction(SIGTERM, &action, &previousTerminate_);
    sigaction(SIGHUP, &action, &previousHangup_);
}

TerminationSignals::~TerminationSignals() {
    if (notifier_ == nullptr) return;
    sigaction(SIGTERM, &previousTerminate_, nullptr);
    sigaction(SIGHUP, &previousHangup_, nullptr);
    close(wakeRead);
    close(wakeWrite);
    wakeRead = wakeWrite = -1;
}

void TerminationSignals::Arrived() {
    char bytes[16];
    while (read(wakeRead, bytes, sizeof bytes) > 0) {
    }
    if (!RunGuard::RunInProgress()) {
        window_->close();
        return;
    }
    // The run has been asked to stop and closes the window at its end. The open dialog it may
    // wait on is cancelled, so that it gets there; the message that says what the chip holds
    // is shown.
    if (auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget()))
        dialog->reject();
}

#endif
