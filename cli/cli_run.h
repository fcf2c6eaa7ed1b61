#pragma once

// The command-line writer over the window's own libraries: the same loader, listing, write
// sequence and status texts.

#include <string>
#include <vector>

// arguments without the program's name; the exit status (exit_status.h).
int RunCommandLine(const std::vector<std::string>& arguments);
