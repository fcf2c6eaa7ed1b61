/*
 * Serves the GDB remote protocol over TCP from the caller's own loop: each Poll accepts waiting
 * connections, deals with the refused ones, reads the attached debugger and then asks the session
 * whether the chip has stopped. client_ and session_ live and die together: Accept fills both and
 * CloseClient empties both, so session_ may be used only while client_.descriptor is valid. A
 * session halts the chip when it is made and lets it run on when it is destroyed, so attaching and
 * detaching also steer the program.
 */
#include "gdb_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace GdbRemote {
namespace {

// Debuggers refused and not yet gone; more are closed at once.
constexpr std::size_t kMostRefused = 4;
// The limit holds for one wait, not for a whole reply: after each wait that ends with room in the
// socket, the next one gets the full second again.
constexpr int kSendWaitMillis = 1000;

std::string ErrorText(int error) {
    switch (error) {
        case EADDRINUSE:
            return "schon belegt";
        case EACCES:
            return "kein Zugriff";
        default:
            return std::strerror(error);
    }
}

// F_SETFL replaces the status flags, so the present ones are read and kept. The accept and recv
// loops end on EAGAIN, which needs a non-blocking descriptor; a blocking one would hang Poll.
// FD_CLOEXEC keeps the socket from programs started by exec.
void MakeNonBlocking(int descriptor) {
    fcntl(descriptor, F_SETFL, fcntl(descriptor, F_GETFL) | O_NONBLOCK);
    fcntl(descriptor, F_SETFD, FD_CLOEXEC);
}

// A listening socket on one loopback address; -1 with error set.
int ListenOn(int family, std::uint16_t port, int& error) {
    const int descriptor = socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (descriptor < 0) {
        error = errno;
        return -1;
    }
    const int on = 1;
    // Lets the program bind its port again soon after a restart, while old connections still
    // linger in TIME_WAIT.
    setsockopt(descriptor, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    int bound = 0;
    if (family == AF_INET6) {
        // ::1 alone, not the IPv4 addresses mapped into it.
        setsockopt(descriptor, IPPROTO_IPV6, IPV6_V6ONLY, &on, sizeof on);
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(port);
        address.sin6_addr = in6addr_loopback;
        bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        bound = bind(descriptor, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (bound != 0 || listen(descriptor, 4) != 0) {
        // errno is saved before close, which may overwrite it. The descriptor is closed here
        // because the caller gets only -1.
        error = errno;
        close(descriptor);
        return -1;
    }
    MakeNonBlocking(descriptor);
    return descriptor;
}

// Asks the system for the port, so it gives the real number even where port 0 was bound.
std::uint16_t BoundPort(int descriptor) {
    sockaddr_storage address{};
    socklen_t size = sizeof address;
    getsockname(descriptor, reinterpret_cast<sockaddr*>(&address), &size);
    if (address.ss_family == AF_INET6)
        return ntohs(reinterpret_cast<sockaddr_in6*>(&address)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&address)->sin_port);
}

std::string PeerName(const sockaddr_storage& address) {
    char text[INET6_ADDRSTRLEN] = "?";
    if (address.ss_family == AF_INET6) {
        inet_ntop(AF_INET6, &reinterpret_cast<const sockaddr_in6*>(&address)->sin6_addr, text,
                  sizeof text);
    } else {
        inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(&address)->sin_addr, text,
                  sizeof text);
    }
    return text;
}

}  // namespace

Server::Server(Target& target, Tell tell) : target_(target), tell_(std::move(tell)) {}

std::unique_ptr<Server> Server::Listen(std::uint16_t port, Target& target, Tell tell,
                                       std::string& error) {
    // The server exists before any socket is bound, so that a listener already in listeners_ is
    // closed by the destructor when a later failure returns nullptr.
    std::unique_ptr<Server> server(new Server(target, std::move(tell)));
    int v4Error = 0;
    const int v4 = ListenOn(AF_INET, port, v4Error);
    if (v4 >= 0) {
        server->listeners_.push_back(v4);
        // Port 0: ::1 takes the port that 127.0.0.1 was given.
        port = BoundPort(v4);
    }
    int v6Error = 0;
    const int v6 = ListenOn(AF_INET6, port, v6Error);
    if (v6 >= 0) server->listeners_.push_back(v6);
    // A machine without IPv6 still serves on 127.0.0.1; a port taken on ::1 is taken.
    const bool v6Missing = v6Error == EAFNOSUPPORT || v6Error == EADDRNOTAVAIL;
    if (v4 < 0 || (v6 < 0 && !v6Missing)) {
        error = "Port " + std::to_string(port) + ": " + ErrorText(v4 < 0 ? v4Error : v6Error);
        return nullptr;
    }
    server->port_ = BoundPort(server->listeners_.front());
    return server;
}

// Destroying the session still calls the target, to clear breakpoints and let a halted chip run
// on, so the target must outlive the server.
Server::~Server() {
    session_.reset();
    if (client_.descriptor >= 0) close(client_.descriptor);
    for (const Connection& connection : refused_) close(connection.descriptor);
    for (const int listener : listeners_) close(listener);
}

// The list changes as debuggers come and go. The caller's loop needs a fresh one before each wait,
// since a descriptor from an older list may be closed or its number reused.
std::vector<int> Server::Descriptors() const {
    std::vector<int> descriptors = listeners_;
    if (client_.descriptor >= 0) descriptors.push_back(client_.descriptor);
    for (const Connection& connection : refused_) descriptors.push_back(connection.descriptor);
    return descriptors;
}

// Takes connections until accept fails, normally with EAGAIN once none is left. The first becomes
// client_; those that come while it is attached are refused.
void Server::Accept(int listener) {
    for (;;) {
        sockaddr_storage address{};
        socklen_t size = sizeof address;
        const int descriptor = accept(listener, reinterpret_cast<sockaddr*>(&address), &size);
        if (descriptor < 0) return;
        MakeNonBlocking(descriptor);
        const int on = 1;
        // Each step is one small packet each way: no waiting to fill a segment.
        setsockopt(descriptor, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        Connection connection;
        connection.descriptor = descriptor;
        connection.peer = PeerName(address);
        if (client_.descriptor >= 0) {
            // With four refused debuggers still held, a further one is closed without a refusal or
            // a message to the user, which bounds the descriptors they can use up.
            if (refused_.size() >= kMostRefused) {
                close(descriptor);
                continue;
            }
            tell_("Zweiter Debugger (" + connection.peer + ") abgewiesen: schon einer verbunden");
            refused_.push_back(std::move(connection));
            continue;
        }
        client_ = std::move(connection);
        session_ = std::make_unique<Session>(target_);
        // Otherwise a '-' from the new debugger would make ReadClient send it the last reply meant
        // for the one before.
        lastFrame_.clear();
        tell_("avr-gdb verbunden (" + client_.peer + "), der Chip hält an");
    }
}

// Returns true once the system has taken all bytes. After false a part may already have gone out,
// so ReadClient and Poll close the connection instead of trying again. MSG_NOSIGNAL makes a write
// to a closed connection fail with an error, where SIGPIPE would by default end the program.
bool Server::Send(int descriptor, const std::string& bytes) {
    std::size_t sent = 0;
    while (sent < bytes.size()) {
        const ssize_t count =
            send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (count > 0) {
            sent += static_cast<std::size_t>(count);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // A debugger that reads nothing for a second is dropped, the program goes on.
            pollfd waiting{descriptor, POLLOUT, 0};
            if (poll(&waiting, 1, kSendWaitMillis) > 0) continue;
        }
        return false;
    }
    return true;
}

bool Server::SendReply(const std::string& payload) {
    // Kept whole, checksum included, because a '-' from the debugger asks for the same frame
    // again. The bare '+' and '-' answers go through Send and do not replace it.
    lastFrame_ = Frame(payload);
    return Send(client_.descriptor, lastFrame_);
}

// Needs an attached client. The fresh Connection drops any half-read packet along with the old
// reader, and its descriptor of -1 is what lets Accept take the next debugger.
void Server::CloseClient(const std::string& why) {
    session_.reset();
    close(client_.descriptor);
    client_ = Connection{};
    tell_("avr-gdb getrennt (" + why + "), der Chip läuft weiter");
}

// Empties the socket first, then handles the inputs in their order. A result of false means that
// session_ is gone, so the caller must not touch it.
bool Server::ReadClient() {
    char buffer[4096];
    std::vector<Input> inputs;
    for (;;) {
        const ssize_t count = recv(client_.descriptor, buffer, sizeof buffer, 0);
        if (count > 0) {
            client_.reader.Feed(std::string_view(buffer, static_cast<std::size_t>(count)), inputs);
            continue;
        }
        if (count < 0 && errno == EINTR) continue;
        if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) break;
        CloseClient("Verbindung beendet");
        return false;
    }
    for (const Input& input : inputs) {
        bool sent = true;
        switch (input.kind) {
            case Input::Kind::Packet: {
                // The acknowledgement goes out before the packet is handled and apart from the
                // reply, so that a continue, whose reply comes only when the chip stops, is
                // acknowledged at once.
                sent = Send(client_.descriptor, "+");
                const Session::Reply reply = session_->Handle(input.payload);
                if (sent && reply.payload) sent = SendReply(*reply.payload);
                // A detach has sent its OK by now, while a kill has nothing to send. Inputs left
                // after either are dropped, as there is no session to take them.
                if (reply.ends) {
                    CloseClient("vom Debugger");
                    return false;
                }
                break;
            }
            case Input::Kind::BadPacket:
                sent = Send(client_.descriptor, "-");
                break;
            case Input::Kind::Nak:
                if (!lastFrame_.empty()) sent = Send(client_.descriptor, lastFrame_);
                break;
            case Input::Kind::Interrupt:
                if (const auto reply = session_->Interrupt()) sent = SendReply(*reply);
                break;
            case Input::Kind::Ack:
                break;
        }
        if (!sent) {
            CloseClient("Senden fehlgeschlagen");
            return false;
        }
    }
    return true;
}

// A refused debugger is held until it closes its side or its connection fails, and is read all the
// while: closing a socket with unread data can reset the connection and lose the refusal on its
// way.
void Server::ServeRefused() {
    char buffer[512];
    for (std::size_t i = 0; i < refused_.size();) {
        Connection& connection = refused_[i];
        bool done = false;
        for (;;) {
            const ssize_t count = recv(connection.descriptor, buffer, sizeof buffer, 0);
            if (count > 0) {
                std::vector<Input> inputs;
                connection.reader.Feed(std::string_view(buffer, static_cast<std::size_t>(count)),
                                       inputs);
                for (const Input& input : inputs) {
                    if (input.kind != Input::Kind::Packet) continue;
                    // avr-gdb shows an "E." reply to its first packet as the remote's words.
                    Send(connection.descriptor, "+" + Frame(std::string("E.") + kRefusal));
                    // Ends only the sending direction: the debugger reads the refusal and then the
                    // end of the stream, while recv here goes on until it leaves.
                    shutdown(connection.descriptor, SHUT_WR);
                }
                continue;
            }
            if (count < 0 && errno == EINTR) continue;
            done = !(count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
            break;
        }
        if (done) {
            close(connection.descriptor);
            // The next connection moves into place i, so i advances only when nothing was erased.
            refused_.erase(refused_.begin() + static_cast<long>(i));
        } else {
            ++i;
        }
    }
}

void Server::Poll() {
    for (const int listener : listeners_) Accept(listener);
    ServeRefused();
    if (client_.descriptor < 0) return;
    if (!ReadClient()) return;
    // Asked after the packets were handled, so a stop that is ready right after a continue is
    // reported in the same call.
    if (const auto reply = session_->Poll()) {
        if (!SendReply(*reply)) CloseClient("Senden fehlgeschlagen");
    }
}

}  // namespace GdbRemote
