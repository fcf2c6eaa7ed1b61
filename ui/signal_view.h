#pragma once

// The recorded signals drawn as traces under a time axis, with the decoded instructions and
// bytes in lanes under their lines. Live, it follows the present; the wheel zooms around the
// pointer, a drag scrolls, a left click sets cursor 1 and a right click cursor 2. Each frame
// repaints only what is new: the shifted picture is moved, not drawn again.

#include <QString>
#include <QWidget>
#include <cstdint>
#include <optional>
#include <vector>

#include "signal_trace.h"
#include "trace_decoding.h"

class SignalView : public QWidget {
    Q_OBJECT

  public:
    explicit SignalView(const Signals::Trace& trace, QWidget* parent = nullptr);

    // Takes in what the trace recorded and, while live, moves the picture up to now.
    void Tick(std::int64_t now);
    void SetLive(bool live);
    // Halts the view on the span between two counter readings.
    void ShowSpan(double from, double to);
    bool Live() const { return live_; }
    // Time and levels under each cursor set, and their distance.
    QString CursorText() const;
    std::optional<std::int64_t> Cursor(int number) const;

    // The counter reading at the right edge, and counter ticks per pixel.
    double ViewEnd() const { return viewEnd_; }
    double TicksPerPixel() const { return ticksPerPixel_; }
    // Where a moment lies, and the moment at a point, in the view's own coordinates.
    int XOf(double at) const;
    double TimeAt(int x) const;
    // The top of the row showing the signal's trace or, with lane, its decoded lane; -1
    // for none.
    int RowTop(Signals::Signal signal, bool lane = false) const;
    int InstructionLaneTop() const;
    const Signals::TraceDecoding& Decoding() const { return decoding_; }

  signals:
    void LiveChanged(bool live);
    void CursorsChanged();

  protected:
    void paintEvent(QPaintEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

  private:
    enum class RowKind { Wave, Instructions, Bytes };
    struct Row {
        RowKind kind;
        Signals::Signal signal;
        QString name;
        int top;
        int height;
    };
    std::vector<Row> RowsOfTrace() const;
    void PaintArea(QPainter& painter, const QRect& area) const;
    void PaintAxis(QPainter& painter, int left, int right) const;
    void PaintWaves(QPainter& painter, double from, double to) const;
    void PaintLanes(QPainter& painter, double from, double to) const;
    void PaintBox(QPainter& painter, const Row& row, std::int64_t start, std::int64_t end,
                  const QString& text, bool marked) const;
    QString TimeText(double at) const;
    QString DurationText(double ticks) const;
    void SetCursor(int number, double at);

    const Signals::Trace& trace_;
    Signals::TraceDecoding decoding_;
    std::vector<Row> rows_;
    bool live_ = true;
    double viewEnd_ = 0;
    double ticksPerPixel_;
    double drawnUntil_ = 0;  // the levels are drawn up to the last tick's present
    std::optional<double> cursors_[2];
    int pressX_ = 0;
    int lastDragX_ = 0;
    bool dragging_ = false;
};
