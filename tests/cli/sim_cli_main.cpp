// tworra-mellik-cli on the simulated board with the chip model, on the virtual clock: the
// real command line, loader, sequence and output, and a report of what the chip and the
// lines saw for the tests to read.
//
// Environment: TM_SIM_ABSENT_PORTS "4,7" (ports that are not there), TM_SIM_FAIL_AFTER k
// (the port fails after k calls), TM_SIM_LINE_CALL_MILLIS (every line call takes this
// long), TM_SIM_BREAK_CALL_MILLIS (every break call takes this long more),
// TM_SIM_HOLD_UP "n:ms" (the n-th call that clears a set DTR is held up ms before the line
// moves, as a thread preempted inside the kernel call), TM_SIM_INTERRUPT_AFTER_PAGES p (Ctrl+C once
// p pages are written), TM_SIM_INTERRUPT_SIGNAL n (that signal instead of Ctrl+C),
// TM_SIM_INTERRUPT_AT_OPEN n and TM_SIM_INTERRUPT_AT_CLOSE n (signal n once the port is open,
// once it is closed), TM_SIM_REPORT (file for the report).

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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
class SignalAtPort : public PortPlatform::PlatformInFront {
  public:
    SignalAtPort(PortPlatform::Platform& ports, int atOpen, int atClose)
        : PlatformInFront(ports), atOpen_(atOpen), atClose_(atClose) {}

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        std::unique_ptr<PortPlatform::Device> device = Behind().Open(deviceName, failure);
        if (!device) return device;
        if (atOpen_ != 0) std::raise(atOpen_);
        return std::make_unique<Closing>(std::move(device), atClose_);
    }

  private:
    class Closing : public PortPlatform::DeviceInFront {
      public:
        Closing(std::unique_ptr<PortPlatform::Device> device, int signal)
            : DeviceInFront(std::move(device)), signal_(signal) {}
        ~Closing() override {
            CloseBehind();
            if (signal_ != 0) std::raise(signal_);
        }

      private:
        int signal_;
    };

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
    const char* breakCall = Variable("TM_SIM_BREAK_CALL_MILLIS");
    const char* holdUp = Variable("TM_SIM_HOLD_UP");
    if (breakCall != nullptr || holdUp != nullptr) {
        const double breakMillis = breakCall != nullptr ? std::atof(breakCall) : 0.0;
        const int heldUpCall = holdUp != nullptr ? std::atoi(holdUp) : 0;
        const char* colon = holdUp != nullptr ? std::strchr(holdUp, ':') : nullptr;
        const double heldUpMillis = colon != nullptr ? std::atof(colon + 1) : 0.0;
        SimBoard::HoldUpLineCalls([=, dtrOffCalls = 0](PortPlatform::Line line, bool on) mutable {
            if (line == PortPlatform::Line::TxdBreak) return breakMillis;
            if (line != PortPlatform::Line::Dtr || on || !SimBoard::State().dtr) return 0.0;
            return ++dtrOffCalls == heldUpCall ? heldUpMillis : 0.0;
        });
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
