// The stop signals of a pass: noted while it runs, and handled after it as they were before.

#include <gtest/gtest.h>
#include <signal.h>

#include <csignal>

#include "pass_progress.h"

namespace {

// Sets up one handling for a signal, raises the signal while a PassProgress::StopSignals lives,
// then checks that the earlier handling is back once that object is gone. HandlerBefore counts its
// calls here, so a count that stays at 0 inside the pass shows that the earlier handler was not
// reached. The count is shared by all rows and must be zeroed before each raise sequence.
volatile std::sig_atomic_t calledBefore = 0;

extern "C" void HandlerBefore(int) {
    calledBefore = calledBefore + 1;
}

enum class Before { OwnHandler, Ignored, Default };

struct HandlingCase {
    const char* name;
    int signal;
    Before before;
    bool noted;  // whether the pass sees the signal
};

void PrintTo(const HandlingCase& row, std::ostream* out) {
    *out << row.name;
}

void Handle(int signal, void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    sigaction(signal, &action, nullptr);
}

// With a null new action sigaction changes nothing and only reports the current handling.
void (*HandlerNow(int signal))(int) {
    struct sigaction action {};
    sigaction(signal, nullptr, &action);
    return action.sa_handler;
}

class StopSignalsTest : public ::testing::TestWithParam<HandlingCase> {
  protected:
    // Handling belongs to the whole process, so a row's handler would otherwise outlast its test.
    void TearDown() override { Handle(GetParam().signal, SIG_DFL); }
};

TEST_P(StopSignalsTest, AreNotedDuringThePassAndHandledAsBeforeAfterIt) {
    const HandlingCase& row = GetParam();
    void (*const before)(int) = row.before == Before::OwnHandler ? HandlerBefore
                                : row.before == Before::Ignored  ? SIG_IGN
                                                                 : SIG_DFL;
    Handle(row.signal, before);
    calledBefore = 0;
    {
        // The braces end this object's life before the handling is read again below.
        const PassProgress::StopSignals stopSignals;
        std::raise(row.signal);
        EXPECT_EQ(PassProgress::InterruptSignal(), row.noted ? row.signal : 0);
        EXPECT_EQ(calledBefore, 0);
    }
    EXPECT_EQ(HandlerNow(row.signal), before);
    // Raising the signal at its default handling would end the test process.
    if (row.before == Before::Default) return;
    std::raise(row.signal);
    EXPECT_EQ(calledBefore, row.before == Before::OwnHandler ? 1 : 0);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, StopSignalsTest,
    ::testing::Values(HandlingCase{"TerminateWithAHandlerOfItsOwn", SIGTERM, Before::OwnHandler,
                                   true},
                      HandlingCase{"TerminateAtItsDefault", SIGTERM, Before::Default, true},
                      HandlingCase{"HangupUnderNohup", SIGHUP, Before::Ignored, false},
                      HandlingCase{"CtrlCInABackgroundJob", SIGINT, Before::Ignored, false},
                      HandlingCase{"CtrlCWithAHandlerOfItsOwn", SIGINT, Before::OwnHandler, true}),
    [](const ::testing::TestParamInfo<HandlingCase>& row) { return std::string(row.param.name); });

}  // namespace
