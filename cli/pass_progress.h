#pragma once

// What a write pass shows on standard error: a progress bar redrawn in place when standard
// error is a terminal, a plain line per stage when it is a file or a pipe, a line per stage
// and page with its time for --verbose, nothing for --quiet. It also carries Ctrl+C and the
// other stop signals to the pass.

#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "flash_writer.h"

class PassProgress : public FlashWriteView {
  public:
    enum class Display { Bar, Stages, TimedStages, Nothing };

    PassProgress(std::FILE* out, Display display);

    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowResult(const WriteResult& result) override;
    void LetMessagesThrough() override {}
    void StallRecovered(double dtrOnMillis, int page) override;
    bool StopRequested() override;

    // The last result the pass showed; it stands.
    std::optional<WriteResult> Result() const { return result_; }
    int PagesWritten() const { return pagesWritten_; }
    int Pages() const { return maximum_; }
    double ElapsedMillis() const;

    // While one lives, Ctrl+C, SIGTERM and SIGHUP are only noted, and a pass under way stops
    // at its next byte: it lives from before the port's lock is taken until the last file is
    // written, so that a stop leaves no lock, no draft and no line half set. A signal that
    // was ignored when it began (SIGHUP under nohup, SIGINT in a background job) stays
    // ignored; at its end every signal gets back the handling it had before.
    class StopSignals {
      public:
        StopSignals();
        ~StopSignals();
        StopSignals(const StopSignals&) = delete;
        StopSignals& operator=(const StopSignals&) = delete;
    };
    // The stop signal noted, 0 when none came.
    static int InterruptSignal();

  private:
    void DrawBar();
    // A line for Stages and TimedStages, and one for TimedStages alone.
    void Stage(const std::string& text);
    void Timed(const std::string& text);

    std::FILE* out_;
    Display display_;
    double startMillis_;
    double pagesStartMillis_ = 0.0;
    int maximum_ = 0;
    int pagesWritten_ = 0;
    bool barShown_ = false;
    int stallsRecovered_ = 0;
    std::optional<WriteResult> result_;
};

// "0:07": minutes and seconds.
std::string MinutesSeconds(double millis);

// "0,005 ms": milliseconds with the user's decimal separator.
std::string MillisText(double millis, int decimals);

// "  1,234 s  ": the time of a --verbose line, in front of its text.
std::string TimeStamp(double millis);
