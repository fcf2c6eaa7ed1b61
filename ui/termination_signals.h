#pragma once

// SIGTERM, SIGHUP and SIGINT (a logout, a shutdown, `kill`, Ctrl+C in the terminal that
// started it) end the window as its close button does: a pass under way stops between two
// bytes with the lines at rest, and the window then closes; outside a pass the window closes
// at once. Whatever dialog is open, or opens meanwhile, is closed first, so that the window
// is gone within a second. Either way the settings file is written, and the port and its lock
// go with the process's normal end. A signal that was ignored when the window was made (SIGHUP
// under nohup, SIGINT in a background job) stays ignored.
// Windows has none of these signals: a logout or `taskkill` closes the window through its
// close event, so there the object holds nothing.

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <csignal>

class QSocketNotifier;
class QWidget;

class TerminationSignals : public QObject {
  public:
    explicit TerminationSignals(QWidget* window);
    ~TerminationSignals() override;
    TerminationSignals(const TerminationSignals&) = delete;
    TerminationSignals& operator=(const TerminationSignals&) = delete;

#ifndef _WIN32
  private:
    static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGINT};

    void Arrived();
    // One step towards the end: the dialog in front closed, or else the window.
    void CloseOneStep();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer closing_;
    QPointer<QWidget> front_;  // the modal dialog in front at the last step
    struct sigaction previous_[std::size(kSignals)]{};
    bool taken_[std::size(kSignals)] = {};
#endif
};
