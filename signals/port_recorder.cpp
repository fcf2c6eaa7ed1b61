/*
 * Stands in front of a platform and wraps each device it opens, so that calls pass through to the
 * device behind while line changes and bytes are noted in a Trace. Times come from the counter of
 * the platform behind. Bytes become frames of single bit levels, laid out at the baud rate last
 * configured. The recorder and its devices share one pointer to the trace, which the recorder
 * clears when it goes; devices that outlive it keep working unrecorded.
 */
#include "port_recorder.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "mode_string.h"

namespace Signals {

namespace {

using PortPlatform::Line;

constexpr std::uint32_t kFirstBaudRate = 9600;

class RecordingDevice final : public PortPlatform::DeviceInFront {
  public:
    // Timed on clock, the platform that opened device.
    RecordingDevice(std::unique_ptr<PortPlatform::Device> device, std::shared_ptr<Trace*> shared,
                    PortPlatform::Platform& clock)
        : DeviceInFront(std::move(device)), trace_(std::move(shared)), clock_(clock) {
        if (Trace* trace = *trace_) {
            const std::int64_t now = Now();
            for (const Signal signal : kPortSignals) trace->Start(signal, false, now);
            SetBaudRate(*trace, kFirstBaudRate, now);
        }
    }
    RecordingDevice(const RecordingDevice&) = delete;
    RecordingDevice& operator=(const RecordingDevice&) = delete;
    // A closed port's driver lets its lines fall.
    ~RecordingDevice() override {
        // Closed before the clock is read, so that the falls are timed after the close.
        CloseBehind();
        if (Trace* trace = *trace_) {
            const std::int64_t now = Now();
            for (const Signal signal : {Signal::Dtr, Signal::Rts, Signal::Txd})
                trace->Record(signal, false, now);
        }
    }

    bool Configure(const std::string& mode) override {
        if (Trace* trace = *trace_) {
            const std::int64_t now = Now();
            // A mode without a rate leaves the bit length as it was.
            if (const std::optional<std::uint32_t> baudRate =
                    SerialLine::ReadModeString(mode).baudRate)
                SetBaudRate(*trace, *baudRate, now);
            trace->Record(Signal::Dtr, false, now);
            trace->Record(Signal::Rts, false, now);
        }
        return DeviceInFront::Configure(mode);
    }
    bool WriteByte(std::uint8_t value) override {
        // The break holds the line: the bytes do not reach it.
        if (Trace* trace = *trace_; trace != nullptr && !breakOn_) {
            // A byte written while the previous frame is still under way starts where that frame's
            // stop bit ends, so frames never overlap.
            const std::int64_t start = std::max(Now(), sendFree_);
            sendFree_ = ScheduleFrame(*trace, Signal::Txd, value, start);
        }
        return DeviceInFront::WriteByte(value);
    }
    int ReadByte() override {
        const int result = DeviceInFront::ReadByte();
        if (Trace* trace = *trace_; trace != nullptr && result >= 0) {
            // The byte is known only once the read returns, so its frame is drawn from then on, or
            // after the frame before it. A negative result brought no byte.
            const std::int64_t start = std::max(Now(), receiveFree_);
            receiveFree_ =
                ScheduleFrame(*trace, Signal::Rxd, static_cast<std::uint8_t>(result), start);
        }
        return result;
    }
    // Recorded before the call, so that it comes before what the call makes happen behind
    // the port.
    bool SetLine(Line line, bool on) override {
        if (Trace* trace = *trace_) {
            const Signal signal = line == Line::Dtr   ? Signal::Dtr
                                  : line == Line::Rts ? Signal::Rts
                                                      : Signal::Txd;
            trace->Record(signal, on, Now());
        }
        // Kept outside the trace check, as WriteByte relies on it.
        if (line == Line::TxdBreak) breakOn_ = on;
        return DeviceInFront::SetLine(line, on);
    }
    bool ReadCts(bool& on) override {
        const bool read = DeviceInFront::ReadCts(on);
        if (Trace* trace = *trace_; trace != nullptr && read) trace->Record(Signal::Cts, on, Now());
        return read;
    }

  private:
    std::int64_t Now() const { return clock_.CounterNow(); }

    void SetBaudRate(Trace& trace, std::uint32_t baudRate, std::int64_t at) {
        trace.SetBaudRate(baudRate, at);
        bitTicks_ = static_cast<double>(trace.CounterFrequency()) / baudRate;
    }

    // The frame's bits from start on; the moment its stop bit ends.
    std::int64_t ScheduleFrame(Trace& trace, Signal line, std::uint8_t value,
                               std::int64_t start) const {
        // Each edge is rounded from the frame's start, so rounding errors do not add up: at 10 MHz
        // and 9600 baud a bit is 1041.67 ticks, and edges fall at 1042, 2083 and 3125.
        const auto bitStart = [&](int bit) { return start + std::llround(bit * bitTicks_); };
        trace.Schedule(line, true, start);
        // Lowest bit first, with true for a 0 bit, like the start bit: 0x41 gives false, five
        // times true, false, true.
        for (int bit = 0; bit < 8; ++bit)
            trace.Schedule(line, ((value >> bit) & 1) == 0, bitStart(bit + 1));
        trace.Schedule(line, false, bitStart(SerialLine::kFrameBits - 1));
        return bitStart(SerialLine::kFrameBits);
    }

    // The outer pointer is shared with the recorder and never null; the inner one may become null
    // between two calls, so every use tests it.
    std::shared_ptr<Trace*> trace_;
    PortPlatform::Platform& clock_;
    double bitTicks_ = 1.0;
    bool breakOn_ = false;
    std::int64_t sendFree_ = 0;
    std::int64_t receiveFree_ = 0;
};

}  // namespace

PortRecorder::PortRecorder(Trace& trace, PortPlatform::Platform& behind)
    : PlatformInFront(behind), trace_(std::make_shared<Trace*>(&trace)) {}

PortRecorder::~PortRecorder() {
    *trace_ = nullptr;
}

std::unique_ptr<PortPlatform::Device> PortRecorder::Open(const std::string& deviceName,
                                                         SerialLine::PortFailure& failure) {
    // A failed open leaves its reason in failure and nothing in the trace.
    std::unique_ptr<PortPlatform::Device> device = Behind().Open(deviceName, failure);
    if (device == nullptr) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device), trace_, Behind());
}

}  // namespace Signals
