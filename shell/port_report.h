#pragma once

// Why the selected port did not open or stopped working, told on a stream (the program's
// standard error) in one line, so that a user who sees only an unticked menu item can learn
// the reason. The window itself stays silent.

#include <ostream>

namespace PortReport {

// Writes the line for SerialLine's last failure of the selected port: after an open that
// gave 0, and once the held port failed in use. A failure is told once; it is told again
// only after the port opened in between or the reason changed. Nothing for no selected port.
void ReportPortFailure(std::ostream& out);

// Forgets what was told, as at the start.
void Reset();

}  // namespace PortReport
