#pragma once

// The German texts of the status field for every way a load or a write pass ends, in one
// table, so that the window and the command-line writer say the same. UTF-8.

#include <string_view>

#include "flash_writer.h"
#include "hex_image.h"

// The status while a run is under way, from its start until its load or pass ends.
inline constexpr char kStatusRunning[] = " ";

// Loaded leaves kStatusRunning standing: the pass follows.
std::string_view StatusText(LoadOutcome outcome);
std::string_view StatusText(WriteOutcome outcome);
// Reload's pass: a written image whose word 0 held no RJMP to copy says so.
std::string_view ReloadStatusText(WriteOutcome outcome, bool entryJumpCopied);
