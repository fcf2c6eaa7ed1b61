#pragma once

// The exit statuses of tworra-mellik-cli: 0 only when the whole pass (or listing) ran, and
// one status of its own for each way it can fail, so that a Makefile can tell them apart.

namespace ExitStatus {

inline constexpr int kDone = 0;
inline constexpr int kUsage = 2;           // the command line is wrong
inline constexpr int kFileNotOpened = 3;   // the HEX file is missing or cannot be opened
inline constexpr int kFileRefused = 4;     // the file is no HEX file the loader accepts
inline constexpr int kFileReadError = 5;   // the file failed while it was read
inline constexpr int kNoPort = 6;          // no usable port: the chip was not touched
inline constexpr int kPortFailed = 7;      // the port failed during the pass
inline constexpr int kTimingFault = 8;     // DTR stayed on long enough to lift RES
inline constexpr int kTraceNotSaved = 9;   // the pass was written, its --trace file was not
inline constexpr int kNotStored = 10;      // the virtual board could not keep its flash
inline constexpr int kPortTooSlow = 11;    // the port's line calls are too slow: chip unchanged
inline constexpr int kFlashDiffers = 12;   // the board read back another flash than was sent
inline constexpr int kLogNotWritten = 13;  // monitor's --log file failed while it was written
inline constexpr int kInterrupted = 130;   // Ctrl+C ended the pass (128 + SIGINT)
// A signal n that ended the pass gives 128 + n, as the shell reports a program it ended:
// 143 for SIGTERM, 129 for SIGHUP.
inline constexpr int kSignalBase = 128;

}  // namespace ExitStatus
