/*
 * Draws a trace of level changes as rows of waves and decoded boxes, and turns the mouse into
 * scrolling, zooming and two cursors. Two values place everything: viewEnd_, the counter reading
 * at the right edge, and ticksPerPixel_; XOf and TimeAt convert between readings and pixels with
 * them. Tick updates the decoding, rebuilds the rows, moves the view while it is live and marks
 * what has changed, and paintEvent then draws just those areas. The paint methods rely on rows_
 * and drawnUntil_ as the last Tick left them.
 */
#include "signal_view.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "decimal_separator.h"

namespace {

using Signals::Signal;

constexpr int kNameWidth = 84;
constexpr int kAxisHeight = 22;
// A time label, from its line.
constexpr int kLabelWidth = 89;
constexpr int kWaveHeight = 22;
constexpr int kLaneHeight = 18;
constexpr double kStartSecondsAcross = 1.0;
constexpr double kZoomPerNotch = 1.25;
// Pixels the pointer must travel before a left press becomes a drag instead of a click that sets
// cursor 1.
constexpr int kDragThreshold = 3;

const QColor kBackground(20, 24, 28);
const QColor kGrid(50, 56, 62);
const QColor kText(210, 214, 218);
const QColor kWave(90, 220, 120);
const QColor kLaneBox(70, 110, 170);
const QColor kMarkedBox(190, 70, 60);
const QColor kCursorColors[2] = {QColor(90, 170, 255), QColor(255, 120, 90)};

// A step of the axis: 1, 2 or 5 times a power of ten seconds, at least minimum seconds.
double AxisStep(double minimum) {
    // For a minimum of 0.3 the logarithm is about -0.52, so power is 0.1; 0.1 and 0.2 are too
    // small and 0.5 is returned. The minimum must be above zero, or there is no finite logarithm.
    const double power = std::pow(10.0, std::floor(std::log10(minimum)));
    for (const double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (factor * power >= minimum) return factor * power;
    }
    // By arithmetic the factor 10 already reaches the minimum; this return covers rounding.
    return 10.0 * power;
}

QString Decimal(double value, int decimals) {
    return QString::fromStdString(UserLocale::Decimal(value, decimals));
}

}  // namespace

// The start scale puts kStartSecondsAcross on 800 pixels: with a counter of 8 MHz one pixel stands
// for 10000 ticks.
SignalView::SignalView(const Signals::Trace& trace, QWidget* parent)
    : QWidget(parent),
      trace_(trace),
      decoding_(trace),
      ticksPerPixel_(kStartSecondsAcross * static_cast<double>(trace.CounterFrequency()) / 800.0) {
    setObjectName(QStringLiteral("SignalView"));
    // Qt no longer clears the background before painting, so PaintArea has to fill each area it is
    // given.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(400, 200);
    // Move events arrive only while a button is held, which is all that dragging needs.
    setMouseTracking(false);
}

// Stacks the rows downwards from the axis in the order of the signal numbers, leaving out signals
// that have not started. A first signal with a byte lane gets its wave at 22 and the lane at 44,
// and the next row begins at 62. The instruction lane needs both Txd and Dtr started.
std::vector<SignalView::Row> SignalView::RowsOfTrace() const {
    std::vector<Row> rows;
    int top = kAxisHeight;
    const auto add = [&](RowKind kind, Signal signal, const QString& name) {
        const int height = kind == RowKind::Wave ? kWaveHeight : kLaneHeight;
        rows.push_back({kind, signal, name, top, height});
        top += height;
    };
    for (int index = 0; index < Signals::kSignalCount; ++index) {
        const auto signal = static_cast<Signal>(index);
        if (!trace_.Started(signal)) continue;
        const QString name = QString::fromLatin1(
            Signals::Name(signal).data(), static_cast<qsizetype>(Signals::Name(signal).size()));
        add(RowKind::Wave, signal, name);
        if (signal == Signal::Txd && trace_.Started(Signal::Dtr))
            add(RowKind::Instructions, signal, QStringLiteral("Befehle"));
        if (std::find(Signals::kByteLines.begin(), Signals::kByteLines.end(), signal) !=
            Signals::kByteLines.end())
            add(RowKind::Bytes, signal, name + QStringLiteral(" Bytes"));
    }
    return rows;
}

// The reading viewEnd_ falls on width(), one pixel past the last visible column. With a width of
// 800, 10 ticks per pixel and viewEnd_ at 5000, the reading 4000 lies at 800 - 100 = 700.
int SignalView::XOf(double at) const {
    return width() + static_cast<int>(std::lround((at - viewEnd_) / ticksPerPixel_));
}

// The inverse of XOf, apart from the rounding to whole pixels there.
double SignalView::TimeAt(int x) const {
    return viewEnd_ - static_cast<double>(width() - x) * ticksPerPixel_;
}

int SignalView::RowTop(Signal signal, bool lane) const {
    for (const Row& row : rows_) {
        // The instruction row carries the signal Txd too and is not of kind Bytes, so without its
        // exclusion it could pass for the wave row.
        if (row.signal == signal && (row.kind == RowKind::Bytes) == lane &&
            row.kind != RowKind::Instructions)
            return row.top;
    }
    return -1;
}

int SignalView::InstructionLaneTop() const {
    for (const Row& row : rows_) {
        if (row.kind == RowKind::Instructions) return row.top;
    }
    return -1;
}

void SignalView::Tick(std::int64_t now) {
    const std::optional<std::int64_t> changedFrom = decoding_.Update(now);
    std::vector<Row> rows = RowsOfTrace();
    // Kind and signal are enough to compare, since names, heights and positions all follow from
    // them and from the order.
    const bool rowsChanged =
        rows.size() != rows_.size() ||
        !std::equal(rows.begin(), rows.end(), rows_.begin(), [](const Row& a, const Row& b) {
            return a.kind == b.kind && a.signal == b.signal;
        });
    if (rowsChanged) {
        rows_ = std::move(rows);
        // The minimum height is raised when the last row would end below the widget, so that a
        // surrounding scroll area can reach it.
        if (rows_.empty() || rows_.back().top + rows_.back().height > height())
            setMinimumHeight(rows_.empty() ? 200 : rows_.back().top + rows_.back().height);
    }
    const QRect picture(kNameWidth, 0, width() - kNameWidth, height());
    // Kept before drawnUntil_ moves on, because the repaint at the end starts from here.
    const double before = drawnUntil_;
    if (live_) {
        drawnUntil_ = static_cast<double>(now);
        // Only whole pixels are scrolled, and the rest waits for a later tick: at 100 ticks per
        // pixel, a present 350 ticks ahead shifts the picture by 3 pixels and viewEnd_ by 300,
        // leaving 50.
        const double shift = std::floor((static_cast<double>(now) - viewEnd_) / ticksPerPixel_);
        // A viewEnd_ of 0 means that the view has not been placed yet; it then jumps straight to
        // the present.
        if (shift > 0 || viewEnd_ == 0) {
            viewEnd_ = viewEnd_ == 0 ? static_cast<double>(now) : viewEnd_ + shift * ticksPerPixel_;
            // Moving the old picture pays only while part of it stays visible and its rows are
            // where they were; otherwise everything is drawn again.
            if (!rowsChanged && shift < picture.width()) {
                scroll(-static_cast<int>(shift), 0, picture);
                // A label moved out at the left would leave its tail there.
                update(QRect(kNameWidth, 0, kLabelWidth, kAxisHeight));
            } else {
                update();
            }
        }
    }
    if (rowsChanged) {
        update();
        return;
    }
    // What is new: the levels since the last tick, and the changes and decodings from their
    // earliest moment.
    double from = before;
    if (changedFrom) from = std::min(from, static_cast<double>(*changedFrom));
    if (live_ || changedFrom) {
        // XOf already works with the moved viewEnd_, so the strip starts where the end of the old
        // picture has been scrolled to, and it never reaches into the names.
        const int x = std::max(kNameWidth, XOf(from) - 2);
        if (x < width()) update(QRect(x, 0, width() - x, height()));
    }
}

// Going live again brings the right edge up to the present of the last tick, and the next Tick
// carries on from there. A call that changes nothing returns early, so LiveChanged is emitted for
// real changes only, and callers that moved the view must call update themselves.
void SignalView::SetLive(bool live) {
    if (live == live_) return;
    live_ = live;
    if (live_) viewEnd_ = std::max(viewEnd_, drawnUntil_);
    update();
    emit LiveChanged(live_);
}

void SignalView::ShowSpan(double from, double to) {
    SetLive(false);
    // The span is spread over the columns right of the names: 8000 ticks on a width of 884 give
    // 8000 / 800 = 10 ticks per pixel. The lower bound keeps the scale above zero for an empty or
    // reversed span.
    ticksPerPixel_ = std::max(1e-3, (to - from) / std::max(1, width() - kNameWidth));
    viewEnd_ = to;
    update();
}

// Each part of the region on its own: the labels at the left and the strip at the right of a
// live frame would otherwise make one rectangle of the whole picture.
void SignalView::paintEvent(QPaintEvent* event) {
    QPainter painter(this);
    painter.setFont(font());
    for (const QRect& area : event->region()) PaintArea(painter, area);
}

void SignalView::PaintArea(QPainter& painter, const QRect& area) const {
    painter.setClipRect(area);
    painter.fillRect(area, kBackground);
    // The names, fixed at the left.
    if (area.left() < kNameWidth) {
        painter.setPen(kText);
        for (const Row& row : rows_) {
            painter.drawText(QRect(4, row.top, kNameWidth - 8, row.height),
                             Qt::AlignVCenter | Qt::AlignLeft, row.name);
        }
        painter.setPen(kGrid);
        painter.drawLine(kNameWidth - 1, 0, kNameWidth - 1, height());
    }
    const int left = std::max(area.left(), kNameWidth);
    if (left > area.right()) return;
    // The narrower clip keeps waves, boxes and cursors from running into the column of names.
    painter.setClipRect(QRect(left, area.top(), area.right() - left + 1, area.height()));
    PaintAxis(painter, left, area.right());
    if (area.bottom() < kAxisHeight) return;  // the rows begin below the axis
    // One pixel more on either side, so that lines and boxes crossing the edge of the area join up
    // with what is already drawn beside it.
    const double from = TimeAt(left - 1);
    const double to = TimeAt(area.right() + 1);
    PaintWaves(painter, from, to);
    PaintLanes(painter, from, to);
    for (int number = 0; number < 2; ++number) {
        if (!cursors_[number]) continue;
        painter.setPen(kCursorColors[number]);
        const int x = XOf(*cursors_[number]);
        painter.drawLine(x, kAxisHeight, x, height());
    }
}

void SignalView::PaintAxis(QPainter& painter, int left, int right) const {
    const double frequency = static_cast<double>(trace_.CounterFrequency());
    // Lines stand at least 90 pixels apart, just over kLabelWidth, so labels do not overlap. At 8
    // MHz and 10000 ticks per pixel the minimum is 0.1125 s and the step becomes 0.2 s.
    const double step = AxisStep(90.0 * ticksPerPixel_ / frequency);
    // As many decimals as the step needs: 0.2 gives 1, 0.05 gives 2, and steps of a second or more
    // give 0.
    const int decimals = std::max(0, static_cast<int>(-std::floor(std::log10(step))));
    // Labels reach right of their line: start one step early, so that the part of a label in
    // this strip is drawn too.
    const double origin = static_cast<double>(trace_.Origin());
    const double first = std::floor(((TimeAt(left) - origin) / frequency) / step) - 1;
    for (double n = first;; ++n) {
        // Computed from n each time instead of adding up steps, so that rounding errors do not
        // pile up along the axis.
        const double at = origin + n * step * frequency;
        const int x = XOf(at);
        if (x > right) break;
        painter.setPen(kGrid);
        painter.drawLine(x, kAxisHeight - 6, x, height());
        // Cut by the names, a label's tail would read as a time of its own.
        if (x < kNameWidth) continue;
        painter.setPen(kText);
        painter.drawText(QRect(x + 3, 2, kLabelWidth - 3, kAxisHeight - 4),
                         Qt::AlignLeft | Qt::AlignVCenter,
                         Decimal(n * step, decimals) + QStringLiteral(" s"));
    }
}

// Walks once through the changes with one pen per signal, which remembers the level and the column
// reached so far. An edge adds a horizontal line up to its column and a vertical stroke there. The
// walk stops at the first change after the span, so it depends on the trace being in order of
// time.
void SignalView::PaintWaves(QPainter& painter, double from, double to) const {
    const auto fromTick = static_cast<std::int64_t>(std::floor(from));
    // Beyond drawnUntil_ no level has been taken in yet, so the lines end there even if the area
    // reaches further.
    const double end = std::min(to, drawnUntil_);
    struct Pen {
        const Row* row = nullptr;
        bool level = false;
        int x = 0;
        int lastEdgeX = -1;
    };
    Pen pens[Signals::kSignalCount];
    const int startX = XOf(from);
    for (const Row& row : rows_) {
        if (row.kind != RowKind::Wave) continue;
        Pen& pen = pens[Signals::Index(row.signal)];
        pen.row = &row;
        // The level at the left edge comes from the decoding, because the change that set it may
        // lie far before the area.
        pen.level = decoding_.LevelAt(row.signal, fromTick);
        pen.x = startX;
    }
    std::vector<QLine> lines;
    const auto yOf = [](const Row& row, bool level) {
        // High runs 4 pixels below the top of the row and low 5 above its end: a row at 22 with
        // height 22 has them at 26 and 39.
        return level ? row.top + 4 : row.top + row.height - 5;
    };
    for (std::size_t i = decoding_.IndexAfter(fromTick); i < trace_.Size(); ++i) {
        const Signals::Change& change = trace_[i];
        if (static_cast<double>(change.at) > to) break;
        Pen& pen = pens[Signals::Index(change.signal)];
        // Signals without a wave row have no pen row and are passed over, as are changes that
        // repeat the current level.
        if (pen.row == nullptr || change.level == pen.level) continue;
        const int x = XOf(static_cast<double>(change.at));
        if (x != pen.x)
            lines.emplace_back(pen.x, yOf(*pen.row, pen.level), x, yOf(*pen.row, pen.level));
        // Many edges in one column are one stroke.
        if (x != pen.lastEdgeX) lines.emplace_back(x, yOf(*pen.row, false), x, yOf(*pen.row, true));
        pen.lastEdgeX = x;
        pen.x = x;
        pen.level = change.level;
    }
    const int endX = XOf(end);
    for (const Pen& pen : pens) {
        // Carries each wave on from its last edge; a signal without an edge in the span becomes
        // one flat line.
        if (pen.row != nullptr && endX > pen.x)
            lines.emplace_back(pen.x, yOf(*pen.row, pen.level), endX, yOf(*pen.row, pen.level));
    }
    painter.setPen(kWave);
    painter.drawLines(lines.data(), static_cast<int>(lines.size()));
}

void SignalView::PaintBox(QPainter& painter, const Row& row, std::int64_t start, std::int64_t end,
                          const QString& text, bool marked) const {
    // A box is at least one pixel wide, so that even the shortest item stays visible. Start and
    // end at columns 100 and 150 fill 100 to 148, which leaves 149 free before a neighbour at 150.
    const int x0 = XOf(static_cast<double>(start));
    // A pixel apart from the next box.
    const int x1 = std::max(x0 + 1, XOf(static_cast<double>(end)) - 1);
    const QRect box(x0, row.top + 2, x1 - x0, row.height - 4);
    painter.fillRect(box, marked ? kMarkedBox : kLaneBox);
    // Too narrow for readable text; the coloured box alone has to do.
    if (box.width() < 12) return;
    painter.setPen(kText);
    const QString shown = painter.fontMetrics().elidedText(text, Qt::ElideRight, box.width() - 4);
    painter.drawText(box.adjusted(2, 0, -2, 0), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

// Both searches skip the items that end before the span, so one that began earlier but reaches
// into it is still drawn. This needs the lists sorted by end, and the loops stop at the first
// start after the span, which needs them sorted by start as well.
void SignalView::PaintLanes(QPainter& painter, double from, double to) const {
    for (const Row& row : rows_) {
        if (row.kind == RowKind::Instructions) {
            const auto& instructions = decoding_.Instructions();
            auto it = std::lower_bound(instructions.begin(), instructions.end(), from,
                                       [](const Signals::IspInstructionSeen& seen, double at) {
                                           return static_cast<double>(seen.end) < at;
                                       });
            for (; it != instructions.end() && static_cast<double>(it->start) <= to; ++it) {
                PaintBox(painter, row, it->start, it->end,
                         QString::fromStdString(Signals::IspMeaning(it->bytes)), false);
            }
        } else if (row.kind == RowKind::Bytes) {
            const auto& bytes = decoding_.Bytes(row.signal);
            auto it = std::lower_bound(bytes.begin(), bytes.end(), from,
                                       [](const Signals::UartByte& byte, double at) {
                                           return static_cast<double>(byte.end) < at;
                                       });
            for (; it != bytes.end() && static_cast<double>(it->start) <= to; ++it) {
                PaintBox(painter, row, it->start, it->end,
                         QString::fromStdString(Signals::UartByteText(*it)), it->framingError);
            }
        }
    }
}

void SignalView::wheelEvent(QWheelEvent* event) {
    const int x = static_cast<int>(event->position().x());
    if (x < kNameWidth || event->angleDelta().y() == 0) return;
    // The moment under the pointer is read with the old scale; viewEnd_ is later solved from it
    // with the new one, so that this moment stays under the pointer.
    const double under = TimeAt(x);
    const double frequency = static_cast<double>(trace_.CounterFrequency());
    // Qt reports 120 for a usual wheel notch. One notch up multiplies the scale by 1 / 1.25 = 0.8
    // and so zooms in; one notch down multiplies it by 1.25.
    const double factor = std::pow(kZoomPerNotch, -event->angleDelta().y() / 120.0);
    // From a tenth of a microsecond a pixel to two minutes across the view.
    ticksPerPixel_ = std::clamp(ticksPerPixel_ * factor, frequency / 1e7,
                                120.0 * frequency / std::max(1, width() - kNameWidth));
    viewEnd_ = under + static_cast<double>(width() - x) * ticksPerPixel_;
    SetLive(false);
    update();
    event->accept();
}

void SignalView::mousePressEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    pressX_ = x;
    lastDragX_ = x;
    dragging_ = false;
    // The right button sets its cursor at once, while the left one waits for the release, since
    // its press may still become a drag.
    if (event->button() == Qt::RightButton && x >= kNameWidth) SetCursor(1, TimeAt(x));
}

void SignalView::mouseMoveEvent(QMouseEvent* event) {
    if (!(event->buttons() & Qt::LeftButton)) return;
    const int x = static_cast<int>(event->position().x());
    // Once dragging has begun the threshold no longer counts, so the pointer may come back to
    // where it was pressed.
    if (!dragging_ && std::abs(x - pressX_) < kDragThreshold) return;
    dragging_ = true;
    SetLive(false);
    // Dragging to the right brings earlier moments into view: 10 pixels at 100 ticks per pixel
    // take 1000 off viewEnd_. The first step counts from the press, so the pixels spent on the
    // threshold are not lost.
    viewEnd_ -= static_cast<double>(x - lastDragX_) * ticksPerPixel_;
    lastDragX_ = x;
    update();
}

void SignalView::mouseReleaseEvent(QMouseEvent* event) {
    const int x = static_cast<int>(event->position().x());
    if (event->button() == Qt::LeftButton && !dragging_ && x >= kNameWidth) SetCursor(0, TimeAt(x));
    dragging_ = false;
}

void SignalView::SetCursor(int number, double at) {
    const std::optional<double> old = cursors_[number];
    // Rounded to a whole tick, because Cursor and LevelAt work with integer readings.
    cursors_[number] = std::round(at);
    // The old line is wiped by repainting a strip of three pixels around it; the new line gets the
    // same.
    if (old) update(QRect(XOf(*old) - 1, 0, 3, height()));
    update(QRect(XOf(at) - 1, 0, 3, height()));
    emit CursorsChanged();
}

std::optional<std::int64_t> SignalView::Cursor(int number) const {
    if (!cursors_[number]) return std::nullopt;
    return static_cast<std::int64_t>(*cursors_[number]);
}

QString SignalView::TimeText(double at) const {
    // Counted from the trace's origin, as the axis labels are, so the two can be compared.
    return Decimal((at - static_cast<double>(trace_.Origin())) /
                       static_cast<double>(trace_.CounterFrequency()),
                   6) +
           QStringLiteral(" s");
}

// The sign is dropped, so the order of the cursors does not matter. At 1 MHz, 1500 ticks are
// 0.0015 s and appear in milliseconds with three decimals, as 1.5 ms padded with zeros.
QString SignalView::DurationText(double ticks) const {
    const double seconds = std::abs(ticks) / static_cast<double>(trace_.CounterFrequency());
    if (seconds < 1e-3) return Decimal(seconds * 1e6, 1) + QString::fromUtf8(" µs");
    if (seconds < 1.0) return Decimal(seconds * 1e3, 3) + QStringLiteral(" ms");
    return Decimal(seconds, 3) + QStringLiteral(" s");
}

// Gives one line per cursor set, with its time and the level of each wave row, and a last line
// with the distance once both are set. Without cursors the text is empty.
QString SignalView::CursorText() const {
    QStringList parts;
    for (int number = 0; number < 2; ++number) {
        if (!cursors_[number]) continue;
        QStringList levels;
        for (const Row& row : rows_) {
            if (row.kind != RowKind::Wave) continue;
            const bool level =
                decoding_.LevelAt(row.signal, static_cast<std::int64_t>(*cursors_[number]));
            levels.append(row.name + QLatin1Char('=') +
                          (level ? QLatin1Char('1') : QLatin1Char('0')));
        }
        parts.append(QStringLiteral("Cursor %1: %2  %3")
                         .arg(number + 1)
                         .arg(TimeText(*cursors_[number]), levels.join(QLatin1Char(' '))));
    }
    if (cursors_[0] && cursors_[1])
        parts.append(QStringLiteral("Abstand: ") + DurationText(*cursors_[1] - *cursors_[0]));
    return parts.join(QStringLiteral("\n"));
}
