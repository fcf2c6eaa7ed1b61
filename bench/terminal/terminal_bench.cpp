// The real window's terminal on a pseudo-terminal that a second process feeds at a paced
// byte rate: bytes shown in the byte box against bytes sent, the duration of each receive
// tick, the CPU use of the window's process and its memory over the run.
// Goals at 11,520 bytes/s (115200 baud, 8N1): nothing lost, no purge, p99 tick under 20 ms,
// memory flat once the receive boxes hold their limit of lines.
//
// Run by hand, headless: QT_QPA_PLATFORM=offscreen bench_terminal [main seconds] [sweep seconds]
// (a sweep of 0 seconds runs the line rate alone)
// (the target run_bench_terminal does so). COM1 is a link in a temporary ports folder to the
// pseudo-terminal; the bench stops before the window exists when that link is missing.

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "bench_measures.h"
#include "bench_places.h"
#include "native_platform.h"
#include "serial_line.h"
#include "shown_text.h"
#include "tform1.h"
#include "tick_start.h"

namespace {

using BenchMeasures::CpuSeconds;
using BenchMeasures::Percentile;

constexpr double kBytesPerSecondAt115200 = 11'520.0;  // 10 bits a byte
constexpr int kTerminalTab = 2;
constexpr int kBaudItem115200 = 8;
constexpr double kFeedStepMs = 1.0;
// Ticks after the feed has stopped, so that the last bytes reach the boxes.
constexpr int kDrainMs = 1000;

using Clock = std::chrono::steady_clock;

double MillisSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

using BenchPlaces::Fail;

struct FeedResult {
    std::uint64_t sent = 0;      // bytes due at the rate
    std::uint64_t accepted = 0;  // bytes the pseudo-terminal took; the rest it refused as full
};

void AddMillis(timespec& time, double ms) {
    time.tv_nsec += static_cast<long>(ms * 1'000'000.0);
    while (time.tv_nsec >= 1'000'000'000L) {
        time.tv_nsec -= 1'000'000'000L;
        ++time.tv_sec;
    }
}

// The feeding process: after the start byte, writes the stream numbers' low bytes at the
// rate, every millisecond what is due. A full pseudo-terminal refuses bytes as a full
// receive buffer would drop them, so that the feed keeps to the line's pace.
[[noreturn]] void Feed(int master, int startPipe, int resultPipe, double bytesPerSecond,
                       double seconds) {
    char start = 0;
    if (read(startPipe, &start, 1) != 1) _exit(2);
    fcntl(master, F_SETFL, fcntl(master, F_GETFL) | O_NONBLOCK);
    std::array<std::uint8_t, 1 << 16> chunk{};
    FeedResult result;
    timespec next{};
    clock_gettime(CLOCK_MONOTONIC, &next);
    const auto total = static_cast<std::uint64_t>(bytesPerSecond * seconds);
    for (double elapsedMs = kFeedStepMs; result.sent < total; elapsedMs += kFeedStepMs) {
        AddMillis(next, kFeedStepMs);
        clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &next, nullptr);
        const auto due =
            std::min(total, static_cast<std::uint64_t>(bytesPerSecond * elapsedMs / 1000.0));
        const std::size_t count = std::min<std::size_t>(due - result.sent, chunk.size());
        for (std::size_t i = 0; i < count; ++i)
            chunk[i] = static_cast<std::uint8_t>(result.accepted + i);
        const ssize_t written = write(master, chunk.data(), count);
        if (written > 0) result.accepted += static_cast<std::uint64_t>(written);
        result.sent += count;
    }
    if (write(resultPipe, &result, sizeof result) != static_cast<ssize_t>(sizeof result)) _exit(3);
    _exit(0);
}

// Follows what the byte box shows: every value in order is the low byte of the next stream
// number, unless bytes were lost before it.
class ByteStream {
  public:
    void Take(QChar character) {
        if (character.isDigit()) {
            value_ = value_ * 10 + character.digitValue();
            return;
        }
        if (character != u' ') return;
        if (value_ != static_cast<int>(count_ & 0xFF)) {
            ++gaps;
            count_ = static_cast<std::uint64_t>(value_);
        }
        ++count;
        ++count_;
        value_ = 0;
    }

    std::uint64_t count = 0;
    std::uint64_t gaps = 0;  // places where bytes are missing

  private:
    int value_ = 0;
    std::uint64_t count_ = 0;  // the expected stream number, as far as its low byte tells
};

long ResidentKilobytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
    }
    return -1;
}

struct RunResult {
    double bytesPerSecond;
    FeedResult feed;
    std::uint64_t shown;
    std::uint64_t gaps;
    std::vector<double> tickMs;
    double cpuShare;
    std::vector<long> residentKb;  // once a second
};

RunResult Run(QApplication& application, const BenchPlaces::Places& places, double bytesPerSecond,
              double seconds) {
    const int master = BenchPlaces::LinkPseudoTerminal(places, 1);

    int startPipe[2];
    int resultPipe[2];
    if (pipe(startPipe) != 0 || pipe(resultPipe) != 0) Fail("no pipe");
    const pid_t feeder = fork();
    if (feeder < 0) Fail("no feeding process");
    if (feeder == 0) Feed(master, startPipe[0], resultPipe[1], bytesPerSecond, seconds);
    close(startPipe[0]);
    close(resultPipe[1]);

    auto window = std::make_unique<TForm1>();
    window->show();
    if (SerialLine::PortUsable() != 1) Fail("COM1 did not open");
    window->TabControl1Tabs->setCurrentIndex(kTerminalTab);
    window->BaudSel->setCurrentIndex(kBaudItem115200);
    if (SerialLine::PortUsable() != 1) Fail("COM1 did not reopen at 115200 baud");

    RunResult result{bytesPerSecond, {}, 0, 0, {}, 0.0, {}};
    ByteStream stream;
    ShownText shown(window->MemoBinIn->document(),
                    [&stream](QChar character) { stream.Take(character); });
    TickStart tickStart;
    window->Timer1.installEventFilter(&tickStart);
    // Connected after the window's own handler, so it runs when the tick is done.
    QObject::connect(&window->Timer1, &QTimer::timeout, &tickStart, [&] {
        result.tickMs.push_back(
            std::chrono::duration<double, std::milli>(Clock::now() - tickStart.at).count());
        if (!shown.ReadNew()) Fail("the box dropped more lines than one tick adds");
    });
    QTimer memory;
    QObject::connect(&memory, &QTimer::timeout,
                     [&] { result.residentKb.push_back(ResidentKilobytes()); });
    result.residentKb.push_back(ResidentKilobytes());
    memory.start(1000);

    const double cpuAtStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    if (write(startPipe[1], "s", 1) != 1) Fail("feeding process gone");
    QEventLoop loop;
    QTimer::singleShot(static_cast<int>(seconds * 1000.0) + kDrainMs, &loop, &QEventLoop::quit);
    loop.exec();
    result.cpuShare = (CpuSeconds() - cpuAtStart) / (MillisSince(start) / 1000.0);
    result.residentKb.push_back(ResidentKilobytes());

    if (read(resultPipe[0], &result.feed, sizeof result.feed) !=
        static_cast<ssize_t>(sizeof result.feed)) {
        Fail("no result from the feeding process");
    }
    waitpid(feeder, nullptr, 0);
    result.shown = stream.count;
    result.gaps = stream.gaps;
    window.reset();
    application.processEvents();
    SerialLine::PortClose();
    close(startPipe[1]);
    close(resultPipe[0]);
    close(master);
    return result;
}

std::uint64_t Lost(const RunResult& run) {
    return run.feed.sent - run.shown;
}

void Report(const char* title, const RunResult& run, double seconds) {
    std::printf("%s: %.0f bytes/s (%.1f x 115200 baud) for %.0f s\n", title, run.bytesPerSecond,
                run.bytesPerSecond / kBytesPerSecondAt115200, seconds);
    std::printf(
        "  bytes sent %llu, taken by the pseudo-terminal %llu, shown %llu, lost %llu, gaps %llu\n",
        static_cast<unsigned long long>(run.feed.sent),
        static_cast<unsigned long long>(run.feed.accepted),
        static_cast<unsigned long long>(run.shown), static_cast<unsigned long long>(Lost(run)),
        static_cast<unsigned long long>(run.gaps));
    std::printf("  receive tick over %zu ticks: median %.2f ms, p99 %.2f ms, max %.2f ms\n",
                run.tickMs.size(), Percentile(run.tickMs, 0.5), Percentile(run.tickMs, 0.99),
                Percentile(run.tickMs, 1.0));
    std::printf("  CPU of the window's process: %.1f %% of one core\n", run.cpuShare * 100.0);
    const std::vector<long>& kb = run.residentKb;
    std::printf("  resident memory (KiB) at the start and every 10 s:");
    for (std::size_t second = 0; second < kb.size(); second += 10) std::printf(" %ld", kb[second]);
    std::printf("; at the end %ld, highest %ld\n", kb.back(),
                *std::max_element(kb.begin(), kb.end()));
}

}  // namespace

int main(int argc, char* argv[]) {
    const double mainSeconds = argc > 1 ? std::atof(argv[1]) : 60.0;
    const double sweepSeconds = argc > 2 ? std::atof(argv[2]) : 15.0;
    PortPlatform::Install(PortPlatform::Native());

    const BenchPlaces::Places places = BenchPlaces::Make("bench_terminal", "COM1");
    QApplication application(argc, argv);
    Report("Line rate", Run(application, places, kBytesPerSecondAt115200, mainSeconds),
           mainSeconds);
    if (sweepSeconds > 0) {
        Report("Ten times the line rate",
               Run(application, places, 10 * kBytesPerSecondAt115200, mainSeconds), mainSeconds);

        std::printf("Headroom, %.0f s a rate:\n", sweepSeconds);
        double highestWhole = 0.0;
        for (double factor : {1.5, 2.0, 2.5, 3.0, 3.5, 4.0, 6.0, 10.0, 20.0}) {
            const RunResult run =
                Run(application, places, factor * kBytesPerSecondAt115200, sweepSeconds);
            std::printf("  %6.0f bytes/s: sent %llu, shown %llu, lost %llu, tick p99 %.2f ms\n",
                        run.bytesPerSecond, static_cast<unsigned long long>(run.feed.sent),
                        static_cast<unsigned long long>(run.shown),
                        static_cast<unsigned long long>(Lost(run)), Percentile(run.tickMs, 0.99));
            if (Lost(run) == 0) highestWhole = std::max(highestWhole, run.bytesPerSecond);
        }
        std::printf("Highest rate with nothing lost: %.0f bytes/s\n", highestWhole);
    }
    QDir(QString::fromStdString(places.base)).removeRecursively();
    return 0;
}
