// tworra-mellik-cli as it ships, except that it takes its ports' lock files in the folder
// TM_TEST_LOCK_FOLDER names instead of the system's, so that no test leaves or meets a lock
// there. Without the variable it refuses to run.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "cli_run.h"
#include "native_platform.h"
#include "port_posix_test_hooks.h"

int main(int argc, char* argv[]) {
    const char* lockFolder = std::getenv("TM_TEST_LOCK_FOLDER");
    if (lockFolder == nullptr || lockFolder[0] == '\0') {
        std::fprintf(stderr, "TM_TEST_LOCK_FOLDER names no lock folder\n");
        return 2;
    }
    PortPlatform::PosixTestHooks::SetClaimPlaces(lockFolder,
                                                 PortPlatform::PosixTestHooks::kConsoleList);
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), PortPlatform::Native());
}
