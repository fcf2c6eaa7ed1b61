/*
 * Gives the window a Unix socket in the user's runtime folder and lets a command line find and
 * reach it, with both sides checking that the other runs as the same user. Listen prepares the
 * folder and puts the socket in place, AcceptOwnUser takes callers from it, and StopListening
 * removes it again. ConnectToWindow is the other end and creates nothing. The inode Listen notes
 * is shared with StopListening, so one process keeps one listening socket at a time.
 */
#include "handoff_socket.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <random>

namespace Handoff {

namespace {

// A value from 0 up replaces the peer's user in PeerIsOwnUser; a negative one leaves the real user
// in force.
std::atomic<long> pretendedPeerUser{-1};

// Empty when the variable is unset or not an absolute path; SocketPath passes that on as an empty
// path.
std::string Folder() {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    return std::string(runtime) + "/tworra-mellik";
}

// The folder is made for the user alone, and one found there is used only when it is the
// user's own real folder that nobody else may enter.
bool OwnFolder(const std::string& folder) {
    // An existing folder is no failure, as the checks below judge it. lstat looks at a symbolic
    // link itself, so a link to a directory fails S_ISDIR. Mode 0750 fails too: 0750 & 0077 leaves
    // 0050.
    if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) return false;
    struct stat status {};
    if (lstat(folder.c_str(), &status) != 0) return false;
    return S_ISDIR(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & 0077) == 0;
}

bool Address(const std::string& path, sockaddr_un& address) {
    address = {};
    address.sun_family = AF_UNIX;
    // The >= keeps a byte for the closing null, which the copy below includes.
    if (path.size() >= sizeof address.sun_path) return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the kernel who is at the other end, so nothing the peer sends counts. If the kernel gives
// no answer, the peer is treated as a stranger.
bool PeerIsOwnUser(int socket) {
#ifdef SO_PEERCRED
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(socket, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return false;
    const long pretended = pretendedPeerUser.load();
    const long peer = pretended >= 0 ? pretended : static_cast<long>(credentials.uid);
    return peer == static_cast<long>(geteuid());
#else
    uid_t uid = 0;
    gid_t gid = 0;
    if (getpeereid(socket, &uid, &gid) != 0) return false;
    const long pretended = pretendedPeerUser.load();
    return (pretended >= 0 ? pretended : static_cast<long>(uid)) == static_cast<long>(geteuid());
#endif
}

int NewSocket() {
    return socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
}

// Whether a program listens at path now.
bool Listening(const std::string& path) {
    // Tries a connection, because the file alone proves nothing: a socket left by an ended window
    // still exists but refuses. The window that does listen sees a caller that leaves at once.
    sockaddr_un address{};
    if (!Address(path, address)) return false;
    const int probe = NewSocket();
    if (probe < 0) return false;
    const bool connected =
        connect(probe, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    close(probe);
    return connected;
}

// Lets StopListening tell this process's socket from one another window has since put at the same
// path.
ino_t listenedInode = 0;

}  // namespace

std::string SocketPath() {
    const std::string folder = Folder();
    return folder.empty() ? std::string() : folder + "/virtual-board.sock";
}

int Listen(std::string& error) {
    const std::string path = SocketPath();
    if (path.empty()) {
        error = "XDG_RUNTIME_DIR fehlt";
        return -1;
    }
    if (!OwnFolder(Folder())) {
        error = Folder() + ": kein eigener Ordner mit Modus 0700";
        return -1;
    }
    if (Listening(path)) {
        error = "ein anderes Fenster nimmt schon Aufträge an";
        return -1;
    }
    // The socket is set up under a name of its own and renamed at the end, so the known path never
    // leads to a socket that is not yet listening.
    const std::string passing =
        path + "." + std::to_string(getpid()) + "." + std::to_string(std::random_device{}());
    sockaddr_un address{};
    const int listening = NewSocket();
    if (listening < 0 || !Address(passing, address)) {
        error = std::strerror(errno);
        if (listening >= 0) close(listening);
        return -1;
    }
    // The socket is born without any access for others.
    const mode_t mask = umask(0177);
    const bool bound =
        bind(listening, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
    // The mask belongs to the whole process, so it is put back right after bind, whether that
    // worked or not.
    umask(mask);
    struct stat status {};
    // The order counts: the rename comes last and replaces a leftover socket in one step. It keeps
    // the inode, so the number read just before stays valid.
    if (!bound || chmod(passing.c_str(), 0600) != 0 || listen(listening, 4) != 0 ||
        lstat(passing.c_str(), &status) != 0 || rename(passing.c_str(), path.c_str()) != 0) {
        // Read first, since unlink and close may change errno.
        error = std::strerror(errno);
        unlink(passing.c_str());
        close(listening);
        return -1;
    }
    // With nobody waiting, AcceptOwnUser then returns at once instead of blocking.
    fcntl(listening, F_SETFL, fcntl(listening, F_GETFL) | O_NONBLOCK);
    listenedInode = status.st_ino;
    return listening;
}

void StopListening(int listening) {
    if (listening < 0) return;
    const std::string path = SocketPath();
    struct stat status {};
    if (!path.empty() && lstat(path.c_str(), &status) == 0 && status.st_ino == listenedInode)
        unlink(path.c_str());
    close(listening);
}

// -1 means either nobody waiting or a stranger, who is cut off without a reply. Otherwise the
// caller owns the descriptor, which does not block.
int AcceptOwnUser(int listening) {
    const int peer = accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (peer < 0) return -1;
    if (!PeerIsOwnUser(peer)) {
        close(peer);
        return -1;
    }
    return peer;
}

Connection ConnectToWindow() {
    const std::string path = SocketPath();
    sockaddr_un address{};
    if (path.empty() || !Address(path, address)) return {};
    struct stat folder {};
    if (lstat(Folder().c_str(), &folder) != 0) return {};
    // The same test as in OwnFolder, but nothing is created, and it comes before connecting.
    if (!S_ISDIR(folder.st_mode) || folder.st_uid != geteuid() || (folder.st_mode & 0077) != 0)
        return {ConnectOutcome::Refused, -1};
    const int socket = NewSocket();
    if (socket < 0) return {};
    if (connect(socket, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        // Saved because close may overwrite errno.
        const int problem = errno;
        close(socket);
        // A window that ended without removing its socket: nobody listens there.
        if (problem == ECONNREFUSED) unlink(path.c_str());
        return {};
    }
    if (!PeerIsOwnUser(socket)) {
        close(socket);
        return {ConnectOutcome::Refused, -1};
    }
    // This descriptor blocks, unlike the one from AcceptOwnUser, and the caller must close it.
    return {ConnectOutcome::Connected, socket};
}

void PretendPeerUserForTest(long uid) {
    pretendedPeerUser = uid;
}

}  // namespace Handoff
