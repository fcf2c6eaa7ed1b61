// The window program as it ships (its main, renamed by the build), except that it takes its
// ports' lock files in the folder TM_TEST_LOCK_FOLDER names instead of the system's. Without
// the variable it refuses to run.
#include "test_lock_folder.h"

int WindowProgramMain(int argc, char* argv[]);

int main(int argc, char* argv[]) {
    if (!TakeLocksInTheTestFolder()) return 2;
    return WindowProgramMain(argc, argv);
}
