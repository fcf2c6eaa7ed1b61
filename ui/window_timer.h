#pragma once

#include <QTimer>

// A timer that ticks as a window timer does: precise to the millisecond, and its timeout is
// delivered only once the event loop has nothing else waiting, so that input and a close
// request that came in during a long tick are handled before the next tick. Ticks never
// queue up: expiries while one waits for delivery are one tick.
class WindowTimer : public QTimer {
  public:
    explicit WindowTimer(int intervalMs, QObject* parent = nullptr);

  protected:
    void timerEvent(QTimerEvent* event) override;

  private:
    int deliveryTimerId_ = 0;
};
