// tworra-mellik-cli as it ships, except that it takes its ports' lock files in the folder
// TM_TEST_LOCK_FOLDER names instead of the system's. Without the variable it refuses to run.
#include <string>
#include <vector>

#include "cli_run.h"
#include "native_platform.h"
#include "test_lock_folder.h"

int main(int argc, char* argv[]) {
    if (!TakeLocksInTheTestFolder()) return 2;
    return RunCommandLine(std::vector<std::string>(argv + 1, argv + argc), PortPlatform::Native());
}
