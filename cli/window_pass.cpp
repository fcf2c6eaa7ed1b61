/*
 * Sends a write request over a local socket to the window and relays its answers to the view.
 * HandOver owns the connection: it connects, sends one request, lets Converse read until an
 * outcome and closes the socket. Converse turns received bytes into lines, lines into messages and
 * messages into view calls or fields of the Outcome, and passes a noted stop signal on. An Outcome
 * left at its defaults means that no window took the pass.
 */
#include "window_pass.h"

#include "pass_progress.h"

#ifndef _WIN32
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <variant>

#include "handoff_socket.h"
#endif

namespace WindowPass {

#ifdef _WIN32

Outcome HandOver(Handoff::Command, const std::string&, FlashWriteView&) {
    return {};
}

#else

namespace {

// A pass tells a line per page; a window silent this long has stopped answering.
constexpr int kSilenceMillis = 60000;
constexpr int kSliceMillis = 100;

// A line sent only in part counts as failed; the rest is not sent later. MSG_NOSIGNAL turns a
// closed connection into an error result instead of a SIGPIPE that would end the program.
bool Send(int socket, const std::string& line) {
    return send(socket, line.data(), line.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(line.size());
}

// Joins the lambdas into one visitor with an overload per message type, so a message type without
// its lambda doesn't compile.
template <class... Ts>
struct Overloaded : Ts... {
    using Ts::operator()...;
};
template <class... Ts>
Overloaded(Ts...) -> Overloaded<Ts...>;

// Reads the window's lines until its outcome, feeding the view.
Outcome Converse(int socket, FlashWriteView& view) {
    Outcome outcome;
    Handoff::LineReader reader;
    bool stopSent = false;
    int silentMillis = 0;
    for (;;) {
        // stopSent becomes true only when the line went out, so a failed send is tried again on
        // the next turn. The loop then goes on, as the window still has to tell how the pass
        // ended.
        if (!stopSent && PassProgress::InterruptSignal() != 0) {
            stopSent = Send(socket, Handoff::Line(Handoff::ToWindow{Handoff::Stop{}}));
        }
        // One recv may bring several lines or half of one, so every complete line is handled
        // before waiting for more.
        while (const std::optional<std::string> line = reader.Next()) {
            std::string error;
            const std::optional<Handoff::ToCommandLine> message =
                Handoff::ParseToCommandLine(*line, error);
            if (!message) {
                outcome.brokenOff = "das Fenster antwortete unverständlich";
                return outcome;
            }
            // A refusal such as NotHeld sets done but leaves answered as it was; arriving first,
            // it reads as no window having taken the pass.
            bool done = false;
            std::visit(
                Overloaded{
                    [&](const Handoff::Accepted&) { outcome.answered = true; },
                    [&](const Handoff::Busy&) { outcome.answered = outcome.busy = done = true; },
                    [&](const Handoff::NotHeld&) { done = true; },
                    [&](const Handoff::Error&) { done = true; },
                    [&](const Handoff::Maximum& m) { view.SetProgressMaximum(m.pages); },
                    [&](const Handoff::Position& p) { view.SetProgressPosition(p.pages); },
                    [&](const Handoff::Stall& s) { view.StallRecovered(s.dtrOnMillis, s.page); },
                    [&](const Handoff::Result& r) {
                        view.ShowResult(r.result);
                        outcome.resultShown = done = true;
                    },
                    [&](const Handoff::LoadFailed& f) {
                        outcome.loadFailed = f;
                        done = true;
                    }},
                *message);
            // Anything before "accepted" but a refusal is no window's answer.
            if (!outcome.answered && !done) return Outcome{};
            if (done) return outcome;
        }
        if (reader.Overlong()) {
            outcome.brokenOff = "das Fenster antwortete unverständlich";
            return outcome;
        }
        pollfd waiting{socket, POLLIN, 0};
        const int ready = poll(&waiting, 1, kSliceMillis);
        // A signal makes poll fail with EINTR; that counts as a silent slice and leads back to the
        // stop check at the top.
        if (ready < 0 && errno != EINTR) break;
        if (ready <= 0) {
            // Silence adds up in slices of 100 ms, so 600 of them in a row reach the limit;
            // received data starts the count anew.
            silentMillis += kSliceMillis;
            if (silentMillis >= kSilenceMillis) {
                outcome.brokenOff = "das Fenster antwortet nicht mehr";
                return outcome;
            }
            continue;
        }
        silentMillis = 0;
        char bytes[4096];
        const ssize_t got = recv(socket, bytes, sizeof bytes, 0);
        if (got < 0 && errno == EINTR) continue;
        // 0 means the window closed its end. Complete lines received before were handled at the
        // top of the loop; an unfinished one is dropped.
        if (got <= 0) break;
        reader.Feed(std::string_view(bytes, static_cast<std::size_t>(got)));
    }
    // A connection that ends before an answer is no broken pass: answered stays false and no
    // reason is given.
    if (outcome.answered) outcome.brokenOff = "das Fenster hat die Verbindung beendet";
    return outcome;
}

}  // namespace

Outcome HandOver(Handoff::Command command, const std::string& absoluteFile, FlashWriteView& view) {
    const Handoff::Connection connection = Handoff::ConnectToWindow();
    if (connection.outcome != Handoff::ConnectOutcome::Connected) return {};
    Outcome outcome;
    // If the request can't be sent, the outcome keeps its defaults, and the socket is closed all
    // the same.
    if (Send(connection.socket,
             Handoff::Line(Handoff::ToWindow{Handoff::Request{command, absoluteFile}})))
        outcome = Converse(connection.socket, view);
    close(connection.socket);
    return outcome;
}

#endif

}  // namespace WindowPass
