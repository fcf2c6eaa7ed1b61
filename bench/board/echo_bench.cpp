// The real window on the virtual board, in real time: a new board holds the interface
// firmware, which echoes every byte; text is typed into the terminal's text box at the full
// line rate of 9600 baud (960 bytes a second) for a minute, and the echo comes back into both
// receive boxes. Prints the bytes sent and shown, the bytes lost (goal: none), whether the
// line ever stood idle, the duration of the receive tick and of the board's display tick,
// and the CPU use of the whole process.
//
// Run by hand, headless: the target run_bench_echo, or
// QT_QPA_PLATFORM=offscreen bench_echo [--seconds N] [--signals]
// Only the board's own device "COMV" is opened: the settings file selects it, and COM1 to COM9
// are dangling links in a temporary ports folder, so no real serial device can be reached.

#include <QAction>
#include <QApplication>
#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QPlainTextEdit>
#include <QTabBar>
#include <QTest>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "bench_measures.h"
#include "bench_places.h"
#include "native_platform.h"
#include "port_settings.h"
#include "serial_line.h"
#include "shown_text.h"
#include "terminal_lines.h"
#include "tform1.h"
#include "tick_start.h"
#include "virtual_board.h"

namespace {

using BenchPlaces::Fail;

using BenchMeasures::CpuSeconds;
using BenchMeasures::Percentile;

using Clock = std::chrono::steady_clock;

constexpr double kBytesPerSecond = 960.0;  // 9600 baud, 10 bits a byte
constexpr double kFrameMs = 1000.0 / kBytesPerSecond;
constexpr int kTerminalTab = 2;
// Typed text: letters and digits, then Enter. The firmware answers a blank, '8' and '9' as
// commands of the start-up poll, so the text has none of them.
constexpr std::string_view kTypedText =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz01234567\r";
// The typing runs this many bytes ahead of the line, so that a late turn of the event loop
// finds the line still busy.
constexpr int kLeadBytes = 32;
constexpr int kTypingStepMs = 1;
// Time for the firmware to start before the terminal is entered, and for the last echoes to
// reach the boxes after the typing has stopped.
constexpr int kSettleMs = 300;
constexpr int kDrainMs = 1000;

double MillisBetween(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// Follows the typed text through what a box shows: every value in order is the next byte of
// the text, unless bytes were lost before it.
class EchoCheck {
  public:
    void Take(std::uint8_t value) {
        ++count;
        if (value == kTypedText[expected_ % kTypedText.size()]) {
            ++expected_;
            return;
        }
        ++gaps;
        for (std::size_t ahead = 1; ahead <= kTypedText.size(); ++ahead) {
            if (kTypedText[(expected_ + ahead) % kTypedText.size()] == value) {
                expected_ += ahead + 1;
                return;
            }
        }
        ++strangers;
    }

    std::uint64_t count = 0;
    std::uint64_t gaps = 0;       // places where bytes are missing or wrong
    std::uint64_t strangers = 0;  // values that were never typed

  private:
    std::size_t expected_ = 0;
};

// The byte box: decimal values, each followed by a blank.
class ByteBoxReader {
  public:
    explicit ByteBoxReader(EchoCheck& check) : check_(check) {}
    void operator()(QChar character) {
        if (character.isDigit()) {
            value_ = value_ * 10 + character.digitValue();
        } else if (character == u' ') {
            check_.Take(static_cast<std::uint8_t>(value_));
            value_ = 0;
        }
    }

  private:
    EchoCheck& check_;
    int value_ = 0;
};

// The port's transmitter as the board runs it: a frame starts when it is written or when the
// one before ends. The line stands idle where a byte comes after the line has fallen free.
struct LineModel {
    void Written(Clock::time_point at) {
        if (written > 0 && at > free) {
            const double gap = MillisBetween(free, at);
            idleMs += gap;
            longestIdleMs = std::max(longestIdleMs, gap);
            ++idleGaps;
        }
        if (written == 0) first = at;
        const Clock::time_point start = written > 0 ? std::max(at, free) : at;
        free = start + std::chrono::duration_cast<Clock::duration>(
                           std::chrono::duration<double, std::milli>(kFrameMs));
        ++written;
    }

    double BusyPercent() const {
        return static_cast<double>(written) * kFrameMs / MillisBetween(first, free) * 100.0;
    }

    std::uint64_t written = 0;
    Clock::time_point first;
    Clock::time_point free;
    double idleMs = 0.0;
    double longestIdleMs = 0.0;
    std::uint64_t idleGaps = 0;
};

void PrintTicks(const char* name, const std::vector<double>& ms) {
    std::printf("  %s over %zu ticks: median %.2f ms, p99 %.2f ms, max %.2f ms\n", name, ms.size(),
                Percentile(ms, 0.5), Percentile(ms, 0.99), Percentile(ms, 1.0));
}

void Type(QPlainTextEdit* box, char character) {
    if (character == '\r') {
        QTest::keyClick(box, Qt::Key_Return);
    } else {
        QTest::keyClick(box, character);
    }
}

void Wait(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

struct Options {
    double seconds;
    bool signalWindow;  // the window Signale open meanwhile
};

Options ReadOptions(QApplication& application) {
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Echo of text typed at 9600 baud through the virtual board."));
    parser.addHelpOption();
    const QCommandLineOption secondsOption(QStringLiteral("seconds"),
                                           QStringLiteral("Seconds of typing (default 60)."),
                                           QStringLiteral("seconds"), QStringLiteral("60"));
    parser.addOption(secondsOption);
    const QCommandLineOption signalsOption(
        QStringLiteral("signals"), QStringLiteral("With the window Signale open, following live."));
    parser.addOption(signalsOption);
    parser.process(application);
    bool number = false;
    const double seconds = parser.value(secondsOption).toDouble(&number);
    if (!number || seconds <= 0) {
        std::fprintf(stderr, "bench_echo: --seconds takes a positive number\n");
        std::exit(2);
    }
    return {seconds, parser.isSet(signalsOption)};
}

}  // namespace

int main(int argc, char* argv[]) {
    // The settings file selects the virtual board; no flash is stored.
    const BenchPlaces::Places places = BenchPlaces::Make("bench_echo", "COMV");
    QApplication application(argc, argv);
    const Options options = ReadOptions(application);
    const double seconds = options.seconds;

    PortPlatform::Install(VirtualBoard::InFrontOf(PortPlatform::Native()));
    VirtualBoard::Install();
    auto window = std::make_unique<TForm1>();
    window->show();
    if (PortSettings::PortNumber != PortSettings::kVirtualBoardPortNumber ||
        SerialLine::PortUsable() != 1) {
        Fail("the virtual board did not open as port 10");
    }
    Wait(kSettleMs);
    const VirtualBoard::ChipState state = VirtualBoard::State();
    if (state != VirtualBoard::ChipState::Running && state != VirtualBoard::ChipState::Sleeping)
        Fail("the chip does not run");
    window->TabControl1Tabs->setCurrentIndex(kTerminalTab);
    if (options.signalWindow) window->Signale1->trigger();

    EchoCheck byteBox;
    EchoCheck textBox;
    ShownText byteReader(window->MemoBinIn->document(), ByteBoxReader(byteBox));
    ShownText textReader(window->MemoTextIn->document(), [&textBox](QChar character) {
        textBox.Take(character == TerminalLines::ShownCharacter(TerminalLines::kCarriageReturn)
                         ? TerminalLines::kCarriageReturn
                         : static_cast<std::uint8_t>(character.unicode()));
    });

    std::vector<double> receiveTickMs;
    TickStart receiveTickStart;
    window->Timer1.installEventFilter(&receiveTickStart);
    QObject::connect(&window->Timer1, &QTimer::timeout, &receiveTickStart, [&] {
        receiveTickMs.push_back(MillisBetween(receiveTickStart.at, Clock::now()));
        if (!byteReader.ReadNew() || !textReader.ReadNew())
            Fail("the box dropped the line being read");
    });
    std::vector<double> displayTickMs;
    TickStart displayTickStart;
    window->BoardTimer.installEventFilter(&displayTickStart);
    QObject::connect(&window->BoardTimer, &QTimer::timeout, &displayTickStart, [&] {
        displayTickMs.push_back(MillisBetween(displayTickStart.at, Clock::now()));
    });

    // Every step types what is due by then, kLeadBytes ahead of the line.
    const auto total = static_cast<std::uint64_t>(std::llround(seconds * kBytesPerSecond));
    LineModel line;
    std::uint64_t typed = 0;
    double latestStepMs = 0.0;  // the longest wait between two typing steps
    QEventLoop loop;
    QTimer typing;
    typing.setTimerType(Qt::PreciseTimer);
    typing.setInterval(kTypingStepMs);
    const double cpuAtStart = CpuSeconds();
    const Clock::time_point start = Clock::now();
    Clock::time_point lastStep = start;
    QObject::connect(&typing, &QTimer::timeout, [&] {
        const Clock::time_point now = Clock::now();
        latestStepMs = std::max(latestStepMs, MillisBetween(lastStep, now));
        lastStep = now;
        const auto due = std::min<std::uint64_t>(
            total, kLeadBytes + static_cast<std::uint64_t>(MillisBetween(start, now) / kFrameMs));
        for (; typed < due; ++typed) {
            line.Written(Clock::now());
            Type(window->MemoTextOut, kTypedText[typed % kTypedText.size()]);
        }
        if (typed == total) {
            typing.stop();
            QTimer::singleShot(kDrainMs, &loop, &QEventLoop::quit);
        }
    });
    typing.start();
    loop.exec();
    const Clock::time_point end = Clock::now();
    const double wallSeconds = MillisBetween(start, end) / 1000.0;
    const double cpuPercent = (CpuSeconds() - cpuAtStart) / wallSeconds * 100.0;

    const std::uint64_t lost = typed > byteBox.count ? typed - byteBox.count : 0;
    std::printf(
        "Echo through the virtual board's interface firmware, 9600 baud, %.0f s of typing "
        "(%.0f s with the drain)%s\n",
        seconds, wallSeconds, options.signalWindow ? ", the window Signale open" : "");
    std::printf(
        "  bytes typed into the text box %llu; the line busy %.3f %% from the first "
        "byte to the last frame's end\n",
        static_cast<unsigned long long>(typed), line.BusyPercent());
    std::printf(
        "  line idle %.2f ms in %llu gaps, longest %.2f ms; typing steps at most %.2f ms "
        "apart (lead %d bytes, %.1f ms)\n",
        line.idleMs, static_cast<unsigned long long>(line.idleGaps), line.longestIdleMs,
        latestStepMs, kLeadBytes, kLeadBytes * kFrameMs);
    std::printf("  echoed and shown in the byte box %llu, in the text box %llu\n",
                static_cast<unsigned long long>(byteBox.count),
                static_cast<unsigned long long>(textBox.count));
    std::printf(
        "  lost %llu (%s: none); places where the echo departs from the typed text (a loss "
        "or a wrong value): byte box %llu, text box %llu; values never typed %llu\n",
        static_cast<unsigned long long>(lost), lost == 0 ? "goal met" : "GOAL MISSED",
        static_cast<unsigned long long>(byteBox.gaps),
        static_cast<unsigned long long>(textBox.gaps),
        static_cast<unsigned long long>(byteBox.strangers + textBox.strangers));
    PrintTicks("receive tick (Timer1Timer)", receiveTickMs);
    PrintTicks("display tick (the chip's catch-up)", displayTickMs);
    std::printf("  CPU of the whole process: %.1f %% of one core\n", cpuPercent);

    const bool met = lost == 0 && textBox.count == byteBox.count && byteBox.gaps == 0 &&
                     textBox.gaps == 0 && byteBox.strangers + textBox.strangers == 0;
    window.reset();
    application.processEvents();
    SerialLine::PortClose();
    QDir(QString::fromStdString(places.base)).removeRecursively();
    return met ? 0 : 1;
}
