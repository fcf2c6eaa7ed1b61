#pragma once

// The terminal's steps on the port SerialLine holds: the reopen at another baud rate and the
// receive tick's port.

#include <cstdint>
#include <string_view>

#include "terminal_lines.h"

namespace TerminalLines {

// The line boxes as the user left them; the boxes are never set from the lines.
struct LineBoxes {
    bool dtrTicked = false;
    bool rtsTicked = false;
    bool txdTicked = false;
};

// Opens port portNumber anew at the rate text as it stands, as
// in "COM3:19200,N,8,1" (the open's result is not looked at), applies the ticked boxes to it (a
// ticked DTR or RTS box turns its line off, a ticked TXD box holds the break; unticked lines stay
// as the open left them), then sets kTimeoutConstantMs.
void ReopenAtBaudRate(std::int32_t portNumber, std::string_view baudText, LineBoxes boxes);

class SerialReceivePort final : public ReceivePort {
  public:
    std::uint32_t PendingInput() override;
    int ReadByte() override;
    void Purge() override;
};

}  // namespace TerminalLines
