/*
 * Passes the arguments after the program's name to RunCommandLine and returns its result as exit
 * status.
 */
#include <string>
#include <vector>

#include "cli_run.h"
#include "native_platform.h"

#ifdef _WIN32
#include <windows.h>
#endif

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // The messages are UTF-8.
    SetConsoleOutputCP(CP_UTF8);
#endif
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), PortPlatform::Native());
}
