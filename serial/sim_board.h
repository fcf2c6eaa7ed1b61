#pragma once

// A simulated learning board behind the port seam, a full peer of the real back ends for
// tests: nine COM ports, a scripted board firmware on the byte channel, a CTS input, the
// record of every line change on the counter's time, failure injection with its reasons,
// and a virtual counter under which waits of many seconds pass instantly and exactly.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "mode_string.h"
#include "port_platform.h"

namespace SimBoard {

struct LineChange {
    PortPlatform::Line line;
    bool on;
    std::int64_t counter;  // counter reading at the moment of the change
};

// A sleep of the thread (SleepUntil) and the lines as they stood meanwhile.
struct Sleep {
    std::int64_t from;
    std::int64_t until;
    bool dtr;
    bool txdBreak;
    bool realtime;  // while the real-time class was requested
};

struct ReceivedByte {
    std::uint8_t value;
    std::int64_t counter;
};

struct PortState {
    bool open = false;
    std::string device;                 // "COM3"
    std::string mode;                   // last mode string configured
    SerialLine::ModeSettings settings;  // what that mode string set
    std::uint32_t baudRate = 9600;      // rate in force (kept when a mode gives none)
    std::optional<std::uint32_t> timeoutConstantMs;
    bool dtr = false;
    bool rts = false;
    bool txdBreak = false;
    bool realtimePriority = false;
};

// The board's nine ports and its counter, to be installed as the serial line's platform.
PortPlatform::Platform& Platform();

// A fresh board: all nine ports present, nothing scripted, real counter, port closed,
// records empty, observers removed.
void Reset();

// An absent port fails to open as not found.
void SetPortPresent(int number, bool present);
// A present port that refuses every open with this reason, until refused with no failure.
void RefuseOpen(int number, SerialLine::PortFailure failure);
// After k further seam calls on the open port, every call on it fails (an adapter pulled out).
void FailAfterOperations(int k);
// The rate at which another program left the port: its next open raises DTR and RTS, as
// the kernel does for a port whose rate is not 0. The program's own close leaves rate 0.
void LeavePortAtRate(int number, std::uint32_t rate);
// What those failing calls report; the device gone, EIO, unless set otherwise.
void SetFailureInUse(SerialLine::PortFailure failure);

// A board that reads its flash back, as the virtual board does: what it answers from now on;
// none, as every real board, unless set.
void AnswerReadBack(std::optional<PortPlatform::FlashReadBack> readBack);

// What a request for the real-time class gets from now on; normal priority unless set.
void GrantPriority(SerialLine::PassPriority priority);

// Timing faults, for the write pass's check of how long DTR stays on. Every later line call
// takes ms before its change shows (an adapter that needs that long for each change).
void SetLineCallMillis(double ms);
// The call that makes the k-th line change from now returns ms late (the thread lost its
// core right after the change).
void StallAfterLineChanges(int k, double ms);
// Asked inside every later line call, before its change shows: the call is held up for the
// milliseconds it answers, beside SetLineCallMillis (an adapter slow at one line, or the
// thread preempted inside the kernel call before the line moved). None removes it.
using LineCallHoldUp = std::function<double(PortPlatform::Line line, bool on)>;
void HoldUpLineCalls(LineCallHoldUp holdUp);

// On the virtual clock: the first reading at or after atMillis comes ms later (the thread
// lost its core then, between two calls or inside a wait).
void StallClockAt(double atMillis, double ms);

// Virtual counter: every reading advances it by ticksPerReading; blocking reads advance it
// by the time they wait.
void UseVirtualClock(std::int64_t frequency = 10'000'000, std::int64_t ticksPerReading = 50);
void UseRealClock();
std::int64_t Frequency();
std::int64_t Now();  // the counter, without advancing a virtual one
double CounterToMillis(std::int64_t counter);

// The firmware: the answer to a command byte, arriving delayMs after the command was
// received. A command without an answer is met with silence.
void SetAnswer(std::uint8_t command, std::vector<std::uint8_t> answer, double delayMs = 0.0);
void ClearAnswers();
// Bytes the board sends of its own accord, arriving delayMs from now.
void SendFromBoard(const std::vector<std::uint8_t>& bytes, double delayMs = 0.0);
void SetCts(bool on);

const std::vector<ReceivedByte>& ReceivedBytes();
std::vector<std::uint8_t> ReceivedValues();
const std::vector<LineChange>& LineChanges();
// Every mode string that an open configured, in order.
const std::vector<std::string>& ConfiguredModes();
int PurgeCount();
const std::vector<Sleep>& Sleeps();
// Every priority request in order: true for the real-time class, false for normal.
const std::vector<bool>& PriorityRequests();
PortState State();

// Called on every line change as it happens, for chip models.
void SetLineObserver(std::function<void(const LineChange&)> observer);
void ClearRecords();

}  // namespace SimBoard
