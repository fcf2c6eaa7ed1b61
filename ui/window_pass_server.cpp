/*
 * Takes connections of command lines and lets each ask the window for one pass. Accept makes a
 * HandedPass for each connection; its Read splits the bytes into lines and gives a request to
 * Asked, which refuses it or queues it for the event loop, where make_ runs it. A stop, a hang-up
 * or a bad line during an accepted pass goes through AskStop.
 */
#include "window_pass_server.h"

#include <sys/socket.h>
#include <unistd.h>

#include <QTimer>
#include <cerrno>

#include "handoff_socket.h"
#include "run_guard.h"

HandedPass::HandedPass(int socket, WindowPassServer& server)
    : QObject(&server), socket_(socket), server_(server), notifier_(socket, QSocketNotifier::Read) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Read(); });
}

HandedPass::~HandedPass() {
    Close();
}

// May be called repeatedly: -1 marks the socket as closed. The notifier goes off first, as it must
// not watch a closed descriptor.
void HandedPass::Close() {
    if (socket_ < 0) return;
    notifier_.setEnabled(false);
    close(socket_);
    socket_ = -1;
}

// The lines are short and the socket's buffer holds a pass's many times over; a command
// line that stops reading loses what does not fit.
void HandedPass::Send(const Handoff::ToCommandLine& message) {
    if (socket_ < 0) return;
    const std::string line = Handoff::Line(message);
    // MSG_NOSIGNAL turns a vanished peer into an error instead of a SIGPIPE that would end the
    // program. A full buffer (EAGAIN) drops the line but keeps the connection.
    if (send(socket_, line.data(), line.size(), MSG_NOSIGNAL | MSG_DONTWAIT) < 0 && errno != EAGAIN)
        Close();
}

void HandedPass::Refuse(const Handoff::ToCommandLine& answer) {
    Send(answer);
    Close();
    // Not deleted at once: Read may be the caller and still looks at socket_ afterwards.
    deleteLater();
}

// Only the pass made for this command line stops, and only before its result.
void HandedPass::AskStop() {
    // Kept even if the pass has not begun, so that the queued call in Asked skips it.
    stopAsked_ = true;
    if (accepted_ && !resultSent_) RunGuard::RequestStop(RunGuard::AfterStop::KeepWindow);
}

void HandedPass::Read() {
    char bytes[4096];
    const ssize_t got = recv(socket_, bytes, sizeof bytes, MSG_DONTWAIT);
    if (got < 0 && (errno == EAGAIN || errno == EINTR)) return;
    if (got <= 0) {
        // A command line that went away takes its pass along.
        AskStop();
        Close();
        // An accepted pass still uses this object; the queued call in Asked deletes it afterwards.
        if (!accepted_) deleteLater();
        return;
    }
    reader_.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    while (const std::optional<std::string> line = reader_.Next()) {
        std::string error;
        const std::optional<Handoff::ToWindow> message = Handoff::ParseToWindow(*line, error);
        if (message && std::holds_alternative<Handoff::Stop>(*message)) {
            AskStop();
            continue;
        }
        // An unreadable line or a second request ends the connection, and an accepted pass is
        // stopped with it.
        if (!message || requested_) {
            if (accepted_) {
                Close();
                AskStop();
            } else {
                Refuse(Handoff::Error{message ? "one request per connection" : error});
            }
            return;
        }
        requested_ = true;
        server_.Asked(std::get<Handoff::Request>(*message), *this);
        // A refusal in Asked has closed the socket, so lines still buffered are dropped.
        if (socket_ < 0) return;
    }
    if (reader_.Overlong()) {
        if (accepted_) {
            Close();
            AskStop();
        } else {
            Refuse(Handoff::Error{"line too long"});
        }
    }
}

std::unique_ptr<WindowPassServer> WindowPassServer::Listen(Refusal refusal, Make make,
                                                           std::string& error) {
    const int listening = Handoff::Listen(error);
    if (listening < 0) return nullptr;
    return std::unique_ptr<WindowPassServer>(
        new WindowPassServer(listening, std::move(refusal), std::move(make)));
}

WindowPassServer::WindowPassServer(int listening, Refusal refusal, Make make)
    : listening_(listening),
      notifier_(listening, QSocketNotifier::Read),
      refusal_(std::move(refusal)),
      make_(std::move(make)) {
    connect(&notifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
}

WindowPassServer::~WindowPassServer() {
    notifier_.setEnabled(false);
    Handoff::StopListening(listening_);
}

void WindowPassServer::Accept() {
    for (;;) {
        const int peer = Handoff::AcceptOwnUser(listening_);
        if (peer < 0) return;
        new HandedPass(peer, *this);
    }
}

// The pass starts from the window's own event loop, not inside the socket's notification,
// as a click would.
void WindowPassServer::Asked(const Handoff::Request& request, HandedPass& pass) {
    // Between acceptance and the queued start no run is in progress yet, so passWaiting_ answers
    // Busy in that gap.
    const std::optional<Handoff::ToCommandLine> refused =
        passWaiting_ ? Handoff::ToCommandLine{Handoff::Busy{}} : refusal_();
    if (refused) {
        pass.Refuse(*refused);
        return;
    }
    passWaiting_ = true;
    pass.accepted_ = true;
    pass.Send(Handoff::Accepted{});
    // With the server as context, the call is dropped if the server goes first; the QPointer turns
    // null if the pass does.
    QTimer::singleShot(0, this, [this, request, handed = QPointer<HandedPass>(&pass)] {
        passWaiting_ = false;
        if (handed) {
            if (!handed->StopAsked()) make_(request, *handed);
            handed->deleteLater();
        }
    });
}
