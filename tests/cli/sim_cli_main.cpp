// tworra-mellik-cli on the simulated board with the chip model, on the virtual clock: the
// real command line, loader, sequence and output, and a report of what the chip and the
// lines saw for the tests to read.
//
// Environment: TM_SIM_ABSENT_PORTS "4,7" (ports that are not there), TM_SIM_FAIL_AFTER k
// (the port fails after k calls), TM_SIM_LINE_CALL_MILLIS (every line call takes this
// long), TM_SIM_INTERRUPT_AFTER_PAGES p (Ctrl+C once p pages are
// written), TM_SIM_INTERRUPT_SIGNAL n (that signal instead of Ctrl+C), TM_SIM_INTERRUPT_AT_OPEN
// n and TM_SIM_INTERRUPT_AT_CLOSE n (signal n once the port is open, once it is closed),
// TM_SIM_REPORT (file for the report).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "chip_model.h"
#include "cli_run.h"
#include "serial_line.h"
#include "sim_board.h"

namespace {

const char* Variable(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && value[0] != '\0' ? value : nullptr;
}

void WriteReport(const char* path, const ChipModel& chip) {
    std::FILE* report = std::fopen(path, "w");
    if (report == nullptr) return;
    std::fputs("modes=", report);
    for (const std::string& mode : SimBoard::ConfiguredModes())
        std::fprintf(report, "%s;", mode.c_str());
    std::fputs("\npriority=", report);
    for (const bool realtime : SimBoard::PriorityRequests())
        std::fputc(realtime ? '1' : '0', report);
    const SimBoard::PortState lines = SimBoard::State();
    std::fprintf(report, "\nlines=%d%d%d\nviolations=%zu\nwritepages=%d\nflash=", lines.dtr,
                 lines.rts, lines.txdBreak, chip.Violations().size(),
                 chip.Count(ChipModel::Kind::WritePage));
    for (const std::uint8_t byte : chip.Flash()) std::fprintf(report, "%02X", byte);
    std::fputc('\n', report);
    std::fclose(report);
}

// The simulated board's ports, each of which raises a signal once it is open or once it is
// closed; 0 for none.
class SignalAtPort : public PortPlatform::Platform {
  public:
    SignalAtPort(PortPlatform::Platform& ports, int atOpen, int atClose)
        : ports_(ports), atOpen_(atOpen), atClose_(atClose) {}

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        std::unique_ptr<PortPlatform::Device> device = ports_.Open(deviceName, failure);
        if (!device) return device;
        if (atOpen_ != 0) std::raise(atOpen_);
        return std::make_unique<Closing>(std::move(device), atClose_);
    }
    std::string DevicePath(const std::string& deviceName) override {
        return ports_.DevicePath(deviceName);
    }
    std::int64_t CounterFrequency() override { return ports_.CounterFrequency(); }
    std::int64_t CounterNow() override { return ports_.CounterNow(); }
    void SleepUntil(std::int64_t counter) override { ports_.SleepUntil(counter); }
    void SetRealtimePriority(bool realtime) override { ports_.SetRealtimePriority(realtime); }

  private:
    class Closing : public PortPlatform::Device {
      public:
        Closing(std::unique_ptr<PortPlatform::Device> device, int signal)
            : device_(std::move(device)), signal_(signal) {}
        ~Closing() override {
            device_.reset();
            if (signal_ != 0) std::raise(signal_);
        }
        bool Configure(const std::string& mode) override { return device_->Configure(mode); }
        bool SetTimeouts(std::uint32_t constantMs) override {
            return device_->SetTimeouts(constantMs);
        }
        bool WriteByte(std::uint8_t value) override { return device_->WriteByte(value); }
        int ReadByte() override { return device_->ReadByte(); }
        bool Purge() override { return device_->Purge(); }
        bool PendingInput(std::uint32_t& count) override { return device_->PendingInput(count); }
        bool SetLine(PortPlatform::Line line, bool on) override {
            return device_->SetLine(line, on);
        }
        bool ReadCts(bool& on) override { return device_->ReadCts(on); }
        SerialLine::PortFailure LastFailure() const override { return device_->LastFailure(); }

      private:
        std::unique_ptr<PortPlatform::Device> device_;
        int signal_;
    };

    PortPlatform::Platform& ports_;
    int atOpen_;
    int atClose_;
};

}  // namespace

int main(int argc, char* argv[]) {
    SimBoard::Reset();
    SimBoard::UseVirtualClock();
    if (const char* absent = Variable("TM_SIM_ABSENT_PORTS")) {
        for (const char* digit = absent; *digit != '\0'; ++digit) {
            if (*digit >= '1' && *digit <= '9') SimBoard::SetPortPresent(*digit - '0', false);
        }
    }
    if (const char* failAfter = Variable("TM_SIM_FAIL_AFTER")) {
        SimBoard::FailAfterOperations(std::atoi(failAfter));
    }
    if (const char* lineCall = Variable("TM_SIM_LINE_CALL_MILLIS")) {
        SimBoard::SetLineCallMillis(std::atof(lineCall));
    }
    const char* interruptAfter = Variable("TM_SIM_INTERRUPT_AFTER_PAGES");
    const int interruptPages = interruptAfter != nullptr ? std::atoi(interruptAfter) : -1;
    const char* interruptSignal = Variable("TM_SIM_INTERRUPT_SIGNAL");
    const int signal = interruptSignal != nullptr ? std::atoi(interruptSignal) : SIGINT;

    ChipModel chip;
    chip.TakeLines();
    bool interrupted = false;
    SimBoard::SetLineObserver([&](const SimBoard::LineChange& change) {
        chip.Observe(change);
        if (!interrupted && interruptPages >= 0 &&
            chip.Count(ChipModel::Kind::WritePage) >= interruptPages) {
            interrupted = true;
            std::raise(signal);
        }
    });

    const char* atOpen = Variable("TM_SIM_INTERRUPT_AT_OPEN");
    const char* atClose = Variable("TM_SIM_INTERRUPT_AT_CLOSE");
    SignalAtPort signalAtPort(SimBoard::Platform(), atOpen != nullptr ? std::atoi(atOpen) : 0,
                              atClose != nullptr ? std::atoi(atClose) : 0);
    PortPlatform::Platform& ports = atOpen != nullptr || atClose != nullptr
                                        ? static_cast<PortPlatform::Platform&>(signalAtPort)
                                        : SimBoard::Platform();
    const int status = RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), ports);
    if (const char* report = Variable("TM_SIM_REPORT")) WriteReport(report, chip);
    return status;
}
