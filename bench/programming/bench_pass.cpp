// One write pass of a 1 KiB image (32 pages) on the program's own clock and priority, onto a
// board inside the process that records every line change: the pass's time against the sum
// of the sequence's own waits, and how far each 0.15 ms clock phase overshot. The pass goes
// through the program's port back end, so PriorityHigh raises the thread as in a real pass.
// With --busy-core a second thread spins on another core meanwhile; with --recording the
// window's signal recorder stands in front of the board, so that its cost shows in the ratio.
// With --stalls a second pass follows in which the board holds up the call that clears DTR at
// three data bits, 3 ms each, before the line moves: what the recoveries cost beside the clean
// pass. With --today=RATIO the clean pass's ratio is held against an earlier build's.

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "bit_phases.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "isp_chip.h"
#include "isp_link.h"
#include "native_platform.h"
#include "port_recorder.h"
#include "serial_line.h"
#include "status_texts.h"

namespace {

constexpr char kBoardName[] = "COMB";
constexpr std::uint16_t kHighestAddress = kChipFlashBytes - 1;
constexpr int kPages = kChipFlashBytes / kPageBytes;
constexpr double kRatioGoal = 1.01;
// In the real-time class the pass rests about 1 ms after every 9 ms.
constexpr double kRatioGoalWithRests = 1.12;
constexpr double kOvershootP99GoalMicros = 10.0;
constexpr double kSameRatioMargin = 0.0005;
constexpr int kStalls = 3;
constexpr double kStallMillis = 3.0;
// More than the line changes of one pass.
constexpr std::size_t kRecordedChanges = 200'000;

struct LineChange {
    PortPlatform::Line line;
    bool on;
    std::int64_t counter;
};

// The program's own platform with one more port, a recorder of the board's lines: each
// change with the counter reading it came at, kept for the chip afterwards so that its work
// does not lengthen the phases. What the thread's scheduling was while the pages went out is
// noted at the first purge between them.
struct Recording {
    Recording() { changes.reserve(kRecordedChanges); }

    std::vector<LineChange> changes;
    // Data bits whose DTR-off call is held up, counted from the pass's first; none: no stall.
    std::vector<int> heldUpBits;
    int dataBits = 0;
    bool clocked = false;
    int purges = 0;
    int policy = -1;
    int nice = 0;
    int rests = 0;
    std::int64_t restTicks = 0;
};

class RecordingPort final : public PortPlatform::Device {
  public:
    explicit RecordingPort(Recording& recording) : recording_(recording) {}

    bool Configure(const std::string&) override { return true; }
    bool SetTimeouts(std::uint32_t) override { return true; }
    bool WriteByte(std::uint8_t) override { return true; }
    int ReadByte() override { return -1; }
    bool Purge() override {
        if (++recording_.purges == 2) {
            recording_.policy = sched_getscheduler(0);
            recording_.nice = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
        }
        return true;
    }
    bool PendingInput(std::uint32_t& count) override {
        count = 0;
        return true;
    }
    bool SetLine(PortPlatform::Line line, bool on) override {
        HoldUp(line, on);
        recording_.changes.push_back({line, on, PortPlatform::Native().CounterNow()});
        return true;
    }
    bool ReadCts(bool& on) override {
        on = false;
        return true;
    }
    SerialLine::PortFailure LastFailure() const override { return {}; }

  private:
    // Spins inside the call before the change, as a thread preempted in the kernel call.
    void HoldUp(PortPlatform::Line line, bool on) {
        if (recording_.heldUpBits.empty()) return;
        const bool dtr = !recording_.changes.empty() && DtrOn();
        if (line == PortPlatform::Line::TxdBreak && on && dtr) recording_.clocked = true;
        if (line != PortPlatform::Line::Dtr) return;
        const bool endsADataBit = dtr && recording_.clocked && !on;
        recording_.clocked = false;
        if (!endsADataBit) return;
        const int bit = ++recording_.dataBits;
        const std::vector<int>& held = recording_.heldUpBits;
        if (std::find(held.begin(), held.end(), bit) == held.end()) return;
        const double until = SerialLine::ClockMillis() + kStallMillis;
        while (SerialLine::ClockMillis() < until) {
        }
    }
    bool DtrOn() const {
        for (auto change = recording_.changes.rbegin(); change != recording_.changes.rend();
             ++change) {
            if (change->line == PortPlatform::Line::Dtr) return change->on;
        }
        return false;
    }

    Recording& recording_;
};

class RecordingBoard final : public PortPlatform::Platform {
  public:
    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        if (deviceName == kBoardName) return std::make_unique<RecordingPort>(recording);
        failure = {SerialLine::FailureReason::NotFound, 0};
        return nullptr;
    }
    std::string DevicePath(const std::string& deviceName) override {
        return deviceName == kBoardName ? deviceName : std::string();
    }
    std::int64_t CounterFrequency() override { return PortPlatform::Native().CounterFrequency(); }
    std::int64_t CounterNow() override { return PortPlatform::Native().CounterNow(); }
    // The pass's rests in the real-time class, counted and timed.
    void SleepUntil(std::int64_t counter) override {
        const std::int64_t from = CounterNow();
        PortPlatform::Native().SleepUntil(counter);
        ++recording.rests;
        recording.restTicks += CounterNow() - from;
    }
    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        return PortPlatform::Native().SetRealtimePriority(realtime);
    }

    Recording recording;
};

double CounterMillis(std::int64_t ticks) {
    return static_cast<double>(ticks) * 1000.0 /
           static_cast<double>(PortPlatform::Native().CounterFrequency());
}

// The clock phases of the recorded pass, in milliseconds.
std::vector<double> PhaseMillis(const std::vector<LineChange>& changes) {
    BitPhases phases;
    for (const LineChange& change : changes) phases.Take(change.line, change.on, change.counter);
    std::vector<double> millis;
    for (const std::int64_t ticks : phases.Ticks()) millis.push_back(CounterMillis(ticks));
    return millis;
}

// The chip takes the recorded changes: its flash afterwards, and the rules the pass broke.
IspChip ChipAfter(const std::vector<LineChange>& changes) {
    IspChip::Flash earlier{};
    for (std::size_t i = 0; i < earlier.size(); ++i)
        earlier[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
    IspChip chip(earlier);
    chip.TakeLevels(false, false, false, changes.front().counter,
                    PortPlatform::Native().CounterFrequency());
    for (const LineChange& change : changes) {
        if (change.line == PortPlatform::Line::Dtr) {
            chip.Drive(IspChip::Pin::ResDriver, change.on, change.counter);
            chip.Drive(IspChip::Pin::Mosi, change.on, change.counter);
        } else if (change.line == PortPlatform::Line::TxdBreak) {
            chip.Drive(IspChip::Pin::Sck, change.on, change.counter);
        }
    }
    return chip;
}

double Percentile(const std::vector<double>& sorted, double fraction) {
    const auto index = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size() - 1));
    return sorted[index];
}

struct PassWithStalls {
    WriteResult result;
    double totalMillis = 0.0;
};

PassWithStalls WriteWithStalls(const std::vector<std::uint8_t>& image) {
    QuietWriteView view;
    const double start = SerialLine::ClockMillis();
    WriteFlashImage(image, kHighestAddress, view);
    return {view.result, SerialLine::ClockMillis() - start};
}

const char* Verdict(bool met) {
    return met ? "goal met" : "GOAL MISSED";
}

std::string Scheduling(const Recording& recording) {
    const int policy = recording.policy & ~SCHED_RESET_ON_FORK;
    if (policy == SCHED_FIFO) return "SCHED_FIFO";
    if (policy == SCHED_RR) return "SCHED_RR";
    return "normal class at nice " + std::to_string(recording.nice);
}

}  // namespace

int main(int argc, char* argv[]) {
    bool busyCore = false;
    bool recorded = false;
    bool stalls = false;
    std::optional<double> todaysRatio;
    for (int i = 1; i < argc; ++i) {
        busyCore |= std::strcmp(argv[i], "--busy-core") == 0;
        recorded |= std::strcmp(argv[i], "--recording") == 0;
        stalls |= std::strcmp(argv[i], "--stalls") == 0;
        if (std::strncmp(argv[i], "--today=", 8) == 0) todaysRatio = std::atof(argv[i] + 8);
    }

    RecordingBoard board;
    PortPlatform::Install(board);
    Signals::Trace trace(board.CounterFrequency());
    std::optional<Signals::PortRecorder> recorder;
    std::optional<PortPlatform::Installation> recording;
    if (recorded) {
        recorder.emplace(trace, board);
        recording.emplace(*recorder);
    }
    SerialLine::ClockStart();
    if (SerialLine::PortOpen(std::string(kBoardName) + ":9600,N,8,1") != 1) {
        std::fprintf(stderr, "the recording board did not open\n");
        return 1;
    }
    std::vector<std::uint8_t> image(HexImage::kFlashImageSize);
    for (std::size_t i = 0; i < image.size(); ++i) {
        image[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 3));
    }

    std::atomic<bool> running{true};
    std::thread busy;
    if (busyCore) {
        busy = std::thread([&running] {
            volatile std::uint64_t spins = 0;
            while (running.load(std::memory_order_relaxed)) spins = spins + 1;
        });
    }

    QuietWriteView view;
    const double start = SerialLine::ClockMillis();
    WriteFlashImage(image, kHighestAddress, view);
    const double totalMillis = SerialLine::ClockMillis() - start;

    // The same pass again, three of its data bits held up, spread over the pass.
    std::optional<PassWithStalls> stalled;
    std::vector<LineChange> stalledChanges;
    if (stalls) {
        // The figures below are the clean pass's, its rests too; the chip after the stalled
        // pass is built from that pass's own changes.
        const Recording clean = board.recording;
        board.recording.changes.clear();
        board.recording.heldUpBits = {1000, 3000, 5000};
        stalled = WriteWithStalls(image);
        stalledChanges = std::move(board.recording.changes);
        board.recording = clean;
    }

    running = false;
    if (busy.joinable()) busy.join();
    SerialLine::PortClose();

    const IspChip chip = ChipAfter(board.recording.changes);
    bool imageArrived = view.result.outcome == WriteOutcome::Written && chip.Violations().empty();
    for (std::size_t i = 0; i < chip.FlashMemory().size(); ++i)
        imageArrived &= chip.FlashMemory()[i] == image[i];
    std::vector<double> overshootMicros;
    int shortPhases = 0;
    // A phase that holds a rest is as long as the rest: counted apart, beside the rests.
    int restPhases = 0;
    // What the rests in phases added to the pass; a rest inside a wait of the sequence adds
    // nothing.
    double restPhaseExtraMillis = 0.0;
    for (const double millis : PhaseMillis(board.recording.changes)) {
        if (millis < kPhaseMillis) ++shortPhases;
        if (board.recording.rests > 0 && millis >= 0.9 * SerialLine::kRestMillis) {
            ++restPhases;
            restPhaseExtraMillis += millis - kPhaseMillis;
            continue;
        }
        overshootMicros.push_back((millis - kPhaseMillis) * 1000.0);
    }
    std::sort(overshootMicros.begin(), overshootMicros.end());

    const double bound = MinimumPassMillis(kPages);
    const double ratio = totalMillis / bound;
    const double ratioGoal = board.recording.rests > 0 ? kRatioGoalWithRests : kRatioGoal;
    const double p99 = Percentile(overshootMicros, 0.99);
    const bool shorter = ratio < 1.0 || shortPhases > 0;
    std::printf("write pass of %d pages on the program's clock, pages sent at %s%s%s\n", kPages,
                Scheduling(board.recording).c_str(), busyCore ? ", another core busy" : "",
                recorded ? ", signals recorded" : "");
    std::printf("  status \"%s\", chip holds the image: %s, rule violations: %zu%s%s\n",
                std::string(StatusText(view.result.outcome)).c_str(), imageArrived ? "yes" : "NO",
                chip.Violations().size(), chip.Violations().empty() ? "" : ", first: ",
                chip.Violations().empty() ? "" : chip.Violations().front().c_str());
    std::printf(
        "  total %.1f ms, lower bound from the sequence's waits %.1f ms, ratio %.5f (%s: "
        "<= %.2f)\n",
        totalMillis, bound, ratio,
        ratio < 1.0 ? "FAULT: shorter than its waits" : Verdict(ratio <= ratioGoal), ratioGoal);
    const double restMillis = CounterMillis(board.recording.restTicks);
    std::printf(
        "  rests: %d, %.1f ms asleep in all (%.4f of the bound); %d phases held one%s and grew "
        "by %.1f ms (%.4f of the bound), the others fell in the sequence's waits\n",
        board.recording.rests, restMillis, restMillis / bound, restPhases,
        restPhases > board.recording.rests ? " (the others: stalls)" : "", restPhaseExtraMillis,
        restPhaseExtraMillis / bound);
    std::printf(
        "  %zu phases of %.2f ms, overshoot median %.3f us, p99 %.3f us (%s: <= %.0f us), max %.3f "
        "us\n",
        overshootMicros.size(), kPhaseMillis, Percentile(overshootMicros, 0.5), p99,
        Verdict(p99 <= kOvershootP99GoalMicros), kOvershootP99GoalMicros, overshootMicros.back());
    std::printf("  phases shorter than %.2f ms: %d (%s)\n", kPhaseMillis, shortPhases,
                shortPhases == 0 ? "none, as required" : "FAULT");
    if (recorded) std::printf("  signal recorder in front: %zu changes recorded\n", trace.Size());
    if (todaysRatio) {
        const double change = ratio - *todaysRatio;
        std::printf("  ratio against the earlier build's %.5f: %+.5f (%s: within %.4f)\n",
                    *todaysRatio, change, Verdict(std::abs(change) <= kSameRatioMargin),
                    kSameRatioMargin);
    }
    if (stalled) {
        const IspChip stalledChip = ChipAfter(stalledChanges);
        bool stalledArrived = stalled->result.outcome == WriteOutcome::Written;
        for (std::size_t i = 0; i < stalledChip.FlashMemory().size(); ++i)
            stalledArrived &= stalledChip.FlashMemory()[i] == image[i];
        const double extra = stalled->totalMillis - totalMillis;
        const double recovery = MinimumRecoveryMillis();
        const double onePage = MinimumPassMillis(2) - MinimumPassMillis(1);
        const double goal = kStalls * (recovery + onePage);
        std::printf(
            "pass with %d calls held up %.0f ms each: status \"%s\", %d stalls recovered, chip "
            "holds the image: %s\n",
            kStalls, kStallMillis, WindowStatusText(stalled->result, true).c_str(),
            stalled->result.stallsRecovered, stalledArrived ? "yes" : "NO");
        std::printf(
            "  total %.1f ms, %.1f ms more than the clean pass (%s: <= %d x (reset steps and "
            "Programming Enable %.1f ms + one page %.1f ms) = %.1f ms)\n",
            stalled->totalMillis, extra, Verdict(stalledArrived && extra <= goal), kStalls,
            recovery, onePage, goal);
        if (!stalledArrived) return 1;
    }
    return imageArrived && !shorter ? 0 : 1;
}
