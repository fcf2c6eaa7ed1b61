#pragma once

// The command-line writer over the window's own libraries: the same loader, listing, write
// sequence and status texts.

#include <string>
#include <vector>

#include "port_platform.h"

// arguments without the program's name; the exit status (exit_status.h). The command's ports
// are those of ports, with the virtual board in front where the build has it.
int RunCommandLine(const std::vector<std::string>& arguments, PortPlatform::Platform& ports);
