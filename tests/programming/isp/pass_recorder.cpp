/*
 * Turns what a simulated write pass does into one ordered list of events and compares it with an
 * expected list. Line changes arrive through the board's observer, progress and results through
 * the view overrides; both end in Record, which first places the purges and priority requests that
 * the board only counts. CompareSteps checks kind, line, value and order. CompareWaits then checks
 * the time between events and pairs them by position, so it needs lists that CompareSteps has
 * found equal.
 */
#include "pass_recorder.h"

#include <algorithm>
#include <sstream>

#include "serial_line.h"
#include "status_texts.h"

namespace {

const char* LineName(PortPlatform::Line line) {
    switch (line) {
        case PortPlatform::Line::Dtr:
            return "DTR";
        case PortPlatform::Line::Rts:
            return "RTS";
        case PortPlatform::Line::TxdBreak:
            return "TXD";
    }
    return "?";
}

// True for the kinds that go through Record and so hold a counter. CompareWaits dereferences the
// counter on the strength of this, so a new kind without one must be excluded here.
bool Timed(const PassEvent& event) {
    return event.kind != PassEvent::Kind::Purge && event.kind != PassEvent::Kind::PriorityHigh &&
           event.kind != PassEvent::Kind::PriorityNormal && event.kind != PassEvent::Kind::Wait;
}

std::vector<PassEvent> WithoutWaits(const std::vector<PassEvent>& events) {
    std::vector<PassEvent> steps;
    std::copy_if(events.begin(), events.end(), std::back_inserter(steps),
                 [](const PassEvent& e) { return e.kind != PassEvent::Kind::Wait; });
    return steps;
}

}  // namespace

// Counter and waitMillis stay out, because times are left to CompareWaits. Line and value are
// compared whatever the kind, which works because the event builders leave unused fields at their
// defaults.
bool PassEvent::SameStep(const PassEvent& other) const {
    return kind == other.kind && line == other.line && value == other.value;
}

std::string PassEvent::Describe() const {
    std::ostringstream out;
    switch (kind) {
        case Kind::Line:
            out << LineName(line) << (value ? " on" : " off");
            break;
        case Kind::Wait:
            out << "wait " << waitMillis;
            break;
        case Kind::Purge:
            out << "purge";
            break;
        case Kind::PriorityHigh:
            out << "priority high";
            break;
        case Kind::PriorityNormal:
            out << "priority normal";
            break;
        case Kind::Maximum:
            out << "progress maximum " << value;
            break;
        case Kind::Position:
            out << "progress position " << value;
            break;
        case Kind::Result:
            out << "result \"" << StatusText(static_cast<WriteOutcome>(value)) << "\"";
            break;
        case Kind::Messages:
            out << "messages let through";
            break;
    }
    return out.str();
}

PassEvent LineEvent(PortPlatform::Line line, int on) {
    PassEvent event;
    event.kind = PassEvent::Kind::Line;
    event.line = line;
    event.value = on;
    return event;
}

PassEvent WaitEvent(double millis) {
    PassEvent event;
    event.kind = PassEvent::Kind::Wait;
    event.waitMillis = millis;
    return event;
}

PassEvent SimpleEvent(PassEvent::Kind kind, int value) {
    PassEvent event;
    event.kind = kind;
    event.value = value;
    return event;
}

PassEvent ResultEvent(WriteOutcome outcome) {
    return SimpleEvent(PassEvent::Kind::Result, static_cast<int>(outcome));
}

PassRecorder::PassRecorder(ChipModel& chip) : chip_(chip) {
    // Purges and requests made before the recorder existed count as seen, so they do not turn up
    // as events.
    purgesSeen_ = SimBoard::PurgeCount();
    priorityRequestsSeen_ = SimBoard::PriorityRequests().size();
    SimBoard::SetLineObserver([this](const SimBoard::LineChange& change) {
        // Recorded before the chip observes it, and with the counter of the change itself, so
        // whatever the chip sets off lands later in the list.
        PassEvent event = LineEvent(change.line, change.on ? 1 : 0);
        event.counter = change.counter;
        Record(event);
        chip_.Observe(change);
    });
}

PassRecorder::~PassRecorder() {
    // The observer captured this; left in place, it would call into a destroyed recorder.
    SimBoard::SetLineObserver(nullptr);
}

void PassRecorder::SetProgressMaximum(int maximum) {
    Record(SimpleEvent(PassEvent::Kind::Maximum, maximum));
}
void PassRecorder::SetProgressPosition(int position) {
    Record(SimpleEvent(PassEvent::Kind::Position, position));
    // The wait follows the record, so the repaint time falls into the gap after this event, not
    // the one before it.
    if (repaintMillis_ > 0) SerialLine::WaitMillis(repaintMillis_);
}
void PassRecorder::ShowResult(const WriteResult& result) {
    result_ = result;
    Record(ResultEvent(result.outcome));
}
void PassRecorder::LetMessagesThrough() {
    Record(SimpleEvent(PassEvent::Kind::Messages));
}

std::vector<PassEvent> PassRecorder::Events() {
    PlaceUncounted();
    return events_;
}

void PassRecorder::Record(PassEvent event) {
    PlaceUncounted();
    if (!event.counter) event.counter = SimBoard::Now();
    events_.push_back(event);
}

// Purges and priority requests leave only a count; they happened before the event now seen.
void PassRecorder::PlaceUncounted() {
    const std::vector<bool>& requests = SimBoard::PriorityRequests();
    // Requests go in before purges whatever their true order between two events, so an expected
    // list must name them that way round.
    for (; priorityRequestsSeen_ < requests.size(); ++priorityRequestsSeen_) {
        events_.push_back(SimpleEvent(requests[priorityRequestsSeen_]
                                          ? PassEvent::Kind::PriorityHigh
                                          : PassEvent::Kind::PriorityNormal));
    }
    for (; purgesSeen_ < SimBoard::PurgeCount(); ++purgesSeen_)
        events_.push_back(SimpleEvent(PassEvent::Kind::Purge));
}

std::string CompareSteps(const std::vector<PassEvent>& expected,
                         const std::vector<PassEvent>& seen) {
    const std::vector<PassEvent> steps = WithoutWaits(expected);
    const std::size_t common = std::min(steps.size(), seen.size());
    std::size_t at = 0;
    while (at < common && steps[at].SameStep(seen[at])) ++at;
    if (at == steps.size() && at == seen.size()) return {};
    std::ostringstream out;
    out << "steps part at " << at << " of " << steps.size() << " expected, " << seen.size()
        << " seen\n";
    const std::size_t from = at < 4 ? 0 : at - 4;
    for (std::size_t i = from; i < at + 4; ++i) {
        out << "  " << i << ": expected "
            << (i < steps.size() ? steps[i].Describe() : std::string("(end)")) << ", seen "
            << (i < seen.size() ? seen[i].Describe() : std::string("(end)")) << "\n";
    }
    return out.str();
}

// Adds up expected waits until the next timed event and compares the sum with the measured gap.
// Two waits of 0.15 ms, with a slack of 0.01 per wait and 0.05 per gap, allow 0.30 to 0.37 ms.
// Waits before the first timed event or after the last one are not checked.
std::string CompareWaits(const std::vector<PassEvent>& expected, const std::vector<PassEvent>& seen,
                         double slackPerWaitMillis, double slackPerGapMillis) {
    std::size_t seenIndex = 0;
    std::optional<std::int64_t> previous;
    double waitSum = 0.0;
    int waits = 0;
    for (const PassEvent& step : expected) {
        if (step.kind == PassEvent::Kind::Wait) {
            waitSum += step.waitMillis;
            ++waits;
            continue;
        }
        // The index counts steps without waits; at throws when the seen list is shorter than that.
        const PassEvent& event = seen.at(seenIndex++);
        // An untimed event uses up its place but leaves the sum alone, so waits on both sides of a
        // purge count towards the same gap.
        if (!Timed(event)) continue;
        if (previous) {
            const double gap = SimBoard::CounterToMillis(*event.counter - *previous);
            const double longest = waitSum + slackPerWaitMillis * waits + slackPerGapMillis + 1e-9;
            if (gap < waitSum - 1e-9 || gap > longest) {
                std::ostringstream out;
                out << "before step " << seenIndex - 1 << " (" << event.Describe() << ") " << gap
                    << " ms passed, expected " << waitSum << " to " << longest << " ms";
                return out.str();
            }
        }
        previous = event.counter;
        waitSum = 0.0;
        waits = 0;
    }
    return {};
}
