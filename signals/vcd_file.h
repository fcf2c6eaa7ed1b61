#pragma once

// The recorded span as a Value Change Dump: timescale 1 us, time 0 at the span's start, one
// 1-bit wire per signal of the recording under its name (DTR ... LED2).

#include <cstdint>
#include <string>

#include "signal_trace.h"

namespace Signals {

inline constexpr std::int64_t kVcdUnitsPerSecond = 1'000'000;

// The trace up to `end` (a counter reading at or after its newest change) as the file's text.
// The file ends no later than one serial frame after the newest change, so that a byte that
// ended the recording stays whole and a quiet minute before `end` adds no empty time.
std::string VcdText(const Trace& trace, std::int64_t end);

// Writes the file under a new name of its own beside path, then puts it in path's place, so
// that no reader sees half a file; a device or a pipe at path (/dev/null, /dev/stdout into a
// pipe) is written into instead, and a folder or a link that leads to neither stays as it
// is. Empty when saved, else why not, in German.
std::string SaveVcd(const Trace& trace, std::int64_t end, const std::string& path);

}  // namespace Signals
