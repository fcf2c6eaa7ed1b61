#pragma once

// The first step of each program, before it opens anything.
//
// A descriptor 0, 1 or 2 that the caller left closed is opened on /dev/null: otherwise the
// next file the program opens, a serial port above all, becomes standard error (or input or
// output) and gets the text meant for the user, on a real board the programming clock.
//
// A pipe whose reader has gone and a limit on the size of files make the write fail with
// EPIPE or EFBIG instead of ending the process by SIGPIPE or SIGXFSZ: a pass whose progress
// nobody reads goes on, and a file that cannot grow is a write failure like a full disk.
//
// Nothing on Windows, which has neither.

namespace ProcessStart {

void Prepare();

}  // namespace ProcessStart
