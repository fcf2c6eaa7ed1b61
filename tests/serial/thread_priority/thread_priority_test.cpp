// The priority a pass gets from the real system, through a probe that raises its thread as a
// pass does: as root by its rights, as the unprivileged user nobody from a real RealtimeKit
// on a private system bus that each case starts with its own polkit rule. The probe starts at
// nice 3, so that bringing the priority back is seen.

#include <gtest/gtest.h>
#include <pwd.h>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "pass_priority.h"

namespace {

using Kind = SerialLine::PassPriority::Kind;
using Grant = SerialLine::PassPriority::Grant;

// nice adds this to the niceness it inherits, so the expected values hold only when the tests
// themselves run at nice 0.
constexpr int kStartNice = 3;
// Exit status by which the start command asks for a skip; another nonzero status fails the case.
constexpr int kSkipped = 77;

// A status of -1 means that popen failed or that the shell itself was ended by a signal. The
// output holds standard output only.
struct ShellRun {
    int status = -1;
    std::string output;
};

ShellRun Shell(const std::string& command) {
    ShellRun run;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    std::array<char, 512> buffer{};
    while (fgets(buffer.data(), buffer.size(), pipe) != nullptr) run.output += buffer.data();
    // pclose waits for the command to end, so the pipe is read to its end first; it returns a wait
    // status that still has to be decoded.
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// The probe's lines by their first word.
std::map<std::string, std::vector<int>> Lines(const std::string& output) {
    // A line "during 2 3" becomes lines["during"] = {2, 3}; a repeated name appends to the same
    // vector.
    std::map<std::string, std::vector<int>> lines;
    std::istringstream in(output);
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string name;
        words >> name;
        // Stops at the first word that is not an integer, so a name with no number after it leaves
        // no entry.
        for (int value = 0; words >> value;) lines[name].push_back(value);
    }
    return lines;
}

struct Case {
    const char* name;
    const char* grants;  // what the polkit rule lets nobody have; nullptr: no RealtimeKit
    bool asNobody;
    // Compared with the "granted" line in the order kind, level, grant.
    SerialLine::PassPriority expected;
    // The probe masks out SCHED_RESET_ON_FORK, so the bare policy belongs here.
    int policyDuring;
    // Stays at kStartNice under SCHED_RR, since changing the class leaves the nice value alone.
    int niceDuring;
};

// SetUp prepares a folder with a copy of the probe and, if the case has grants, a private bus
// whose address the test hands to the probe. TearDown also runs after a skip or a failed assertion
// in SetUp, so the members record how far it got.
class ThreadPriority : public testing::TestWithParam<Case> {
  protected:
    void SetUp() override {
        if (getuid() != 0) GTEST_SKIP() << "needs root to start the daemons and to become nobody";
        if (getpwnam("nobody") == nullptr) GTEST_SKIP() << "no user nobody";
        // mkdtemp writes the final name into this array, so it cannot be a pointer to a literal.
        // The folder it makes is open to its owner only.
        char folder[] = "/tmp/thread-priority-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        folder_ = folder;
        // The probe runs as nobody from here: the build tree may lie in a folder only its
        // owner may enter (a clone into mktemp -d).
        std::filesystem::permissions(
            folder_, std::filesystem::perms::owner_all | std::filesystem::perms::group_read |
                         std::filesystem::perms::group_exec | std::filesystem::perms::others_read |
                         std::filesystem::perms::others_exec);
        probe_ = folder_ + "/priority_probe";
        std::filesystem::copy_file(PRIORITY_PROBE, probe_);
        // With no socket at this path, a case without grants cannot fall back on the machine's own
        // system bus.
        busAddress_ = "unix:path=" + folder_ + "/missing_socket";
        if (GetParam().grants == nullptr) return;
        // Shell captures only standard output, so the reason for a failure goes through the file
        // "why".
        const ShellRun started = Shell(std::string(PRIVATE_RTKIT) + " start " + folder_ +
                                       " nobody " + GetParam().grants + " 2>" + folder_ + "/why");
        // Set before the status is looked at, so that TearDown also stops what a skipped or failed
        // start left running.
        started_ = true;
        if (started.status == kSkipped) {
            GTEST_SKIP() << Shell("cat " + folder_ + "/why").output;
        }
        ASSERT_EQ(started.status, 0) << Shell("cat " + folder_ + "/why").output;
        // Only the first line of the output is the address.
        busAddress_ = started.output.substr(0, started.output.find('\n'));
    }

    void TearDown() override {
        // The stop command is given the folder, so it has to run before the folder is removed.
        if (started_) Shell(std::string(PRIVATE_RTKIT) + " stop " + folder_);
        if (!folder_.empty()) std::filesystem::remove_all(folder_);
    }

    std::string folder_;
    std::string probe_;
    std::string busAddress_;
    bool started_ = false;
};

TEST_P(ThreadPriority, GetsWhatTheSystemGrantsRestsWithinItsLimitsAndBringsThePriorityBack) {
    const Case& c = GetParam();
    const std::string user =
        c.asNobody ? "setpriv --reuid=nobody --regid=nogroup --clear-groups " : "";
    // env sets the address for the whole chain, and each program replaces itself with the next.
    // The user changes before nice runs, which works because raising the nice value needs no
    // rights.
    const ShellRun run = Shell("env DBUS_SYSTEM_BUS_ADDRESS=" + busAddress_ + " " + user +
                               "nice -n " + std::to_string(kStartNice) + " " + probe_);
    ASSERT_EQ(run.status, 0) << "the probe was killed (by RLIMIT_RTTIME?):\n" << run.output;
    // Not const: operator[] gives an empty vector for an absent line, so the comparisons below
    // fail instead of throwing.
    auto lines = Lines(run.output);
    ASSERT_EQ(lines["granted"].size(), 3u) << run.output;
    EXPECT_EQ(lines["granted"],
              (std::vector<int>{static_cast<int>(c.expected.kind), c.expected.level,
                                static_cast<int>(c.expected.grant)}))
        << run.output;
    EXPECT_EQ(lines["during"], (std::vector<int>{c.policyDuring, c.niceDuring})) << run.output;
    // The probe prints this line only after its spin loop has ended, so its presence is the check,
    // not its value.
    EXPECT_EQ(lines["spun"].size(), 1u) << "spun past RealtimeKit's run-time limit\n" << run.output;
    EXPECT_EQ(lines["after"], (std::vector<int>{SCHED_OTHER, kStartNice})) << run.output;
}

// In the nice-only case, for example, the probe must report policy SCHED_OTHER at nice -15 while
// raised, then nice 3 again afterwards.
INSTANTIATE_TEST_SUITE_P(Cases, ThreadPriority,
                         testing::Values(Case{"RealtimeKitGrantsTheRealtimeClass",
                                              "all",
                                              true,
                                              {Kind::RoundRobin, 10, Grant::RealtimeKit},
                                              SCHED_RR,
                                              kStartNice},
                                         Case{"RealtimeKitGrantsOnlyANiceValue",
                                              "high-priority",
                                              true,
                                              {Kind::Nice, -15, Grant::RealtimeKit},
                                              SCHED_OTHER,
                                              -15},
                                         Case{"RealtimeKitRefuses",
                                              "none",
                                              true,
                                              {Kind::Normal, kStartNice, Grant::None},
                                              SCHED_OTHER,
                                              kStartNice},
                                         Case{"NoRealtimeKit",
                                              nullptr,
                                              true,
                                              {Kind::Normal, kStartNice, Grant::None},
                                              SCHED_OTHER,
                                              kStartNice},
                                         Case{"RootByItsRights",
                                              nullptr,
                                              false,
                                              {Kind::RoundRobin, 10, Grant::Rights},
                                              SCHED_RR,
                                              kStartNice}),
                         [](const testing::TestParamInfo<Case>& row) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores.
                             return std::string(row.param.name);
                         });

}  // namespace
