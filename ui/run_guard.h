#pragma once

// Holds back the user's input while an Upload or Reload runs. The run lets window messages
// through at two points, where a click or key would otherwise start a second run on the
// same lines or change the port under it. Paint and other window events still pass, and so
// does the input of a modal dialog the run shows itself.

#include <QList>
#include <QObject>
#include <QPointer>
#include <vector>

class QAction;

class RunGuard : public QObject {
  public:
    // Menu commands are disabled for the run, so that no trigger of theirs gets through
    // either; the ticks of heldTimers are dropped until the run ends.
    RunGuard(const QList<QAction*>& menuCommands, std::vector<const QObject*> heldTimers);
    ~RunGuard() override;
    RunGuard(const RunGuard&) = delete;
    RunGuard& operator=(const RunGuard&) = delete;

    static bool RunInProgress();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    struct DisabledCommand {
        QPointer<QAction> action;
        bool wasEnabled;
    };
    std::vector<DisabledCommand> disabledCommands_;
    std::vector<const QObject*> heldTimers_;
};
