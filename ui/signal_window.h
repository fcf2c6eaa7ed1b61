#pragma once

// The window "Signale": the lines of the open port and the virtual board's pins as they change,
// recorded from the program's start whether the window is open or not, and saved as VCD.

#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <memory>

#include "port_recorder.h"
#include "signal_trace.h"

class QFileDialog;
class QLabel;
class QPushButton;
class SignalView;

class SignalWindow : public QWidget {
    Q_OBJECT

  public:
    explicit SignalWindow(QWidget* parent = nullptr);
    ~SignalWindow() override;

    Signals::Trace& Trace() { return *trace_; }

    QPushButton* PauseButton = nullptr;  // "Pause" while live, "Weiter" while halted
    QPushButton* SaveButton = nullptr;   // "Signale speichern …"
    QLabel* CursorLabel = nullptr;
    SignalView* View = nullptr;
    QFileDialog* SaveDialog = nullptr;
    QTimer DisplayTimer;  // the frame rate, while the window is shown

    void PauseButtonClick();
    void SaveButtonClick();
    void DisplayTimerTimer();

  protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

  private:
    std::unique_ptr<Signals::Trace> trace_;
    Signals::PortRecorder recorder_;
    PortPlatform::Installation recording_{recorder_};
};
