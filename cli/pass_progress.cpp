/*
 * Shows a write pass on one output stream and lets a signal stop it. The pass drives the view:
 * first the page maximum, then rising positions, then the result, and each call ends in a redrawn
 * bar, a plain line, a timed line or nothing, as the display asks. Signals go another way: while a
 * StopSignals object lives, a handler stores the signal's number in a variable of this file, which
 * StopRequested and InterruptSignal read.
 */
#include "pass_progress.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <iterator>
#include <string>

#include "decimal_separator.h"
#include "serial_line.h"

namespace {

constexpr int kBarWidth = 30;

// The signal that asked the pass to stop; 0 while none has.
volatile std::sig_atomic_t interrupted = 0;

// Does no more than store the number, as little else is allowed inside a signal handler; whoever
// polls the variable acts on it. A second signal overwrites the first.
extern "C" void NoteInterrupt(int signal) {
    interrupted = signal;
}

// Ctrl+C, a kill or a shutdown, and a closed terminal or a logout.
#ifdef SIGHUP
constexpr int kStopSignals[] = {SIGINT, SIGTERM, SIGHUP};
#else
constexpr int kStopSignals[] = {SIGINT, SIGTERM};
#endif
constexpr std::size_t kStopSignalCount = std::size(kStopSignals);

// Each stop signal's handling before the program took it.
#ifdef _WIN32
using Handling = void (*)(int);
#else
using Handling = struct sigaction;
#endif
// Filled and read back by the same index as kStopSignals. There is one array for the program, so
// only one StopSignals may live at a time: a second would save NoteInterrupt as the handling
// before.
Handling before[kStopSignalCount];

// Takes the signal unless it was ignored; its handling before, kept in previous.
void Take(int signal, Handling& previous) {
#ifdef _WIN32
    // std::signal can't ask without setting, so the handler goes in first and an ignored signal is
    // then set back to ignored.
    previous = std::signal(signal, NoteInterrupt);
    if (previous == SIG_IGN) std::signal(signal, SIG_IGN);
#else
    sigaction(signal, nullptr, &previous);
    // sa_handler holds the handling only without SA_SIGINFO; with it the other handler member is
    // the valid one, and the comparison would mean nothing.
    if (previous.sa_handler == SIG_IGN && (previous.sa_flags & SA_SIGINFO) == 0) return;
    struct sigaction noting {};
    noting.sa_handler = NoteInterrupt;
    sigemptyset(&noting.sa_mask);
    // Every stop signal waits while one is noted.
    for (const int stop : kStopSignals) sigaddset(&noting.sa_mask, stop);
    // Calls that can be restarted go on after the signal instead of failing with EINTR; poll is
    // not among them and still returns early.
    noting.sa_flags = SA_RESTART;
    sigaction(signal, &noting, nullptr);
#endif
}

void GiveBack(int signal, const Handling& previous) {
#ifdef _WIN32
    std::signal(signal, previous);
#else
    sigaction(signal, &previous, nullptr);
#endif
}

}  // namespace

std::string MinutesSeconds(double millis) {
    // Rounded to whole seconds before the split, so 59600 ms becomes 60 s and "1:00", not "0:60".
    // Negative times count as 0.
    const long seconds = std::lround(std::max(millis, 0.0) / 1000.0);
    const long rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

std::string MillisText(double millis, int decimals) {
    return UserLocale::Decimal(millis, decimals) + " ms";
}

std::string TimeStamp(double millis) {
    std::string seconds = UserLocale::Decimal(millis / 1000.0, 3);
    // Seven characters hold up to 999 seconds with three decimals, so the texts behind line up; a
    // longer number is kept whole and shifts its line.
    if (seconds.size() < 7) seconds.insert(0, 7 - seconds.size(), ' ');
    return seconds + " s  ";
}

PassProgress::PassProgress(std::FILE* out, Display display)
    : out_(out), display_(display), startMillis_(SerialLine::ClockMillis()) {
    Stage("Vorbereitung der Leitungen");
}

// Prints at most one line: the plain one for Stages here, the timed one for TimedStages in Timed.
void PassProgress::Stage(const std::string& text) {
    if (display_ == Display::Stages) std::fprintf(out_, "%s\n", text.c_str());
    Timed(text);
}

void PassProgress::Timed(const std::string& text) {
    if (display_ == Display::TimedStages) {
        std::fprintf(out_, "%s%s\n", TimeStamp(SerialLine::ClockMillis()).c_str(), text.c_str());
    }
}

void PassProgress::SetProgressMaximum(int maximum) {
    maximum_ = maximum;
    // The clock for the remaining time starts here, so the preparation before the first page
    // doesn't inflate the time per page.
    pagesStartMillis_ = SerialLine::ClockMillis();
    if (display_ == Display::Bar) {
        DrawBar();
    } else {
        Stage("Chip gelöscht, " + std::to_string(maximum) +
              (maximum == 1 ? " Seite wird geschrieben" : " Seiten werden geschrieben"));
    }
}

void PassProgress::SetProgressPosition(int position) {
    // The pass sets 0 at its end; the pages written stay as counted.
    if (position <= pagesWritten_) return;
    pagesWritten_ = position;
    if (display_ == Display::Bar) DrawBar();
    // A position counts the pages written while pages are numbered from 0: position 1 reports page
    // 0.
    if (display_ == Display::TimedStages)
        Stage("Seite " + std::to_string(position - 1) + " geschrieben");
}

void PassProgress::StallRecovered(double dtrOnMillis, int page) {
    ++stallsRecovered_;
    Timed("Aussetzer " + std::to_string(stallsRecovered_) + " aufgefangen: DTR blieb " +
          MillisText(dtrOnMillis, 1) + " lang an; Reset, Programming Enable und " +
          (page < 0 ? std::string("Chip Erase") : "Seite " + std::to_string(page)) +
          " noch einmal");
}

void PassProgress::ShowResult(const WriteResult& result) {
    result_ = result;
    const LineCallTimes& calls = result.lineCalls;
    if (calls.dtr > 0.0 || calls.txdBreak > 0.0 || calls.rts > 0.0) {
        Timed("Leitungsaufrufe vor Programming Enable: DTR " + MillisText(calls.dtr, 3) +
              ", Break " + MillisText(calls.txdBreak, 3) + ", RTS " + MillisText(calls.rts, 3));
    }
    // The bar leaves the cursor on its own line, so that line is ended before other text follows;
    // clearing the flag keeps a second result from adding a blank line.
    if (barShown_) {
        std::fputc('\n', out_);
        barShown_ = false;
    }
    if (result.outcome == WriteOutcome::Written) {
        Stage(std::to_string(pagesWritten_) + " von " + std::to_string(maximum_) +
              " Seiten geschrieben");
    }
    std::fflush(out_);
}

bool PassProgress::StopRequested() {
    return interrupted != 0;
}

double PassProgress::ElapsedMillis() const {
    return SerialLine::ClockMillis() - startMillis_;
}

// [##########....................] 10/32 Seiten  0:07 vergangen, noch 0:14
void PassProgress::DrawBar() {
    // Whole marks only, rounded down: 16 of 32 pages give 15, and 1 of 32 still gives none. A
    // maximum of 0 must not reach the division.
    const int filled = maximum_ > 0 ? kBarWidth * pagesWritten_ / maximum_ : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::string remaining = "?:??";
    if (pagesWritten_ > 0) {
        // The mean time per page so far, carried on: 10 of 32 pages in 5000 ms make 500 ms each,
        // so 22 more take 11000 ms, "0:11".
        const double perPage = (SerialLine::ClockMillis() - pagesStartMillis_) / pagesWritten_;
        remaining = MinutesSeconds(perPage * (maximum_ - pagesWritten_));
    }
    // Carriage return: the bar is redrawn in place; the blanks cover a longer line before.
    std::fprintf(out_, "\r[%s] %d/%d Seiten  %s vergangen, noch %s    ", bar.c_str(), pagesWritten_,
                 maximum_, MinutesSeconds(ElapsedMillis()).c_str(), remaining.c_str());
    std::fflush(out_);
    barShown_ = true;
}

int PassProgress::InterruptSignal() {
    return interrupted;
}

PassProgress::StopSignals::StopSignals() {
    // Cleared before the handlers go in, so a signal noted for an earlier pass doesn't stop this
    // one.
    interrupted = 0;
    for (std::size_t index = 0; index < kStopSignalCount; ++index)
        Take(kStopSignals[index], before[index]);
}

PassProgress::StopSignals::~StopSignals() {
    for (std::size_t index = 0; index < kStopSignalCount; ++index)
        GiveBack(kStopSignals[index], before[index]);
}
