#include "port_report.h"

#include <string>

#include "port_settings.h"
#include "serial_line.h"

namespace PortReport {
namespace {

std::string lastTold;

// The selected port's failure, empty when it has none.
std::string FailureLine(std::int32_t portNumber) {
    const std::string name = PortSettings::PortName(portNumber);
    return SerialLine::PortFailureText(name, SerialLine::PortDevice(name),
                                       SerialLine::LastFailure());
}

}  // namespace

void ReportPortFailure(std::ostream& out, std::int32_t portNumber) {
    if (!PortSettings::PortSelected(portNumber)) return;
    const std::string line = FailureLine(portNumber);
    if (line == lastTold) return;
    lastTold = line;
    if (!line.empty()) out << line << '\n' << std::flush;
}

std::string PortStateText(std::int32_t portNumber, std::string_view choiceHint) {
    if (!PortSettings::PortSelected(portNumber))
        return "Kein Port gewählt. " + std::string(choiceHint);
    if (const std::string failure = FailureLine(portNumber); !failure.empty()) {
        return failure + (failure.back() == '?' ? " " : ". ") + std::string(choiceHint);
    }
    const std::string name = PortSettings::PortName(portNumber);
    const std::string device = SerialLine::PortDevice(name);
    return name + (device.empty() || device == name ? "" : " (" + device + ")") + ": geöffnet";
}

void Reset() {
    lastTold.clear();
}

}  // namespace PortReport
