#include "window_timer.h"

#include <QTimerEvent>

WindowTimer::WindowTimer(int intervalMs, QObject* parent) : QTimer(parent) {
    setTimerType(Qt::PreciseTimer);
    setInterval(intervalMs);
}

void WindowTimer::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timerId()) {
        // A zero timer runs once the loop is idle: what waits is handled first.
        if (deliveryTimerId_ == 0) deliveryTimerId_ = QObject::startTimer(0, Qt::PreciseTimer);
        return;
    }
    if (deliveryTimerId_ != 0 && event->timerId() == deliveryTimerId_) {
        QObject::killTimer(deliveryTimerId_);
        deliveryTimerId_ = 0;
        // Stopped meanwhile (a tab change): the tick is not delivered.
        if (!isActive()) return;
        // The next tick comes a full interval after this one starts, however late it was.
        start();
        QTimerEvent expiry(timerId());
        QTimer::timerEvent(&expiry);
        return;
    }
    QTimer::timerEvent(event);
}
