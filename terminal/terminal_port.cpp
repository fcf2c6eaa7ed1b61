/*
 * Forwards the terminal's port work to SerialLine: a reopen that sets the ticked lines on the new
 * port, and a receive port without state.
 */
#include "terminal_port.h"

#include "port_settings.h"
#include "serial_line.h"

namespace TerminalLines {

void ReopenAtBaudRate(std::int32_t portNumber, std::string_view baudText, LineBoxes boxes) {
    // Comes first, as the line and timeout calls below act on the opened port.
    SerialLine::PortOpen(PortSettings::PortModeString(portNumber, baudText));
    // The board's interface inverts DTR and RTS.
    if (boxes.dtrTicked) SerialLine::LineDtr(0);
    if (boxes.rtsTicked) SerialLine::LineRts(0);
    if (boxes.txdTicked) SerialLine::LineTxd(1);
    SerialLine::PortSetTimeouts(kTimeoutConstantMs);
}

std::uint32_t SerialReceivePort::PendingInput() {
    return SerialLine::PortPendingInput();
}
int SerialReceivePort::ReadByte() {
    return SerialLine::PortReadByte();
}
void SerialReceivePort::Purge() {
    SerialLine::PortPurge();
}

}  // namespace TerminalLines
