#pragma once

// The socket a window that holds the virtual board listens on, for its user alone:
// $XDG_RUNTIME_DIR/tworra-mellik/virtual-board.sock, in a folder of mode 0700 with the socket
// of mode 0600, and each peer's user checked by the system's credentials of the connection.

#include <string>

namespace Handoff {

// Empty when the system names no runtime folder: then nothing is handed over.
std::string SocketPath();

// The window's side. The socket is bound under a passing name and renamed into place once it
// listens, so that a socket found at the path either listens or was left by a program that
// ended; such a one is replaced. -1 and why in error when it cannot listen, also when another
// window listens there already.
int Listen(std::string& error);
// Closes the socket and removes its file, unless another one has taken its place.
void StopListening(int listening);
// A waiting connection of the same user, non-blocking; -1 when none, or when the peer is
// another user's (it is closed unanswered).
int AcceptOwnUser(int listening);

// The command line's side.
enum class ConnectOutcome {
    Connected,
    NoWindow,  // no socket, or one left by a window that ended (removed now)
    Refused,   // the socket is no window's of this user
};
struct Connection {
    ConnectOutcome outcome = ConnectOutcome::NoWindow;
    int socket = -1;
};
Connection ConnectToWindow();

// For tests: the user the credentials of every later connection name, in place of the
// peer's; -1 ends the pretence.
void PretendPeerUserForTest(long uid);

}  // namespace Handoff
