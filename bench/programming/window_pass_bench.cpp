// Write passes of 30 pages through the real window onto a pseudo-terminal, timed at the line
// calls themselves: the pass from its first line change to its last against the sum of the
// sequence's own waits, and every page pause (the page's last line change to the next page's
// first) against its 5 ms. The window raises its priority for each pass as it always does.
// Goal: within 1.002 of the lower bound.
//
// Run by hand: QT_QPA_PLATFORM=offscreen bench_window_pass [passes] (the target
// run_bench_window_pass does so), or under an X server. COM1 is a link in a temporary ports
// folder to the pseudo-terminal; the bench stops before the window exists when that link is
// missing.

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QApplication>
#include <QDir>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTabBar>
#include <QTimer>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bench_places.h"
#include "flash_writer.h"
#include "hex_image.h"
#include "native_platform.h"
#include "serial_line.h"
#include "tform1.h"

namespace {

constexpr int kUploadTab = 1;
constexpr int kPages = 30;
constexpr double kRatioGoal = 1.002;
// The line changes of a pass: 5 + 6 before Programming Enable, 128 for each of its and Chip
// Erase's four bytes and a DTR off after each; per page 132 bytes of 32 and a DTR off.
constexpr std::size_t kCommonStartChanges = 3;
constexpr std::size_t kBeforePagesChanges = 5 + 6 + 128 + 1 + 128 + 1;
constexpr std::size_t kPageChanges = 132 * 32 + 1;
constexpr std::size_t kAfterPagesChanges = 8;

using Clock = std::chrono::steady_clock;

using BenchPlaces::Fail;

// Filled by the ioctl below while a pass runs, room made beforehand.
std::vector<Clock::time_point> lineCalls;
bool recording = false;

}  // namespace

// Every ioctl of the executable comes here first, the port back end's included: the line
// calls are timed as they return, then passed on.
extern "C" int ioctl(int descriptor, unsigned long request, ...) __THROW {
    using Ioctl = int (*)(int, unsigned long, void*);
    static const auto next = reinterpret_cast<Ioctl>(dlsym(RTLD_NEXT, "ioctl"));
    va_list arguments;
    va_start(arguments, request);
    void* argument = va_arg(arguments, void*);
    va_end(arguments);
    const int result = next(descriptor, request, argument);
    if (recording && (request == TIOCMBIS || request == TIOCMBIC || request == TIOCSBRK ||
                      request == TIOCCBRK)) {
        lineCalls.push_back(Clock::now());
    }
    return result;
}

namespace {

double Millis(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

// A HEX file whose highest address lies on the last of kPages pages.
std::string WriteHexFile(const std::string& folder) {
    const std::string path = folder + "/pass.hex";
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) Fail("cannot write the HEX file");
    constexpr unsigned kRecordBytes = 16;
    for (unsigned address = 0; address < 32 * kPages; address += kRecordBytes) {
        unsigned sum = kRecordBytes + (address >> 8) + (address & 0xFF);
        std::fprintf(file, ":%02X%04X00", kRecordBytes, address);
        for (unsigned i = 0; i < kRecordBytes; ++i) {
            // Word 0 an RJMP, for Reload to copy.
            const unsigned at = address + i;
            const unsigned value = at == 0 ? 0x09 : at == 1 ? 0xC0 : at * 7 % 251;
            sum += value;
            std::fprintf(file, "%02X", value);
        }
        std::fprintf(file, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    }
    std::fputs(":00000001FF\r\n", file);
    if (std::fclose(file) != 0) Fail("cannot write the HEX file");
    return path;
}

struct PassResult {
    double totalMillis;
    std::vector<double> pauseMillis;
    double messagePointMillis;  // the gap in Programming Enable where the window runs
};

// None when the pass did not run to its end; what it said is printed.
std::optional<PassResult> RunPass(TForm1& window) {
    // A pass that ends in a fault explains it in a message box: noted and closed.
    std::string explained;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&explained] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
            explained = box->text().toStdString();
            box->accept();
        }
    });
    closer.start(50);
    lineCalls.clear();
    recording = true;
    window.Button7->click();
    recording = false;
    const std::size_t expected =
        kCommonStartChanges + kBeforePagesChanges + kPages * kPageChanges + kAfterPagesChanges;
    if (window.Edit6->text() != QStringLiteral("   ok") || lineCalls.size() != expected) {
        std::printf("  the pass showed \"%s\" after %zu line calls of %zu: %s\n",
                    window.Edit6->text().toUtf8().constData(), lineCalls.size(), expected,
                    explained.c_str());
        return std::nullopt;
    }
    // The last line change of Programming Enable's third byte, and the next.
    const std::size_t beforeMessages = kCommonStartChanges + 5 + 6 + 3 * 32 - 1;
    PassResult result{Millis(lineCalls[kCommonStartChanges], lineCalls.back()),
                      {},
                      Millis(lineCalls[beforeMessages], lineCalls[beforeMessages + 1])};
    for (int page = 0; page + 1 < kPages; ++page) {
        const std::size_t last = kCommonStartChanges + kBeforePagesChanges +
                                 static_cast<std::size_t>(page + 1) * kPageChanges - 1;
        result.pauseMillis.push_back(Millis(lineCalls[last], lineCalls[last + 1]));
    }
    return result;
}

// What one line call costs on the port, alone: the floor under every phase's overshoot.
double LineCallMicros() {
    constexpr int kCalls = 20000;
    const Clock::time_point start = Clock::now();
    for (int i = 0; i < kCalls; ++i) SerialLine::LineDtr(0);
    return Millis(start, Clock::now()) * 1000.0 / kCalls;
}

}  // namespace

int main(int argc, char* argv[]) {
    const int passes = argc > 1 ? std::max(1, std::atoi(argv[1])) : 3;
    PortPlatform::Install(PortPlatform::Native());

    const BenchPlaces::Places places = BenchPlaces::Make("bench_window_pass", "COM1");
    const int master = BenchPlaces::LinkPseudoTerminal(places, 1);

    HexImage::LastHexFile.name = WriteHexFile(places.workingFolder);
    lineCalls.reserve(kCommonStartChanges + kBeforePagesChanges + kPages * kPageChanges +
                      kAfterPagesChanges);

    QApplication application(argc, argv);
    auto window = std::make_unique<TForm1>();
    window->show();
    if (SerialLine::PortUsable() != 1) Fail("COM1 did not open");
    window->TabControl1Tabs->setCurrentIndex(kUploadTab);
    application.processEvents();

    const double bound = MinimumPassMillis(kPages);
    const double callMicros = LineCallMicros();
    const std::size_t passCalls = kBeforePagesChanges + kPages * kPageChanges + kAfterPagesChanges;
    std::printf("write passes of %d pages through the window (%s) on a pseudo-terminal\n", kPages,
                qPrintable(QGuiApplication::platformName()));
    std::printf("  lower bound from the sequence's waits: %.1f ms\n", bound);
    std::printf(
        "  one line call on this port: %.3f us; the pass's %zu calls alone add %.1f ms "
        "(ratio %.5f)\n",
        callMicros, passCalls, passCalls * callMicros / 1000.0,
        1.0 + passCalls * callMicros / 1000.0 / bound);
    bool fault = false;
    double worst = 0.0;
    int measured = 0;
    for (int pass = 1; pass <= passes; ++pass) {
        std::optional<PassResult> run = RunPass(*window);
        if (!run) continue;
        ++measured;
        PassResult& result = *run;
        std::sort(result.pauseMillis.begin(), result.pauseMillis.end());
        const double ratio = result.totalMillis / bound;
        worst = std::max(worst, ratio);
        fault |= ratio < 1.0 || result.pauseMillis.front() < 5.0;
        double pauseExcess = 0.0;
        for (const double pause : result.pauseMillis) pauseExcess += pause - 5.0;
        std::printf("  pass %d: %.1f ms, ratio %.5f%s\n", pass, result.totalMillis, ratio,
                    ratio < 1.0 || result.pauseMillis.front() < 5.0
                        ? "  FAULT: shorter than its waits"
                        : "");
        std::printf(
            "    page pauses median %.3f ms, min %.3f ms, max %.3f ms, %.1f ms over 5 ms "
            "in all; the window's message point %.2f ms\n",
            result.pauseMillis[result.pauseMillis.size() / 2], result.pauseMillis.front(),
            result.pauseMillis.back(), pauseExcess, result.messagePointMillis);
    }
    if (measured == 0) {
        std::printf("  no pass ran to its end\n");
        return 1;
    }
    std::printf("  worst ratio of %d passes %.5f (%s: <= %.3f)\n", measured, worst,
                fault ? "FAULT" : (worst <= kRatioGoal ? "goal met" : "GOAL MISSED"), kRatioGoal);

    window.reset();
    SerialLine::PortClose();
    close(master);
    QDir(QString::fromStdString(places.base)).removeRecursively();
    return fault ? 1 : 0;
}
