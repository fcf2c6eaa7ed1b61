#pragma once

// The window's side of a pass handed over by the command line: it listens on the user's
// socket while the window holds the virtual board, reads each request within the protocol's
// bounds, and gives the window the pass to make with a view that tells its progress back.

#include <QObject>
#include <QPointer>
#include <QSocketNotifier>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "flash_writer.h"
#include "handoff_protocol.h"

class WindowPassServer;

// One command line's connection; the view of the pass made for it.
class HandedPass : public QObject, public FlashWriteView {
  public:
    HandedPass(int socket, WindowPassServer& server);
    ~HandedPass() override;

    void Send(const Handoff::ToCommandLine& message);
    // The command line asked the pass to stop, or went away.
    bool StopAsked() const { return stopAsked_; }

    void SetProgressMaximum(int maximum) override { Send(Handoff::Maximum{maximum}); }
    void SetProgressPosition(int position) override { Send(Handoff::Position{position}); }
    void ShowResult(const WriteResult& result) override {
        Send(Handoff::Result{result});
        resultSent_ = true;
    }
    void LetMessagesThrough() override {}
    void StallRecovered(double dtrOnMillis, int page) override {
        Send(Handoff::Stall{dtrOnMillis, page});
    }

    // Refused with answer: nothing more is read or sent.
    void Refuse(const Handoff::ToCommandLine& answer);

  private:
    friend class WindowPassServer;
    void Read();
    void Close();
    void AskStop();

    int socket_;
    WindowPassServer& server_;
    QSocketNotifier notifier_;
    Handoff::LineReader reader_;
    bool requested_ = false;
    bool accepted_ = false;  // the window makes, or is about to make, this pass
    bool resultSent_ = false;
    bool stopAsked_ = false;
};

class WindowPassServer : public QObject {
  public:
    // refusal: the answer when the window cannot make a pass now (Busy, NotHeld), else none;
    // make: makes the pass asked for, telling pass.
    using Refusal = std::function<std::optional<Handoff::ToCommandLine>()>;
    using Make = std::function<void(const Handoff::Request& request, HandedPass& pass)>;

    // nullptr and why in error when it cannot listen.
    static std::unique_ptr<WindowPassServer> Listen(Refusal refusal, Make make, std::string& error);
    ~WindowPassServer() override;

  private:
    friend class HandedPass;
    WindowPassServer(int listening, Refusal refusal, Make make);
    void Accept();
    // A whole request arrived on pass.
    void Asked(const Handoff::Request& request, HandedPass& pass);

    int listening_;
    QSocketNotifier notifier_;
    Refusal refusal_;
    Make make_;
    bool passWaiting_ = false;
};
