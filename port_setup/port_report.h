#pragma once

// Why the selected port did not open or stopped working, told on a stream (the program's
// standard error) in one line, so that a user who started the program from a terminal learns
// the reason; and the same words for the line the window shows.

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>

namespace PortReport {

// Writes the line for SerialLine's last failure of the selected port portNumber: after an
// open that gave 0, and once the held port failed in use. A failure is told once; it is told
// again only after the port opened in between or the reason changed. Nothing for no selected
// port.
void ReportPortFailure(std::ostream& out, std::int32_t portNumber);

// The line the window shows for the selected port: the port, its device and "geöffnet",
// or SerialLine's last failure of it followed by choiceHint, the way to another port; with
// no port selected "Kein Port gewählt." and choiceHint.
std::string PortStateText(std::int32_t portNumber, std::string_view choiceHint);

// Forgets what was told, as at the start.
void Reset();

}  // namespace PortReport
