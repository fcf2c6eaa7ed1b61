// The virtual board on the real counter, as the program runs it:
// 1. blink running in real time with a 30 Hz display timer: the process's CPU use and the
//    LED period against the program's 500 ms;
// 2. the core unpaced: simulated cycles per second of real time;
// 3. a full 32-page write pass onto the board, against the sum of the pass's waits.
// Only the board's own device "COMV" is opened.

#include <sys/resource.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <thread>
#include <vector>

#include "flash_writer.h"
#include "hex_image.h"
#include "learning_board.h"
#include "port_platform.h"
#include "serial_line.h"
#include "virtual_board.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kBlinkSeconds = 20.0;
constexpr double kDisplayHz = 30.0;
constexpr double kBlinkPeriodMillis = 500.0;  // _delay_ms(250) twice
constexpr double kCpuGoalPercent = 5.0;
constexpr double kPacingGoalPercent = 1.0;
constexpr double kUnpacedSeconds = 20.0;
constexpr double kSpeedGoal = 20.0;
constexpr double kRatioGoal = 1.01;

// The waits of one pass as the write sequence prescribes them: the preparation (400, 10, 100,
// 10, 5, 20 ms), Programming Enable and Chip Erase of 19.2 ms each with 5 and 10 ms after
// them; per page 33 instructions and 5 ms; 5 ms as the chip is released.
constexpr double kInstructionMillis = 32 * 4 * 0.15;
constexpr double kBeforePagesMillis = 545.0 + kInstructionMillis + 5.0 + kInstructionMillis + 10.0;
constexpr double kPageMillis = 33 * kInstructionMillis + 5.0;
constexpr int kPages = 32;
constexpr double kLowerBoundMillis = kBeforePagesMillis + kPages * kPageMillis + 5.0;

class SilentView : public FlashWriteView {
  public:
    void SetProgressMaximum(int) override {}
    void SetProgressPosition(int) override {}
    void ShowResult(const WriteResult& shown) override { result = shown; }
    void LetMessagesThrough() override {}
    WriteResult result;
};

const char* Verdict(bool met) {
    return met ? "goal met" : "GOAL MISSED";
}

double CpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

bool LoadBlink() {
    std::ifstream file(TM_BLINK_HEX);
    return HexImage::LoadHexStream(file).outcome == HexImage::LoadOutcome::Loaded;
}

std::vector<std::uint8_t> BlinkFlash() {
    return {HexImage::FlashImage.begin(), HexImage::FlashImage.begin() + IspChip::kFlashBytes};
}

bool RealTimeBlink() {
    VirtualBoard::ResetForTest(BlinkFlash());
    SerialLine::PortOpen("COMV:9600,N,8,1");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);

    const auto tick = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / kDisplayHz));
    std::vector<double> edges;
    bool lit = VirtualBoard::Led1Lit();
    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point next = start;
    while (Seconds(Clock::now() - start) < kBlinkSeconds) {
        next += tick;
        std::this_thread::sleep_until(next);
        VirtualBoard::CatchUp();
        if (VirtualBoard::Led1Lit() != lit) {
            lit = !lit;
            edges.push_back(Seconds(Clock::now() - start) * 1000.0);
        }
    }
    const double wall = Seconds(Clock::now() - start);
    const double cpuPercent = (CpuSeconds() - cpuStart) / wall * 100.0;
    SerialLine::PortClose();

    std::printf("blink in real time for %.0f s, display timer %.0f Hz\n", kBlinkSeconds,
                kDisplayHz);
    std::printf("  CPU use %.2f %% of one core (%s: <= %.0f %%)\n", cpuPercent,
                Verdict(cpuPercent <= kCpuGoalPercent), kCpuGoalPercent);
    if (edges.size() < 3) {
        std::printf("  LED1 changed %zu times: NOT BLINKING\n", edges.size());
        return false;
    }
    // Whole periods between the first and the last change seen; each change is seen up to one
    // display tick late, which the long span makes small.
    const double halfPeriods = static_cast<double>(edges.size() - 1);
    const double period = (edges.back() - edges.front()) / halfPeriods * 2.0;
    const double error = std::fabs(period - kBlinkPeriodMillis) / kBlinkPeriodMillis * 100.0;
    std::printf("  LED1 period %.2f ms over %zu changes, error %.3f %% (%s: <= %.0f %%)\n", period,
                edges.size(), error, Verdict(error <= kPacingGoalPercent), kPacingGoalPercent);
    return cpuPercent <= kCpuGoalPercent && error <= kPacingGoalPercent;
}

bool Unpaced() {
    constexpr std::int64_t kFrequency = 1'000'000'000;
    LearningBoard::Flash flash{};
    const std::vector<std::uint8_t> blink = BlinkFlash();
    std::copy(blink.begin(), blink.end(), flash.begin());
    LearningBoard board(flash, 0, kFrequency);
    board.SetLine(PortPlatform::Line::Dtr, true, 0);
    const Clock::time_point start = Clock::now();
    board.AdvanceTo(static_cast<std::int64_t>(kUnpacedSeconds * kFrequency));
    const double wall = Seconds(Clock::now() - start);
    const double cyclesPerSecond = static_cast<double>(board.ChipCycles()) / wall;
    const double speed = cyclesPerSecond / 1.2e6;
    std::printf(
        "unpaced: %.0f s of the chip in %.3f s, %.1f M cycles/s, %.1f x real time (%s: "
        ">= %.0f x)\n",
        kUnpacedSeconds, wall, cyclesPerSecond / 1e6, speed, Verdict(speed >= kSpeedGoal),
        kSpeedGoal);
    return speed >= kSpeedGoal;
}

bool WritePass() {
    VirtualBoard::ResetForTest();
    SerialLine::PortOpen("COMV:9600,N,8,1");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    for (std::size_t i = 0; i < HexImage::FlashImage.size(); ++i)
        HexImage::FlashImage[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 3));
    HexImage::HighestAddress = IspChip::kFlashBytes - 1;

    SilentView view;
    const double start = SerialLine::ClockMillis();
    WriteFlashImage(view);
    const double total = SerialLine::ClockMillis() - start;
    const std::vector<std::uint8_t> flash = VirtualBoard::Flash();
    const bool arrived = view.result.outcome == WriteOutcome::Written &&
                         std::equal(flash.begin(), flash.end(), HexImage::FlashImage.begin());
    SerialLine::PortClose();

    const double ratio = total / kLowerBoundMillis;
    std::printf("write pass of %d pages onto the virtual board on the real clock\n", kPages);
    std::printf("  board holds the image: %s\n", arrived ? "yes" : "NO");
    std::printf("  total %.1f ms, lower bound %.1f ms, ratio %.5f (%s: <= %.2f)\n", total,
                kLowerBoundMillis, ratio, Verdict(ratio >= 1.0 && ratio <= kRatioGoal), kRatioGoal);
    if (ratio < 1.0) std::printf("  SHORTER THAN ITS WAITS: a fault\n");
    return arrived && ratio >= 1.0 && ratio <= kRatioGoal;
}

}  // namespace

int main() {
    SerialLine::ClockStart();
    if (!LoadBlink()) {
        std::fprintf(stderr, "bench_board: cannot load %s\n", TM_BLINK_HEX);
        return 1;
    }
    bool met = RealTimeBlink();
    met = Unpaced() && met;
    met = WritePass() && met;
    return met ? 0 : 1;
}
