#pragma once

// The one serial port of the process, its modem-control lines, and the precision clock.
// Plain operations over module state: every caller shares the one device it holds.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "pass_priority.h"
#include "port_failure.h"
#include "port_platform.h"

namespace SerialLine {

// Counter reading taken by ClockStart, and milliseconds per counter tick.
extern std::int64_t ClockEpoch;
extern double ClockMsPerTick;

// 1 when the configuration given by the mode string ("COM3:9600,N,8,1") was applied, else 0.
// The text before its last colon names the device: "COM3", "COMV", or a device path.
int PortOpen(std::string_view mode);
void PortClose();
void PortSetTimeouts(std::uint32_t constantMs);
void PortWriteByte(std::int32_t value);
// 0 to 255, or -1 when no byte came within the read time-out or the port is not usable.
int PortReadByte();
void PortPurge();
std::uint32_t PortPendingInput();
// The chip's flash as the board behind the port reads it back; none from every real board.
std::optional<PortPlatform::FlashReadBack> PortReadBackFlash();
void LineDtr(std::int32_t on);
void LineRts(std::int32_t on);
void LineTxd(std::int32_t on);
int LineCts();

// 1 while a port is held that opened and none of its operations has failed since,
// so that a long line sequence can stop when the adapter is pulled out.
int PortUsable();

// Why the last PortOpen gave 0, or the first failure of the held port since it opened;
// no failure after a PortOpen that gave 1. Kept over PortClose.
PortFailure LastFailure();
// The device that a device name ("COM3", "COMV") reaches: the back end's device for COM1
// to COM9 ("/dev/ttyS2", "\\.\COM3"; for a ports folder link the device it points to,
// else the entry), "COMV" for the virtual board; empty for a name that reaches nothing.
std::string PortDevice(std::string_view deviceName);

void ClockStart();
double ClockMillis();
// Busy-waits: the programming link's 0.15 ms phases are far below any system sleep.
void WaitMillis(double ms);
// Busy-waits until ClockMillis reads deadline or later, for a caller that uses the reading
// its wait starts from.
void WaitUntilMillis(double deadline);
// Raises the calling thread for a pass as far as the system lets it; what it got.
PassPriority PriorityHigh();
void PriorityNormal();
// To be called where the lines may rest for a while (DTR off, TXD out of break): in the
// real-time class the thread sleeps kRestMillis once it has spun kSpinBetweenRestsMillis,
// so that neither RLIMIT_RTTIME nor the kernel's share for normal tasks stops it in the
// middle of a bit.
inline constexpr double kSpinBetweenRestsMillis = 9.0;
inline constexpr double kRestMillis = 1.0;
void RestIfDue();
// WaitUntilMillis for a wait while the lines rest: a rest that falls due and fits before the
// deadline is taken within it.
void WaitRestingUntilMillis(double deadline);

}  // namespace SerialLine
