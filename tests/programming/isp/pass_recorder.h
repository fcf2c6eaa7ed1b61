#pragma once

// Records one write pass as a single sequence: every line call with its counter time, the
// purges and priority requests between them, and what the pass showed through its view.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "chip_model.h"
#include "flash_writer.h"
#include "sim_board.h"

struct PassEvent {
    enum class Kind {
        Line,
        Wait,
        Purge,
        PriorityHigh,
        PriorityNormal,
        Maximum,
        Position,
        Result,
        Messages
    };
    Kind kind = Kind::Line;
    PortPlatform::Line line = PortPlatform::Line::Dtr;
    int value = 0;            // line state, progress maximum or position, WriteOutcome of a Result
    double waitMillis = 0.0;  // Wait, in expected sequences only
    std::optional<std::int64_t> counter;  // when it was seen; purges and priority have none

    bool SameStep(const PassEvent& other) const;
    std::string Describe() const;
};

PassEvent LineEvent(PortPlatform::Line line, int on);
PassEvent WaitEvent(double millis);
PassEvent SimpleEvent(PassEvent::Kind kind, int value = 0);
PassEvent ResultEvent(WriteOutcome outcome);

class PassRecorder : public FlashWriteView {
  public:
    // Becomes the board's line observer and passes every change on to the chip.
    explicit PassRecorder(ChipModel& chip);
    ~PassRecorder() override;

    void SetProgressMaximum(int maximum) override;
    void SetProgressPosition(int position) override;
    void ShowResult(const WriteResult& result) override;
    void LetMessagesThrough() override;

    // What happened so far, ending with the purges and priority requests not yet placed.
    std::vector<PassEvent> Events();
    // Each later progress position takes this long to show, as a repaint of the bar does.
    void SetRepaintMillis(double millis) { repaintMillis_ = millis; }
    // The last result shown; none before the pass showed one.
    std::optional<WriteResult> Result() const { return result_; }

  private:
    void Record(PassEvent event);
    void PlaceUncounted();

    ChipModel& chip_;
    std::vector<PassEvent> events_;
    std::optional<WriteResult> result_;
    double repaintMillis_ = 0.0;
    int purgesSeen_ = 0;
    std::size_t priorityRequestsSeen_ = 0;
};

// Empty when both hold the same steps in the same order; otherwise where they part.
std::string CompareSteps(const std::vector<PassEvent>& expected,
                         const std::vector<PassEvent>& seen);
// Empty when every gap between timed events lasts at least the expected waits between them,
// and at most those waits plus slackPerWaitMillis for each and slackPerGapMillis; otherwise
// the first gap that does not.
std::string CompareWaits(const std::vector<PassEvent>& expected, const std::vector<PassEvent>& seen,
                         double slackPerWaitMillis, double slackPerGapMillis);
