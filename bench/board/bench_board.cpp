// The virtual board on the real counter, as the program runs it, each figure beside its goal:
// 1. the real window on the virtual board, headless, for 20 s each: the Start tab with blink
//    (which never answers the start-up poll), the Start tab with the interface firmware
//    answering the poll, the Terminal tab with blink and nothing typed, the Start tab with blink
//    and the window Chip open; the whole process's CPU use;
// 2. blink running in real time at the window's display tick: CPU use and the LED period
//    against the program's 500 ms;
// 3. the core unpaced: simulated cycles per second of real time, and the same with one
//    breakpoint set against none;
// 4. a full 32-page write pass onto the board, its outcome and, for a written pass, its time
//    against the sum of the sequence's own waits;
// 5. the interface firmware echoing 960 bytes a second at 9600 baud for 60 s, read back as
//    the terminal reads, every 100 ms: bytes lost, the read tick's p99, the CPU use.
// Only the board's own device "COMV" is opened; COM1 to COM9 are dangling links in a
// temporary ports folder.

#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "bench_measures.h"
#include "chip_flash.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "learning_board.h"
#include "native_platform.h"
#include "port_platform.h"
#include "serial_line.h"
#include "status_texts.h"
#include "virtual_board.h"

#ifdef TM_BENCH_WINDOW
#include <QApplication>
#include <QEventLoop>
#include <QTabBar>
#include <QTimer>

#include "tform1.h"
#endif

namespace {

using BenchMeasures::CpuSeconds;

using Clock = std::chrono::steady_clock;

constexpr double kBlinkSeconds = 20.0;
constexpr auto kDisplayTick = std::chrono::milliseconds(25);  // the window's
constexpr double kBlinkPeriodMillis = 500.0;                  // _delay_ms(250) twice
constexpr double kIdleCpuGoalPercent = 3.0;
constexpr double kEchoCpuGoalPercent = 5.0;
constexpr double kPacingGoalPercent = 1.0;
constexpr double kUnpacedSeconds = 20.0;
constexpr double kSpeedGoal = 30.0;
constexpr double kRatioGoal = 1.01;
constexpr double kBreakpointRatioGoal = 0.9;
constexpr int kPages = kChipFlashBytes / kPageBytes;

const char* Verdict(bool met) {
    return met ? "goal met" : "GOAL MISSED";
}

double Seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

[[noreturn]] void Fail(const std::string& what) {
    std::fprintf(stderr, "bench_board: %s\n", what.c_str());
    std::exit(2);
}

// Temporary configuration, data and working folders before anything can open a port: no
// flash is stored, and COM1 to COM9 lead nowhere.
void MakePlaces() {
    std::string base = "/tmp/bench_board_XXXXXX";
    if (mkdtemp(base.data()) == nullptr) Fail("no temporary folder");
    const std::string ports = base + "/config/tworra-mellik/ports";
    for (const std::string& folder : {base + "/config", base + "/config/tworra-mellik", ports,
                                      base + "/data", base + "/work"}) {
        if (mkdir(folder.c_str(), 0700) != 0) Fail("cannot make " + folder);
    }
    for (int port = 1; port <= 9; ++port) {
        const std::string name = "/COM" + std::to_string(port);
        if (symlink((base + "/absent" + name).c_str(), (ports + name).c_str()) != 0)
            Fail("cannot link the COM ports");
    }
    setenv("XDG_CONFIG_HOME", (base + "/config").c_str(), 1);
    setenv("XDG_DATA_HOME", (base + "/data").c_str(), 1);
    if (chdir((base + "/work").c_str()) != 0) Fail("cannot enter the working folder");
}

const char* CpuVerdict(double percent, double goal) {
    return Verdict(percent <= goal);
}

bool Load(const char* path) {
    std::ifstream file(path);
    return HexImage::LoadHexStream(file).outcome == HexImage::LoadOutcome::Loaded;
}

std::vector<std::uint8_t> LoadedFlash() {
    return {HexImage::FlashImage.begin(), HexImage::FlashImage.begin() + IspChip::kFlashBytes};
}

bool RealTimeBlink() {
    VirtualBoard::ResetForTest(LoadedFlash());
    SerialLine::PortOpen("COMV:9600,N,8,1");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);

    const auto tick = std::chrono::duration_cast<Clock::duration>(kDisplayTick);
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

    std::printf("blink in real time for %.0f s, display tick every %lld ms\n", kBlinkSeconds,
                static_cast<long long>(kDisplayTick.count()));
    std::printf("  CPU use %.2f %% of one core (%s: <= %.0f %%)\n", cpuPercent,
                CpuVerdict(cpuPercent, kIdleCpuGoalPercent), kIdleCpuGoalPercent);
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
    return cpuPercent <= kIdleCpuGoalPercent && error <= kPacingGoalPercent;
}

struct UnpacedRun {
    double wall;
    double cyclesPerSecond;
};

// blink for kUnpacedSeconds of the chip, as fast as the core runs; with a breakpoint where the
// program never comes (the CLI after main), which the core looks out for all the same.
UnpacedRun RunUnpaced(bool breakpoint) {
    constexpr std::int64_t kFrequency = 1'000'000'000;
    constexpr std::uint16_t kNeverReached = 0x0046;
    LearningBoard::Flash flash{};
    const std::vector<std::uint8_t> blink = LoadedFlash();
    std::copy(blink.begin(), blink.end(), flash.begin());
    LearningBoard board(flash, 0, kFrequency);
    board.SetLine(PortPlatform::Line::Dtr, true, 0);
    if (breakpoint)
        board.DebugCore(0, [](AvrCore& core) { core.SetBreakpoint(kNeverReached, true); });
    const Clock::time_point start = Clock::now();
    board.AdvanceTo(static_cast<std::int64_t>(kUnpacedSeconds * kFrequency));
    const double wall = Seconds(Clock::now() - start);
    if (board.State() == LearningBoard::ChipState::Halted) Fail("blink came to the breakpoint");
    return {wall, static_cast<double>(board.ChipCycles()) / wall};
}

bool Unpaced() {
    const UnpacedRun run = RunUnpaced(false);
    const double speed = run.cyclesPerSecond / 1.2e6;
    std::printf(
        "unpaced: %.0f s of the chip in %.3f s, %.1f M cycles/s, %.1f x real time (%s: "
        ">= %.0f x)\n",
        kUnpacedSeconds, run.wall, run.cyclesPerSecond / 1e6, speed, Verdict(speed >= kSpeedGoal),
        kSpeedGoal);
    return speed >= kSpeedGoal;
}

// The best of a few runs each, alternating, so that the machine's load weighs on both alike.
bool BreakpointCost() {
    constexpr int kRuns = 3;
    double without = 0;
    double with = 0;
    for (int run = 0; run < kRuns; ++run) {
        without = std::max(without, RunUnpaced(false).cyclesPerSecond);
        with = std::max(with, RunUnpaced(true).cyclesPerSecond);
    }
    const double ratio = with / without;
    std::printf(
        "unpaced with one breakpoint set: %.1f M cycles/s against %.1f M without, ratio %.3f "
        "(%s: >= %.1f)\n",
        with / 1e6, without / 1e6, ratio, Verdict(ratio >= kBreakpointRatioGoal),
        kBreakpointRatioGoal);
    return ratio >= kBreakpointRatioGoal;
}

bool WritePass() {
    VirtualBoard::ResetForTest();
    SerialLine::PortOpen("COMV:9600,N,8,1");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    std::vector<std::uint8_t> image(IspChip::kFlashBytes);
    for (std::size_t i = 0; i < image.size(); ++i)
        image[i] = static_cast<std::uint8_t>((i * 131 + 7) ^ (i >> 3));

    QuietWriteView view;
    const double start = SerialLine::ClockMillis();
    WriteFlashImage(image, IspChip::kFlashBytes - 1, view);
    const double total = SerialLine::ClockMillis() - start;
    const std::vector<std::uint8_t> flash = VirtualBoard::Flash();
    const WriteResult& result = view.result;
    const bool written = result.outcome == WriteOutcome::Written;
    const bool arrived = written && std::equal(flash.begin(), flash.end(), image.begin());
    SerialLine::PortClose();

    std::printf("write pass of %d pages onto the virtual board on the real clock\n", kPages);
    const std::string message = ResultMessage(result, ".");
    std::printf("  outcome \"%s\"%s%s\n", std::string(StatusText(result.outcome)).c_str(),
                message.empty() ? "" : ": ", message.c_str());
    if (!written) {
        // A stopped pass says nothing of the board's speed.
        std::printf("  PASS NOT WRITTEN after %.1f ms: benchmark failed\n", total);
        return false;
    }
    const double lowerBound = MinimumPassMillis(kPages);
    const double ratio = total / lowerBound;
    std::printf("  board holds the image: %s\n", arrived ? "yes" : "NO");
    std::printf("  total %.1f ms, lower bound %.1f ms, ratio %.5f (%s: <= %.2f)\n", total,
                lowerBound, ratio, Verdict(ratio >= 1.0 && ratio <= kRatioGoal), kRatioGoal);
    if (ratio < 1.0) std::printf("  SHORTER THAN ITS WAITS: a fault\n");
    return arrived && ratio >= 1.0 && ratio <= kRatioGoal;
}

#ifdef TM_INTERFACE_HEX
constexpr double kEchoSeconds = 60.0;
constexpr double kBytesPerSecond = 960.0;
constexpr auto kReadTick = std::chrono::milliseconds(100);
constexpr std::uint32_t kTerminalTimeoutMs = 2;

// Letters only: the poll's commands would be answered, not echoed.
std::uint8_t EchoByte(std::uint64_t index) {
    return static_cast<std::uint8_t>('A' + index % 26);
}

bool Echo() {
    if (!Load(TM_INTERFACE_HEX)) Fail(std::string("cannot load ") + TM_INTERFACE_HEX);
    VirtualBoard::ResetForTest(LoadedFlash());
    SerialLine::PortOpen("COMV:9600,N,8,1");
    SerialLine::LineRts(0);
    SerialLine::LineDtr(1);
    SerialLine::PortSetTimeouts(kTerminalTimeoutMs);
    SerialLine::WaitMillis(10);

    const auto byteGap = std::chrono::duration_cast<Clock::duration>(
        std::chrono::duration<double>(1.0 / kBytesPerSecond));
    std::uint64_t sent = 0;
    std::uint64_t received = 0;
    std::uint64_t garbled = 0;
    std::uint8_t expected = EchoByte(0);
    std::vector<double> tickMillis;
    // A byte counts as garbled when it is not the letter after the one before; the count
    // goes on from what arrived, so that one bad byte is counted once.
    const auto readTick = [&] {
        const Clock::time_point begin = Clock::now();
        for (std::uint32_t pending = SerialLine::PortPendingInput(); pending > 0; --pending) {
            const int value = SerialLine::PortReadByte();
            if (value < 0) continue;
            ++received;
            if (value != expected) ++garbled;
            const int letter = value >= 'A' && value <= 'Z' ? value : expected;
            expected = static_cast<std::uint8_t>('A' + (letter - 'A' + 1) % 26);
        }
        tickMillis.push_back(Seconds(Clock::now() - begin) * 1000.0);
    };

    const double cpuStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    const Clock::time_point end = start + std::chrono::duration_cast<Clock::duration>(
                                              std::chrono::duration<double>(kEchoSeconds));
    Clock::time_point nextByte = start;
    Clock::time_point nextTick = start + kReadTick;
    while (nextByte < end) {
        if (Clock::now() >= nextByte) {
            SerialLine::PortWriteByte(EchoByte(sent++));
            nextByte += byteGap;
        }
        if (Clock::now() >= nextTick) {
            readTick();
            nextTick += kReadTick;
        }
        std::this_thread::sleep_until(std::min(nextByte, nextTick));
    }
    // The last bytes' way back.
    std::this_thread::sleep_for(kReadTick);
    readTick();
    const double wall = Seconds(Clock::now() - start);
    const double cpuPercent = (CpuSeconds() - cpuStart) / wall * 100.0;
    SerialLine::PortClose();

    std::sort(tickMillis.begin(), tickMillis.end());
    const double p99 =
        tickMillis[static_cast<std::size_t>(0.99 * static_cast<double>(tickMillis.size() - 1))];
    const std::uint64_t lost = sent > received ? sent - received : 0;
    std::printf("interface firmware echo, %.0f bytes/s at 9600 baud for %.0f s\n", kBytesPerSecond,
                kEchoSeconds);
    std::printf("  sent %llu, came back %llu: lost %llu, garbled %llu (%s: none)\n",
                static_cast<unsigned long long>(sent), static_cast<unsigned long long>(received),
                static_cast<unsigned long long>(lost), static_cast<unsigned long long>(garbled),
                Verdict(lost == 0 && garbled == 0));
    std::printf("  read tick every %lld ms: p99 %.3f ms, max %.3f ms\n",
                static_cast<long long>(kReadTick.count()), p99, tickMillis.back());
    std::printf("  CPU use %.2f %% of one core (%s: <= %.0f %%)\n", cpuPercent,
                CpuVerdict(cpuPercent, kEchoCpuGoalPercent), kEchoCpuGoalPercent);
    return lost == 0 && garbled == 0 && cpuPercent <= kEchoCpuGoalPercent;
}
#endif

#ifdef TM_BENCH_WINDOW
constexpr double kWindowSeconds = 20.0;
constexpr int kWindowSettleMs = 2500;  // the chip starts and the first poll ticks go by
constexpr int kTerminalTab = 2;

struct WindowCase {
    const char* name;
    const char* hex;
    bool terminalTab;
    bool chipWindow;
};

void Wait(double ms) {
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(ms), Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// The window as the program shows it with --virtual-board, the board holding the case's
// program; the process does nothing else while it is measured.
bool Window(const WindowCase& shown) {
    if (!Load(shown.hex)) Fail(std::string("cannot load ") + shown.hex);
    VirtualBoard::ResetForTest(LoadedFlash());
    double cpuPercent = 0.0;
    {
        TForm1 window(TForm1::StartPort::VirtualBoard);
        window.show();
        if (shown.terminalTab) window.TabControl1Tabs->setCurrentIndex(kTerminalTab);
        if (shown.chipWindow) window.Chip1->trigger();
        Wait(kWindowSettleMs);
        const double cpuStart = CpuSeconds();
        const Clock::time_point start = Clock::now();
        Wait(kWindowSeconds * 1000.0);
        cpuPercent = (CpuSeconds() - cpuStart) / Seconds(Clock::now() - start) * 100.0;
    }
    std::printf("window, %s, %.0f s: CPU use %.2f %% of one core (%s: <= %.0f %%)\n", shown.name,
                kWindowSeconds, cpuPercent, CpuVerdict(cpuPercent, kIdleCpuGoalPercent),
                kIdleCpuGoalPercent);
    return cpuPercent <= kIdleCpuGoalPercent;
}

bool Windows() {
    static const WindowCase kCases[] = {
        {"Start tab, blink (no answer to the poll)", TM_BLINK_HEX, false, false},
#ifdef TM_INTERFACE_HEX
        {"Start tab, interface firmware answering the poll", TM_INTERFACE_HEX, false, false},
#endif
        {"Terminal tab, blink, nothing typed", TM_BLINK_HEX, true, false},
        {"Start tab, blink, window Chip open", TM_BLINK_HEX, false, true},
    };
    bool met = true;
    for (const WindowCase& shown : kCases) met = Window(shown) && met;
    return met;
}
#endif

}  // namespace

int main([[maybe_unused]] int argc, [[maybe_unused]] char* argv[]) {
    // Each figure shows as soon as it is measured.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    MakePlaces();
#ifdef TM_BENCH_WINDOW
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication application(argc, argv);
#endif
    PortPlatform::Install(VirtualBoard::InFrontOf(PortPlatform::Native()));
    SerialLine::ClockStart();
    bool met = true;
#ifdef TM_BENCH_WINDOW
    met = Windows() && met;
#endif
    if (!Load(TM_BLINK_HEX)) Fail(std::string("cannot load ") + TM_BLINK_HEX);
    met = RealTimeBlink() && met;
    met = Unpaced() && met;
    met = BreakpointCost() && met;
    met = WritePass() && met;
#ifdef TM_INTERFACE_HEX
    met = Echo() && met;
#endif
    return met ? 0 : 1;
}
