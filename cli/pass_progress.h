#pragma once

// What a write pass shows on standard error: a progress bar redrawn in place when standard
// error is a terminal, a plain line per stage when it is a file or a pipe. It also carries
// Ctrl+C to the pass.

#include <cstdio>
#include <optional>
#include <string>

#include "flash_writer.h"

class PassProgress : public FlashWriteView {
  public:
    PassProgress(std::FILE* out, bool terminal);

    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowResult(const WriteResult& result) override;
    void LetMessagesThrough() override {}
    bool StopRequested() override;

    // The last result the pass showed; it stands.
    std::optional<WriteResult> Result() const { return result_; }
    // The chip was erased: the pass got past Chip Erase.
    bool Erased() const { return maximum_ > 0; }
    int PagesWritten() const { return pagesWritten_; }
    int Pages() const { return maximum_; }
    double ElapsedMillis() const;

    // Ctrl+C asks a running pass to stop; outside a pass it ends the program as usual.
    static void CatchInterrupt();
    static void ReleaseInterrupt();

  private:
    void DrawBar();

    std::FILE* out_;
    bool terminal_;
    double startMillis_;
    double pagesStartMillis_ = 0.0;
    int maximum_ = 0;
    int pagesWritten_ = 0;
    bool barShown_ = false;
    std::optional<WriteResult> result_;
};

// "0:07": minutes and seconds.
std::string MinutesSeconds(double millis);
