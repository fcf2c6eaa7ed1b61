#pragma once

// The write sequence shared by Upload and Reload: the lines through their fixed preparation,
// Programming Enable, Chip Erase, then the image page by page; and Reload's entry jump.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "pass_priority.h"
#include "pass_timing.h"

enum class WriteOutcome {
    Written,     // the whole sequence ran on a usable port
    NoPort,      // nothing was done: no usable port
    PortFailed,  // a port operation failed, the pass stopped there
    // The line calls before Programming Enable took so long that a data bit would hold DTR
    // on close to the board's limit: the pass stopped there, the chip unchanged.
    PortTooSlow,
    // DTR stayed on long enough to lift RES, so the chip may have left programming, more
    // often than the pass takes the chip through its reset steps again: the pass stopped
    // there. Stalled when the machine held the pass up, LinesTooSlow when the port's line
    // changes alone take so long that no data bit can be short enough.
    Stalled,
    LinesTooSlow,
    Stopped,  // the view asked the pass to stop, and it stopped between two bytes
    // The board read its flash back after the pass, and it differs from the image sent.
    FlashDiffers,
    // The board read its flash back and it holds the image, but the board could not keep it
    // for its next start.
    NotStored,
};

// The first address at which a board that reads back holds another byte than was sent.
struct FlashMismatch {
    int address = 0;
    std::uint8_t sent = 0;
    std::uint8_t held = 0;
};

struct WriteResult {
    WriteOutcome outcome = WriteOutcome::Written;
    // For Stalled and LinesTooSlow: how long DTR stayed on the last time it did too long, as
    // bounded by the line calls; for PortTooSlow, how long a data bit would hold it on.
    double dtrOnMillis = 0.0;
    // The port's usual time for a call of each line, timed on the calls before Programming
    // Enable (and, after a timing fault, on the calls that end the pass, should they be
    // slower). 0 when the pass ended before.
    LineCallTimes lineCalls;
    // How many times DTR stayed on long enough to lift RES and the pass took the chip
    // through the reset steps and Programming Enable again, then went on.
    int stallsRecovered = 0;
    // What the chip holds: erased once Chip Erase went out whole, then the first
    // pagesWritten of the pass's pages.
    bool erased = false;
    int pagesWritten = 0;
    int pages = 0;
    // Written and FlashDiffers: the board read its flash back and it was compared.
    bool verified = false;
    FlashMismatch mismatch;  // for FlashDiffers
    std::string notKept;     // for NotStored: why the board could not keep the flash
    // What the system granted the pass; none when it ended before the priority rose.
    std::optional<SerialLine::PassPriority> priority;
};

// The window's part in a pass, so that the sequence runs without widgets.
class FlashWriteView {
  public:
    virtual ~FlashWriteView() = default;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual void SetProgressPosition(int position) = 0;
    // How the pass ended, at the point of the sequence where the user is to see it: a
    // written pass before the lines come to rest, a failed one at its end.
    virtual void ShowResult(const WriteResult& result) = 0;
    // Handles every window message waiting, then returns.
    virtual void LetMessagesThrough() = 0;
    // DTR stayed on for the milliseconds given, and the pass takes the chip through the
    // reset steps and Programming Enable again, then writes the page given again from its
    // first load; page -1: before the pages.
    virtual void StallRecovered(double /*dtrOnMillis*/, int /*page*/) {}
    // Asked before every byte of an instruction; true ends the pass there as a failing
    // port ends it, with the lines at rest. A pass stopped before the first page's first
    // byte has not erased the chip; one stopped later leaves the pages shown as written.
    virtual bool StopRequested() { return false; }
};

// A pass that nobody watches (a tool, a benchmark, a test): its result is kept, and each page
// told to onPage when that is set.
class QuietWriteView : public FlashWriteView {
  public:
    void SetProgressMaximum(int) override {}
    void SetProgressPosition(int position) override {
        if (onPage) onPage(position);
    }
    void ShowResult(const WriteResult& shown) override { result = shown; }
    void LetMessagesThrough() override {}
    WriteResult result = NotShown();
    std::function<void(int)> onPage;

  private:
    static WriteResult NotShown() {
        WriteResult none;
        none.outcome = WriteOutcome::NoPort;
        return none;
    }
};

// The common start of Upload and Reload: RTS, DTR and the TXD break on, in this order, and
// so held while the file is chosen and loaded.
void RaiseLinesBeforeLoad();

// The pages 0 to highestAddress div kPageBytes.
int PageCount(std::uint16_t highestAddress);

// Erases the chip and writes pages 0 to PageCount(highestAddress) - 1 of image, indexed by
// flash byte address; the bytes of the last page past the image's end go out as erased flash. The
// process runs in the real-time class from the preparation's end to the pass's end, also
// when the pass stops early. Messages are let through once, inside Programming Enable. A pass
// that DTR held on long enough to lift RES recovers up to a budget: the reset steps and
// Programming Enable again, Chip Erase again unless it went out whole, the page in progress
// again from its first load.
// Reports its result to the view; the last report stands (a port that fails after the
// written pass was shown fails the pass still).
void WriteFlashImage(std::span<const std::uint8_t> image, std::uint16_t highestAddress,
                     FlashWriteView& view);

// The sum of every wait of a pass of the given pages, the clock phases of its bytes included:
// no pass that runs to its end is shorter.
double MinimumPassMillis(int pages);
// The sum of the waits a recovery adds before it writes its page again: the reset steps,
// Programming Enable and the wait after it.
double MinimumRecoveryMillis();

// Reload's copy of the entry jump: word 382, on page 23.
inline constexpr int kPatchWord = 0x17E;

// Stores at kPatchWord of image an RJMP to the word that the RJMP at word 0 jumps to. When
// word 0 holds no RJMP, leaves the image as it is and returns false.
bool PatchEntryJump(std::span<std::uint8_t> image);
