/*
 * Switches the terminal on standard input to unbuffered keys without echo and back again; on
 * Windows it does nothing. The settings before and the raw ones are kept in variables of this
 * file, because signal handlers must reach them, so only one object may live at a time.
 */
#include "raw_keyboard.h"

#ifdef _WIN32

RawKeyboard::RawKeyboard() = default;
RawKeyboard::~RawKeyboard() = default;

#else

#include <termios.h>
#include <unistd.h>

#include <csignal>

namespace {

termios saved;
termios raw;
volatile std::sig_atomic_t active = 0;

constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};

void RestoreAndEnd(int signal) {
    if (active != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // With the default handling back, the signal raised again ends the program as that signal
    // would have.
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void Suspend(int) {
    if (active != 0) tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    // SIGTSTP is caught here and no longer stops the program; SIGSTOP can't be caught and does.
    std::raise(SIGSTOP);
}

void Continued(int) {
    if (active != 0) tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

}  // namespace

RawKeyboard::RawKeyboard() {
    if (isatty(STDIN_FILENO) == 0 || tcgetattr(STDIN_FILENO, &saved) != 0) return;
    raw = saved;
    raw.c_lflag &= ~static_cast<tcflag_t>(ICANON | ECHO);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    // Set once saved is filled but before the terminal turns raw, so a handler can restore it from
    // the first moment on.
    active = 1;
    for (const int signal : kEndingSignals) std::signal(signal, RestoreAndEnd);
    std::signal(SIGTSTP, Suspend);
    std::signal(SIGCONT, Continued);
    tcsetattr(STDIN_FILENO, TCSANOW, &raw);
}

RawKeyboard::~RawKeyboard() {
    if (active == 0) return;
    tcsetattr(STDIN_FILENO, TCSANOW, &saved);
    active = 0;
    for (const int signal : kEndingSignals) std::signal(signal, SIG_DFL);
    std::signal(SIGTSTP, SIG_DFL);
    std::signal(SIGCONT, SIG_DFL);
}

#endif
