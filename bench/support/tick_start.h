#pragma once

// The moment a timer's tick is delivered, before the window's handler runs: installed as the
// timer's event filter, a handler connected after the window's own then takes the tick's
// duration.

#include <QEvent>
#include <QObject>
#include <chrono>

class TickStart : public QObject {
  public:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::Timer) at = std::chrono::steady_clock::now();
        return false;
    }
    std::chrono::steady_clock::time_point at;
};
