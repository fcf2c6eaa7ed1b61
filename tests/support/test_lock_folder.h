#pragma once

// A program under test takes its ports' lock files in the folder TM_TEST_LOCK_FOLDER names
// instead of the system's, so that no test leaves or meets a lock there.

#include <cstdio>
#include <cstdlib>

#include "port_posix_test_hooks.h"

// False, once said on stderr, when the variable names no folder: the program must not run.
inline bool TakeLocksInTheTestFolder() {
    const char* lockFolder = std::getenv("TM_TEST_LOCK_FOLDER");
    if (lockFolder == nullptr || lockFolder[0] == '\0') {
        std::fprintf(stderr, "TM_TEST_LOCK_FOLDER names no lock folder\n");
        return false;
    }
    PortPlatform::PosixTestHooks::SetClaimPlaces(lockFolder,
                                                 PortPlatform::PosixTestHooks::kConsoleList);
    return true;
}
