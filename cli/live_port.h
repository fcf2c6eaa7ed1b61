#pragma once

// The commands that stay on a port until Ctrl+C or SIGTERM: run (the virtual board in real
// time with its serial line on standard input and output, and avr-gdb's server on request)
// and monitor (what comes in on a port, shown and logged).

#include "command_line.h"
#include "port_choice.h"

namespace LivePort {

#ifdef TM_GDB_SERVER
// choice is the virtual board; a given file has been written already. The exit status.
int Run(const CommandLine::Request& request, const PortChoice::Choice& choice);
#endif

int Monitor(const CommandLine::Request& request);

}  // namespace LivePort
