// The start of every program, in a child process of its own: what the caller left closed or
// set to end it by signal.

#include "process_start.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

namespace {

// Runs check in a child after Prepare; its exit status, 128 + n when signal n ended it.
int InChild(const std::function<void()>& before, const std::function<bool()>& check) {
    const pid_t child = fork();
    if (child == 0) {
        before();
        ProcessStart::Prepare();
        _exit(check() ? 0 : 1);
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool IsDevNull(int descriptor) {
    struct stat opened {};
    struct stat null {};
    return fstat(descriptor, &opened) == 0 && stat("/dev/null", &null) == 0 &&
           S_ISCHR(opened.st_mode) && opened.st_rdev == null.st_rdev;
}

struct ClosedCase {
    const char* name;
    std::vector<int> closed;
};

void PrintTo(const ClosedCase& row, std::ostream* out) {
    *out << row.name;
}

class ClosedStandardDescriptors : public ::testing::TestWithParam<ClosedCase> {};

// The next file opened, a port in the program, lies above the standard descriptors.
TEST_P(ClosedStandardDescriptors, AreOpenedOnDevNullBeforeAnyFile) {
    const std::vector<int> closed = GetParam().closed;
    EXPECT_EQ(InChild(
                  [&closed] {
                      for (const int descriptor : closed) close(descriptor);
                  },
                  [&closed] {
                      for (const int descriptor : closed) {
                          if (!IsDevNull(descriptor)) return false;
                      }
                      const int next = open("/dev/zero", O_RDONLY);
                      return next > STDERR_FILENO;
                  }),
              0);
}

INSTANTIATE_TEST_SUITE_P(
    Descriptors, ClosedStandardDescriptors,
    ::testing::Values(ClosedCase{"Input", {0}}, ClosedCase{"Output", {1}}, ClosedCase{"Error", {2}},
                      ClosedCase{"OutputAndError", {1, 2}}, ClosedCase{"AllThree", {0, 1, 2}}),
    [](const ::testing::TestParamInfo<ClosedCase>& row) { return std::string(row.param.name); });

TEST(ProcessStart, LeavesOpenStandardDescriptorsAsTheyAre) {
    EXPECT_EQ(InChild([] { dup2(open("/dev/zero", O_RDONLY), STDERR_FILENO); },
                      [] { return !IsDevNull(STDERR_FILENO); }),
              0);
}

// A pipe without its reader and a file that may not grow fail the write; the process lives.
TEST(ProcessStart, MakesWriteFailuresOfSignals) {
    EXPECT_EQ(InChild([] {},
                      [] {
                          int ends[2];
                          if (pipe(ends) != 0) return false;
                          close(ends[0]);
                          return write(ends[1], "x", 1) < 0 && errno == EPIPE;
                      }),
              0);
    EXPECT_EQ(InChild(
                  [] {
                      const rlimit noGrowth{0, RLIM_INFINITY};
                      setrlimit(RLIMIT_FSIZE, &noGrowth);
                  },
                  [] {
                      char name[] = "/tmp/process_start_test.XXXXXX";
                      const int file = mkstemp(name);
                      unlink(name);
                      return file >= 0 && write(file, "x", 1) < 0 && errno == EFBIG;
                  }),
              0);
}

}  // namespace
