#include "port_recorder.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include "mode_string.h"

namespace Signals {

namespace {

using PortPlatform::Line;

constexpr std::uint32_t kFirstBaudRate = 9600;

std::int64_t Now() {
    return PortPlatform::Installed().CounterNow();
}

class RecordingDevice final : public PortPlatform::Device {
  public:
    RecordingDevice(std::unique_ptr<PortPlatform::Device> device, std::shared_ptr<Trace*> shared)
        : device_(std::move(device)), trace_(std::move(shared)) {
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
        device_.reset();
        if (Trace* trace = *trace_) {
            const std::int64_t now = Now();
            for (const Signal signal : {Signal::Dtr, Signal::Rts, Signal::Txd})
                trace->Record(signal, false, now);
        }
    }

    bool Configure(const std::string& mode) override {
        if (Trace* trace = *trace_) {
            const std::int64_t now = Now();
            if (const std::optional<std::uint32_t> baudRate =
                    SerialLine::ReadModeString(mode).baudRate)
                SetBaudRate(*trace, *baudRate, now);
            trace->Record(Signal::Dtr, false, now);
            trace->Record(Signal::Rts, false, now);
        }
        return device_->Configure(mode);
    }
    bool SetTimeouts(std::uint32_t constantMs) override { return device_->SetTimeouts(constantMs); }
    bool WriteByte(std::uint8_t value) override {
        // The break holds the line: the bytes do not reach it.
        if (Trace* trace = *trace_; trace != nullptr && !breakOn_) {
            const std::int64_t start = std::max(Now(), sendFree_);
            sendFree_ = ScheduleFrame(*trace, Signal::Txd, value, start);
        }
        return device_->WriteByte(value);
    }
    int ReadByte() override {
        const int result = device_->ReadByte();
        if (Trace* trace = *trace_; trace != nullptr && result >= 0) {
            const std::int64_t start = std::max(Now(), receiveFree_);
            receiveFree_ =
                ScheduleFrame(*trace, Signal::Rxd, static_cast<std::uint8_t>(result), start);
        }
        return result;
    }
    bool Purge() override { return device_->Purge(); }
    bool PendingInput(std::uint32_t& count) override { return device_->PendingInput(count); }
    // Recorded before the call, so that it comes before what the call makes happen behind
    // the port.
    bool SetLine(Line line, bool on) override {
        if (Trace* trace = *trace_) {
            const Signal signal = line == Line::Dtr   ? Signal::Dtr
                                  : line == Line::Rts ? Signal::Rts
                                                      : Signal::Txd;
            trace->Record(signal, on, Now());
        }
        if (line == Line::TxdBreak) breakOn_ = on;
        return device_->SetLine(line, on);
    }
    bool ReadCts(bool& on) override {
        const bool read = device_->ReadCts(on);
        if (Trace* trace = *trace_; trace != nullptr && read) trace->Record(Signal::Cts, on, Now());
        return read;
    }
    SerialLine::PortFailure LastFailure() const override { return device_->LastFailure(); }

  private:
    void SetBaudRate(Trace& trace, std::uint32_t baudRate, std::int64_t at) {
        trace.SetBaudRate(baudRate, at);
        bitTicks_ = static_cast<double>(trace.CounterFrequency()) / baudRate;
    }

    // The frame's bits from start on; the moment its stop bit ends.
    std::int64_t ScheduleFrame(Trace& trace, Signal line, std::uint8_t value,
                               std::int64_t start) const {
        const auto bitStart = [&](int bit) { return start + std::llround(bit * bitTicks_); };
        trace.Schedule(line, true, start);
        for (int bit = 0; bit < 8; ++bit)
            trace.Schedule(line, ((value >> bit) & 1) == 0, bitStart(bit + 1));
        trace.Schedule(line, false, bitStart(SerialLine::kFrameBits - 1));
        return bitStart(SerialLine::kFrameBits);
    }

    std::unique_ptr<PortPlatform::Device> device_;
    std::shared_ptr<Trace*> trace_;
    double bitTicks_ = 1.0;
    bool breakOn_ = false;
    std::int64_t sendFree_ = 0;
    std::int64_t receiveFree_ = 0;
};

}  // namespace

PortRecorder::PortRecorder(Trace& trace)
    : before_(PortPlatform::Installed()), trace_(std::make_shared<Trace*>(&trace)) {
    PortPlatform::Install(*this);
}

PortRecorder::~PortRecorder() {
    *trace_ = nullptr;
    if (&PortPlatform::Installed() == this) PortPlatform::Install(before_);
}

std::unique_ptr<PortPlatform::Device> PortRecorder::Open(const std::string& deviceName,
                                                         SerialLine::PortFailure& failure) {
    std::unique_ptr<PortPlatform::Device> device = before_.Open(deviceName, failure);
    if (device == nullptr) return nullptr;
    return std::make_unique<RecordingDevice>(std::move(device), trace_);
}

}  // namespace Signals
