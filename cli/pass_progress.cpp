#include "pass_progress.h"

#include <algorithm>
#include <cmath>
#include <csignal>
#include <string>

#include "serial_line.h"

namespace {

constexpr int kBarWidth = 30;

volatile std::sig_atomic_t interrupted = 0;

extern "C" void NoteInterrupt(int) {
    interrupted = 1;
}

}  // namespace

std::string MinutesSeconds(double millis) {
    const long seconds = std::lround(std::max(millis, 0.0) / 1000.0);
    const long rest = seconds % 60;
    return std::to_string(seconds / 60) + (rest < 10 ? ":0" : ":") + std::to_string(rest);
}

PassProgress::PassProgress(std::FILE* out, bool terminal)
    : out_(out), terminal_(terminal), startMillis_(SerialLine::ClockMillis()) {
    if (!terminal_) std::fputs("Vorbereitung der Leitungen\n", out_);
}

void PassProgress::SetProgressMaximum(int maximum) {
    maximum_ = maximum;
    pagesStartMillis_ = SerialLine::ClockMillis();
    if (terminal_) {
        DrawBar();
    } else {
        std::fprintf(out_, "Chip gelöscht, %d %s\n", maximum,
                     maximum == 1 ? "Seite wird geschrieben" : "Seiten werden geschrieben");
    }
}

void PassProgress::SetProgressPosition(int position) {
    // The pass sets 0 at its end; the pages written stay as counted.
    if (position <= pagesWritten_) return;
    pagesWritten_ = position;
    if (terminal_) DrawBar();
}

void PassProgress::ShowResult(const WriteResult& result) {
    result_ = result;
    if (barShown_) {
        std::fputc('\n', out_);
        barShown_ = false;
    }
    if (!terminal_ && result.outcome == WriteOutcome::Written) {
        std::fprintf(out_, "%d von %d Seiten geschrieben\n", pagesWritten_, maximum_);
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
    const int filled = maximum_ > 0 ? kBarWidth * pagesWritten_ / maximum_ : 0;
    std::string bar(static_cast<std::size_t>(filled), '#');
    bar.append(static_cast<std::size_t>(kBarWidth - filled), '.');
    std::string remaining = "?:??";
    if (pagesWritten_ > 0) {
        const double perPage = (SerialLine::ClockMillis() - pagesStartMillis_) / pagesWritten_;
        remaining = MinutesSeconds(perPage * (maximum_ - pagesWritten_));
    }
    // Carriage return: the bar is redrawn in place; the blanks cover a longer line before.
    std::fprintf(out_, "\r[%s] %d/%d Seiten  %s vergangen, noch %s    ", bar.c_str(), pagesWritten_,
                 maximum_, MinutesSeconds(ElapsedMillis()).c_str(), remaining.c_str());
    std::fflush(out_);
    barShown_ = true;
}

void PassProgress::CatchInterrupt() {
    interrupted = 0;
    std::signal(SIGINT, NoteInterrupt);
}

void PassProgress::ReleaseInterrupt() {
    std::signal(SIGINT, SIG_DFL);
}
