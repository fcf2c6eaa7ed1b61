/*
 * Puts the serial line's last failure into words and writes them only when they differ from the
 * text remembered in lastTold.
 */
#include "port_report.h"

#include <string>

#include "port_settings.h"
#include "serial_line.h"

namespace PortReport {
namespace {

std::string lastTold;

}  // namespace

void ReportPortFailure(std::ostream& out) {
    if (!PortSettings::PortSelected()) return;
    const std::string name = PortSettings::PortName(PortSettings::PortNumber);
    const std::string line =
        SerialLine::PortFailureText(name, SerialLine::PortDevice(name), SerialLine::LastFailure());
    if (line == lastTold) return;
    // An empty text is remembered too, so the same failure coming after it is told again.
    lastTold = line;
    if (!line.empty()) out << line << '\n' << std::flush;
}

void Reset() {
    lastTold.clear();
}

}  // namespace PortReport
