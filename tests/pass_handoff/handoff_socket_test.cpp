// The user-only socket: its folder and file modes, a socket left by a window that ended,
// a peer of another user, a runtime folder others may enter.

#include "handoff_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

// Points XDG_RUNTIME_DIR at a fresh temporary folder before each test, so the socket path resolves
// inside it and no real window is touched. The tests play both sides in one process:
// Handoff::Listen is the window, Handoff::ConnectToWindow the command line. The environment and
// the pretended peer user are shared by the whole process, so TearDown puts both back, even after
// a failed ASSERT.
class HandoffSocketTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X's, so this must be a writable array.
        char pattern[] = "/tmp/handoff-socket-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        runtime_ = pattern;
        const char* before = std::getenv("XDG_RUNTIME_DIR");
        // Stays empty when the variable was unset, which TearDown takes as the sign to unset it
        // again.
        if (before != nullptr) before_ = before;
        setenv("XDG_RUNTIME_DIR", runtime_.c_str(), 1);
    }
    void TearDown() override {
        Handoff::PretendPeerUserForTest(-1);
        if (before_.empty()) {
            unsetenv("XDG_RUNTIME_DIR");
        } else {
            setenv("XDG_RUNTIME_DIR", before_.c_str(), 1);
        }
        fs::remove_all(runtime_);
    }

    // A socket file nobody listens on, as a window killed before it removed its own leaves.
    void LeaveStaleSocket() {
        fs::create_directories(runtime_ / "tworra-mellik");
        // Set explicitly because the umask decides the mode of a newly created folder, and one
        // that others may enter is refused before the stale socket matters.
        fs::permissions(runtime_ / "tworra-mellik", fs::perms::owner_all);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, Handoff::SocketPath().c_str());
        const int stale = socket(AF_UNIX, SOCK_STREAM, 0);
        // Binding creates the file and closing the descriptor leaves it there. Without a listen
        // call, connecting to it fails.
        ASSERT_EQ(bind(stale, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        close(stale);
        ASSERT_TRUE(fs::is_socket(Handoff::SocketPath()));
    }

    fs::path runtime_;
    std::string before_;
};

// Uses lstat so that a link would not be followed. The mask drops the file type but keeps the
// setuid, setgid and sticky bits, so a stray one fails the comparison too.
mode_t ModeOf(const std::string& path) {
    struct stat status {};
    EXPECT_EQ(lstat(path.c_str(), &status), 0) << path;
    return status.st_mode & 07777;
}

TEST_F(HandoffSocketTest, TheSocketIsTheUsersAloneAndGoesWithTheWindow) {
    std::string error;
    const int listening = Handoff::Listen(error);
    ASSERT_GE(listening, 0) << error;
    EXPECT_EQ(Handoff::SocketPath(), (runtime_ / "tworra-mellik" / "virtual-board.sock").string());
    EXPECT_EQ(ModeOf((runtime_ / "tworra-mellik").string()), 0700u);
    EXPECT_EQ(ModeOf(Handoff::SocketPath()), 0600u);
    // Nothing but the socket is left in the folder: the passing name was renamed into place.
    EXPECT_EQ(
        std::distance(fs::directory_iterator(runtime_ / "tworra-mellik"), fs::directory_iterator()),
        1);

    const Handoff::Connection connection = Handoff::ConnectToWindow();
    ASSERT_EQ(connection.outcome, Handoff::ConnectOutcome::Connected);
    int peer = -1;
    // AcceptOwnUser may return -1, so it is retried up to 100 times, 1 ms apart, instead of
    // failing at once.
    for (int tries = 0; tries < 100 && peer < 0; ++tries) {
        peer = Handoff::AcceptOwnUser(listening);
        if (peer < 0) usleep(1000);
    }
    EXPECT_GE(peer, 0);
    close(peer);
    close(connection.socket);

    std::string second;
    // The first listener is still open, so its socket must not be taken for a stale one and
    // replaced.
    EXPECT_EQ(Handoff::Listen(second), -1) << "a second window listens in vain";
    EXPECT_EQ(second, "ein anderes Fenster nimmt schon Aufträge an");

    Handoff::StopListening(listening);
    EXPECT_FALSE(fs::exists(Handoff::SocketPath()));
    EXPECT_EQ(Handoff::ConnectToWindow().outcome, Handoff::ConnectOutcome::NoWindow);
}

TEST_F(HandoffSocketTest, ASocketLeftByAWindowThatEndedIsRemovedByTheCommandLine) {
    LeaveStaleSocket();
    const Handoff::Connection connection = Handoff::ConnectToWindow();
    EXPECT_EQ(connection.outcome, Handoff::ConnectOutcome::NoWindow);
    // Nothing else here touches the file, so the failed connect itself must have removed it.
    EXPECT_FALSE(fs::exists(Handoff::SocketPath()));
}

TEST_F(HandoffSocketTest, ASocketLeftByAWindowThatEndedIsReplacedByTheNextWindow) {
    LeaveStaleSocket();
    std::string error;
    // No connect has cleared the way: Listen has to deal with the old file, on which a plain bind
    // would fail.
    const int listening = Handoff::Listen(error);
    ASSERT_GE(listening, 0) << error;
    const Handoff::Connection connection = Handoff::ConnectToWindow();
    EXPECT_EQ(connection.outcome, Handoff::ConnectOutcome::Connected);
    close(connection.socket);
    Handoff::StopListening(listening);
}

TEST_F(HandoffSocketTest, APeerOfAnotherUserIsRefusedOnBothSides) {
    std::string error;
    const int listening = Handoff::Listen(error);
    ASSERT_GE(listening, 0) << error;
    // The window's side: the connection is closed unanswered.
    const Handoff::Connection connection = Handoff::ConnectToWindow();
    ASSERT_EQ(connection.outcome, Handoff::ConnectOutcome::Connected);
    const timeval wait{5, 0};
    // Keeps a missing close from hanging the test: after 5 seconds recv gives -1, while an orderly
    // close gives 0.
    setsockopt(connection.socket, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    // Pretended only after connecting, because ConnectToWindow checks the peer as well and would
    // already have refused.
    Handoff::PretendPeerUserForTest(static_cast<long>(geteuid()) + 1);
    EXPECT_EQ(Handoff::AcceptOwnUser(listening), -1);
    char byte = 0;
    EXPECT_EQ(recv(connection.socket, &byte, 1, 0), 0) << "closed without an answer";
    close(connection.socket);
    // The command line's side: a window of another user is no window to hand a pass to.
    EXPECT_EQ(Handoff::ConnectToWindow().outcome, Handoff::ConnectOutcome::Refused);
    Handoff::StopListening(listening);
}

TEST_F(HandoffSocketTest, AFolderOthersMayEnterIsNeitherListenedInNorTrusted) {
    std::string error;
    const int listening = Handoff::Listen(error);
    ASSERT_GE(listening, 0) << error;
    // Turns 0700 into 0711 only after Listen has succeeded, since Listen refuses such a folder.
    fs::permissions(runtime_ / "tworra-mellik", fs::perms::group_exec | fs::perms::others_exec,
                    fs::perm_options::add);
    EXPECT_EQ(Handoff::ConnectToWindow().outcome, Handoff::ConnectOutcome::Refused);
    // Ended before the second Listen, so that its refusal comes from the folder's mode and not
    // from a window already listening.
    Handoff::StopListening(listening);

    std::string refused;
    EXPECT_EQ(Handoff::Listen(refused), -1);
    EXPECT_EQ(refused,
              (runtime_ / "tworra-mellik").string() + ": kein eigener Ordner mit Modus 0700");
}

TEST_F(HandoffSocketTest, WithoutARuntimeFolderNothingIsHandedOver) {
    unsetenv("XDG_RUNTIME_DIR");
    EXPECT_EQ(Handoff::SocketPath(), "");
    std::string error;
    EXPECT_EQ(Handoff::Listen(error), -1);
    EXPECT_EQ(Handoff::ConnectToWindow().outcome, Handoff::ConnectOutcome::NoWindow);
}

}  // namespace
