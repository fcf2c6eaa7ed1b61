// The window program as it ships (its main, renamed by the build), except that it takes its
// ports' lock files in the folder TM_TEST_LOCK_FOLDER names instead of the system's. Without
// the variable it refuses to run.
#include <cstdio>
#include <cstdlib>

#include "port_posix_test_hooks.h"

int WindowProgramMain(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    const char* lockFolder = std::getenv("TM_TEST_LOCK_FOLDER");
    if (lockFolder == nullptr || lockFolder[0] == '\0') {
        std::fprintf(stderr, "TM_TEST_LOCK_FOLDER names no lock folder\n");
        return 2;
    }
    PortPlatform::PosixTestHooks::SetClaimPlaces(lockFolder,
                                                 PortPlatform::PosixTestHooks::kConsoleList);
    return WindowProgramMain(argc, argv);
}
