#pragma once

// The virtual learning board: an ATtiny13 core wired as the Start picture shows, behind the
// port seam as the device "COMV". The port's lines reach it at their moments on the
// program's counter; it keeps its flash between runs of the program.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "port_platform.h"
#include "signal_trace.h"

class LearningBoard;

namespace VirtualBoard {

inline constexpr char kDeviceName[] = "COMV";

// The platform to install (once per process): "COMV" reaches the board, every other name
// and the clock the platform others. The board runs on the installed platform's clock.
// Opening "COMV" reads the stored flash again: a program that another one stored there in
// the meantime runs from its reset, as on a board that the other one programmed.
PortPlatform::Platform& InFrontOf(PortPlatform::Platform& others);
// Once per process: loads the stored flash ($XDG_DATA_HOME/tworra-mellik/, else
// ~/.local/share/tworra-mellik/), or the board's first program when none is stored; the
// board's first use does so too.
void Install();
// Advances the chip towards the program's counter reading now for at most 10 ms of work,
// so that a display tick stays short while the chip catches up (every port operation brings
// it up to now in full). The chip catches up at most a second; time further back is skipped.
void CatchUp();
// How many seconds of the chip's time the last skip left out, for 5 s after it.
std::optional<double> RecentSkipSeconds();
bool Led1Lit();                                   // green, driven by PB1
bool Led2Lit();                                   // red, driven by PB3
void SetSwitchPressed(int number, bool pressed);  // S1 (PB0) or S2 (PB2) to ground
enum class ChipState { Running, Sleeping, InReset, Programming, Stopped, Halted };
// Sleeping when the core slept through most of the time since the state was last asked for.
ChipState State();
// Why the core stopped (an instruction the chip does not have, a crash); else empty.
std::string StopReason();

// For the chip's debugger (chip_debug.h): operation on the board in place, at its reading now;
// the halts it brought are told to the debugger's listeners afterwards.
void WithChip(const std::function<void(LearningBoard& board, std::int64_t now)>& operation);

// Records the board's pins, RES and LEDs into trace from now on, also on a board installed
// later or replacing this one; none stops it.
void RecordInto(Signals::Trace* trace);

// Why the last store of the flash failed ("…/virtual-board-flash.bin: kein Zugriff"), once:
// a written pass whose flash the next start would not find. nullopt when it succeeded.
std::optional<std::string> TakeStoreProblem();

// For tests: a fresh board installed with the given flash (erased when empty), as after a
// start of the program; it stores its flash only when store is true.
void ResetForTest(const std::vector<std::uint8_t>& flash = {}, bool store = false);
// For tests: the board as the program's next start finds it, from its stored flash.
void RestartForTest();
// Every later line call takes ms before its change reaches the board, as on a USB serial
// adapter; a new board takes its line changes at once again.
void SetLineCallMillis(double ms);
// For tests: a worn cell of the chip's flash, whose given bits stay 0.
void WearOutForTest(std::size_t address, std::uint8_t bitsStuckLow);
// The flash as the chip holds it now.
std::vector<std::uint8_t> Flash();

}  // namespace VirtualBoard
