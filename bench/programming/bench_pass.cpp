// One write pass of a 1 KiB image (32 pages) on the real clock, through the simulated board:
// the pass's time against the sum of its prescribed waits, and how far each 0.15 ms clock
// phase overshot. With --busy-core a second thread spins on another core meanwhile.

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "chip_model.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "serial_line.h"
#include "sim_board.h"
#include "status_texts.h"

namespace {

constexpr std::uint16_t kHighestAddress = 1023;
constexpr int kPages = 32;
// Waits before the first page, per page, and after the last.
constexpr double kLowerBoundMillis = 598.4 + 638.6 * kPages + 5.0;
constexpr double kPhaseMillis = 0.15;
constexpr double kRatioGoal = 1.01;
constexpr double kOvershootP99GoalMicros = 10.0;
// More than the line changes of one pass.
constexpr int kRecordedChanges = 200'000;

class SilentView : public FlashWriteView {
  public:
    void SetProgressMaximum(int) override {}
    void SetProgressPosition(int) override {}
    void ShowResult(const WriteResult& shown) override { result = shown; }
    void LetMessagesThrough() override {}
    WriteResult result;
};

double Percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

const char* Verdict(bool met) {
    return met ? "goal met" : "GOAL MISSED";
}

}  // namespace

int main(int argc, char* argv[]) {
    const bool busyCore = argc > 1 && std::strcmp(argv[1], "--busy-core") == 0;

    SimBoard::Reset();
    SerialLine::ClockStart();
    if (SerialLine::PortOpen("COM3:9600,N,8,1") != 1) {
        std::fprintf(stderr, "the simulated port did not open\n");
        return 1;
    }
    // The board's record of line changes grows while the pass runs; grown once beforehand, it
    // keeps its room, and no copying of the record stretches a phase.
    for (int i = 0; i < kRecordedChanges; ++i) SerialLine::LineDtr(0);
    SimBoard::ClearRecords();

    for (std::size_t i = 0; i < FlashImage.size(); ++i) {
        FlashImage[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 3));
    }
    HighestAddress = kHighestAddress;

    // The chip takes the recorded changes after the pass, so that its work does not lengthen
    // the phases it measures.
    ChipModel chip;
    chip.TakeLines();

    std::atomic<bool> running{true};
    std::thread busy;
    if (busyCore) {
        busy = std::thread([&running] {
            volatile std::uint64_t spins = 0;
            while (running.load(std::memory_order_relaxed)) spins = spins + 1;
        });
    }

    SilentView view;
    const double start = SerialLine::ClockMillis();
    WriteFlashImage(view);
    const WriteOutcome outcome = view.result.outcome;
    const double totalMillis = SerialLine::ClockMillis() - start;

    running = false;
    if (busy.joinable()) busy.join();

    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) chip.Observe(change);
    std::vector<double> overshootMicros;
    int shortPhases = 0;
    for (const std::int64_t ticks : chip.PhaseTicks()) {
        const double millis = SimBoard::CounterToMillis(ticks);
        if (millis < kPhaseMillis) ++shortPhases;
        overshootMicros.push_back((millis - kPhaseMillis) * 1000.0);
    }
    std::sort(overshootMicros.begin(), overshootMicros.end());
    bool imageArrived = outcome == WriteOutcome::Written && chip.Violations().empty();
    for (std::size_t i = 0; i < chip.Flash().size(); ++i)
        imageArrived &= chip.Flash()[i] == FlashImage[i];

    const double ratio = totalMillis / kLowerBoundMillis;
    const double p99 = Percentile(overshootMicros, 0.99);
    std::printf("write pass of %d pages on the real clock%s\n", kPages,
                busyCore ? ", another core busy" : "");
    std::printf("  status \"%s\", chip holds the image: %s, rule violations: %zu\n",
                std::string(StatusText(outcome)).c_str(), imageArrived ? "yes" : "NO",
                chip.Violations().size());
    std::printf("  total %.1f ms, lower bound %.1f ms, ratio %.5f (%s: <= %.2f)\n", totalMillis,
                kLowerBoundMillis, ratio, Verdict(ratio <= kRatioGoal), kRatioGoal);
    std::printf(
        "  %zu phases of %.2f ms, overshoot median %.3f us, p99 %.3f us (%s: <= %.0f us), max %.3f "
        "us\n",
        overshootMicros.size(), kPhaseMillis, Percentile(overshootMicros, 0.5), p99,
        Verdict(p99 <= kOvershootP99GoalMicros), kOvershootP99GoalMicros, overshootMicros.back());
    std::printf("  phases shorter than %.2f ms: %d (%s: none)\n", kPhaseMillis, shortPhases,
                Verdict(shortPhases == 0));
    SerialLine::PortClose();
    return imageArrived ? 0 : 1;
}
