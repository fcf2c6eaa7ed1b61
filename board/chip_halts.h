#pragma once

// The board tells the debugger's listeners of a halt through here.

#include "chip_debug.h"

namespace ChipDebug {

void TellHaltListeners(const HaltEvent& halt);

}  // namespace ChipDebug
