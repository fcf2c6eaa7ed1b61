#pragma once

// SIGTERM and SIGHUP (a logout, a shutdown, `kill`) end the window as its close button does:
// a pass under way stops between two bytes with the lines at rest, says what the chip holds,
// and the window then closes; outside a pass the window closes at once. Either way the
// settings file is written, and the port and its lock go with the process's normal end.
// Windows sends a program neither signal; there the object holds nothing.

#include <QObject>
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
    void Arrived();

    QWidget* window_;
    QSocketNotifier* notifier_ = nullptr;
    struct sigaction previousTerminate_ {};
    struct sigaction previousHangup_ {};
#endif
};
