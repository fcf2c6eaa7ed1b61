#pragma once

// Holds back the user's input while an Upload or Reload runs. The run lets window messages
// through at a few points, where a click or key would otherwise start a second run on the
// same lines or change the port under it. Paint and other window events still pass, and so
// does the input of a modal dialog the run shows itself.
//
// Two inputs are taken instead of dropped: Escape, and a close of the window, ask the run to
// stop; after a close the window closes once the run has ended.

#include <QList>
#include <QObject>
#include <QPointer>
#include <vector>

class QAction;
class QWidget;

class RunGuard : public QObject {
  public:
    // Menu commands are disabled for the run, so that no trigger of theirs gets through
    // either; the ticks of heldTimers are dropped until the run ends.
    RunGuard(QWidget* window, const QList<QAction*>& menuCommands,
             std::vector<const QObject*> heldTimers);
    ~RunGuard() override;
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    static bool RunInProgress();

    enum class AfterStop { KeepWindow, CloseWindow };
    // Asks the run under way to stop at its next check; outside a run it does nothing. It
    // only sets flags, so that a signal handler may call it.
    static void RequestStop(AfterStop after);
    static bool StopRequested();
    // Whether the window is to close once the run has ended.
    static bool CloseRequested();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct DisabledCommand {
        QPointer<QAction> action;
        bool wasEnabled;
    };
    QWidget* window_;
    std::vector<DisabledCommand> disabledCommands_;
    std::vector<const QObject*> heldTimers_;
};
