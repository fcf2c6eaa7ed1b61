// The cost of recording: a change taken into the trace, a line call through the port
// recorder against the same call without it, a byte's frame scheduled and taken in, the live
// reading's decoding per change; and the memory of the 60 s that the trace keeps, filled at
// the rate of a write pass's changes (the PC's three lines and the board's pins behind them).

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "bench_measures.h"
#include "native_platform.h"
#include "port_recorder.h"
#include "serial_line.h"
#include "signal_trace.h"
#include "trace_decoding.h"

namespace {

using Signals::Signal;
using Clock = std::chrono::steady_clock;

constexpr int kChanges = 4'000'000;
constexpr int kLineCalls = 2'000'000;
// A pass: four line calls a bit of 0.6 ms, DTR and TXD seen again on PB0 and PB2.
constexpr double kPassChangesPerSecond = 4 / 0.0006 * 2;

// The mean over the whole loop, its own overhead included: 8 ms for 4,000,000 rounds gives 2 ns.
// The clock is read before the division, and count must not be zero.
double NanosSince(Clock::time_point start, int count) {
    return std::chrono::duration<double, std::nano>(Clock::now() - start).count() / count;
}

// A port that does nothing, so that only the recorder's part of a call is timed.
class NullDevice final : public PortPlatform::Device {
  public:
    bool Configure(const std::string&) override { return true; }
    bool SetTimeouts(std::uint32_t) override { return true; }
    bool WriteByte(std::uint8_t) override { return true; }
    // No byte, in agreement with PendingInput, which reports an empty input.
    int ReadByte() override { return -1; }
    bool Purge() override { return true; }
    bool PendingInput(std::uint32_t& count) override {
        count = 0;
        return true;
    }
    bool SetLine(PortPlatform::Line, bool) override { return true; }
    bool ReadCts(bool& on) override {
        on = false;
        return true;
    }
    SerialLine::PortFailure LastFailure() const override { return {}; }
};

// Opens a NullDevice whatever the name, but passes the counter through to the native platform, so
// that timestamps have their real unit and a clock reading its real cost.
class NullPorts final : public PortPlatform::Platform {
  public:
    std::unique_ptr<PortPlatform::Device> Open(const std::string&,
                                               SerialLine::PortFailure&) override {
        return std::make_unique<NullDevice>();
    }
    std::string DevicePath(const std::string& name) override { return name; }
    std::int64_t CounterFrequency() override { return PortPlatform::Native().CounterFrequency(); }
    std::int64_t CounterNow() override { return PortPlatform::Native().CounterNow(); }
    // Leaves the process's priority as it is.
    SerialLine::PassPriority SetRealtimePriority(bool) override { return {}; }
};

// Times whichever platform is installed when it is called: main runs it once on the bare NullPorts
// and once with the recorder in front. Opening and closing the port stay outside the timing.
double LineCallNanos() {
    SerialLine::PortOpen("COM1:9600,N,8,1");
    const Clock::time_point start = Clock::now();
    // The level alternates, so no call repeats the one before it.
    for (int i = 0; i < kLineCalls; ++i) SerialLine::LineDtr(i & 1);
    const double nanos = NanosSince(start, kLineCalls);
    SerialLine::PortClose();
    return nanos;
}

// A figure for the whole process, so just the difference between two readings says something about
// one object.
std::size_t HeapBytes() {
    return mallinfo2().uordblks;
}

}  // namespace

int main() {
    NullPorts ports;
    // Comes before the first SerialLine call, so that PortOpen reaches a NullDevice and no real
    // port.
    PortPlatform::Install(ports);
    const std::int64_t frequency = ports.CounterFrequency();

    Signals::Trace trace(frequency, kChanges);
    trace.Start(Signal::Dtr, false, 0);
    Clock::time_point start = Clock::now();
    // The loop index serves as the time, one tick a change, which keeps clock readings out of the
    // figure. The trace starts low and even rounds record high, so every call is a real change.
    for (int i = 0; i < kChanges; ++i) trace.Record(Signal::Dtr, (i & 1) == 0, i);
    const double recordNanos = NanosSince(start, kChanges);

    Signals::TraceDecoding decoding(trace);
    start = Clock::now();
    // The last change lies at tick 3,999,999, so this one call covers them all.
    decoding.Update(kChanges);
    const double decodeNanos = NanosSince(start, kChanges);

    // Must run before a recorder is installed, as it is the baseline subtracted from recordedCall.
    const double plainCall = LineCallNanos();
    Signals::Trace recorded(frequency);
    double recordedCall = 0;
    {
        Signals::PortRecorder recorder(recorded, PortPlatform::Installed());
        const PortPlatform::Installation recording(recorder);
        // Opens its port anew, now through the recorder. At the end of the block recording is
        // destroyed before the recorder it refers to.
        recordedCall = LineCallNanos();
    }

    Signals::Trace frames(frequency);
    double frameNanos = 0;
    {
        Signals::PortRecorder recorder(frames, PortPlatform::Installed());
        const PortPlatform::Installation recording(recorder);
        SerialLine::PortOpen("COM1:115200,N,8,1");
        constexpr int kBytes = 200'000;
        start = Clock::now();
        // 0x55 sent low bit first between a start and a stop bit changes the level at each of the
        // ten bits, the most a frame can have.
        for (int i = 0; i < kBytes; ++i) SerialLine::PortWriteByte(0x55);
        // 200,000 frames of ten bits last about 17.4 s at 115200 baud, so a time 60 s ahead lies
        // beyond the last of them. The call belongs to the timed part, since it takes in the bits
        // still scheduled.
        frames.CatchUp(ports.CounterNow() + frequency * 60);
        frameNanos = NanosSince(start, kBytes);
        SerialLine::PortClose();
    }

    const auto sixtySeconds = static_cast<std::int64_t>(60 * kPassChangesPerSecond);
    // Read before the trace exists, so that all it allocates counts; the earlier traces are in
    // both readings and cancel out.
    const std::size_t heapBefore = HeapBytes();
    {
        Signals::Trace pass(frequency);
        for (const Signal signal : {Signal::Dtr, Signal::Txd, Signal::Pb0, Signal::Pb2})
            pass.Start(signal, false, 0);
        // Rounded down, so that the changes span no more than 60 s. A counter of 1,000,000,000
        // ticks a second gives about 75,000 ticks between changes.
        const auto step =
            static_cast<std::int64_t>(static_cast<double>(frequency) / kPassChangesPerSecond);
        for (std::int64_t i = 0; i < sixtySeconds; ++i) {
            // The low two bits of i pick the signal and the next one its level: rounds 0 to 3
            // raise DTR, PB0, TXD and PB2 in turn, rounds 4 to 7 lower them in the same order.
            // Each record thus flips its signal.
            const Signal signal = (i & 2) == 0 ? ((i & 1) == 0 ? Signal::Dtr : Signal::Pb0)
                                               : ((i & 1) == 0 ? Signal::Txd : Signal::Pb2);
            pass.Record(signal, ((i >> 2) & 1) == 0, i * step);
        }
        // Taken while the trace is alive and before the first print, which may allocate the output
        // buffer.
        const std::size_t heapAfter = HeapBytes();
        std::printf("Signal recording\n");
        std::printf("  a change taken into the trace: %.1f ns\n", recordNanos);
        std::printf(
            "  a line call through the port recorder: %.1f ns (without it %.1f ns, "
            "the recorder's part %.1f ns, one clock reading included)\n",
            recordedCall, plainCall, recordedCall - plainCall);
        std::printf("  a byte written, its frame's bits scheduled and taken in: %.1f ns\n",
                    frameNanos);
        std::printf(
            "  the live reading's decoding (ISP, four byte lines, snapshots): %.1f ns a "
            "change\n",
            decodeNanos);
        // Divides by the changes the trace holds, not by the number recorded.
        std::printf(
            "  60 s of a write pass: %lld changes (%.0f a second), %.1f MiB on the heap "
            "(%.1f bytes a change)\n",
            static_cast<long long>(pass.Size()), kPassChangesPerSecond,
            static_cast<double>(heapAfter - heapBefore) / (1024.0 * 1024.0),
            static_cast<double>(heapAfter - heapBefore) / static_cast<double>(pass.Size()));
    }
    return 0;
}
