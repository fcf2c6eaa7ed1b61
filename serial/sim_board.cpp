/*
 * Simulates a serial board behind the port interfaces, so that port code can run without hardware
 * and its calls can be inspected. State is shared through the one Board: the setters script its
 * behaviour, SimPlatform and SimPort act on it, and the records are read back afterwards. A
 * written byte looks up its scripted answer, whose bytes queue with arrival times until ReadByte
 * takes them. Time is either the steady clock or a virtual counter that moves on through readings,
 * waits and stalls. Nothing here locks, so callers must not use it from two threads at once.
 */
#include "sim_board.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <memory>
#include <thread>

namespace SimBoard {
namespace {

// A byte on its way to the program; it counts as arrived once Now() has reached counter.
struct Arrival {
    std::uint8_t value;
    std::int64_t counter;
};

// From its moment on the virtual counter, the clock's next reading comes that much later.
struct ClockStall {
    std::int64_t at;
    std::int64_t ticks;
};

struct Answer {
    std::vector<std::uint8_t> bytes;
    // Kept in milliseconds and converted when the answer is queued, so it follows the clock in use
    // at that time.
    double delayMs;
};

struct Board {
    std::optional<PortPlatform::FlashReadBack> readBack;
    // Indexed by port number like the other arrays of 10: COM3 is slot 3 and slot 0 stays unused.
    std::array<bool, 10> present{};
    std::array<SerialLine::PortFailure, 10> openRefusals{};
    SerialLine::PortFailure failureInUse{SerialLine::FailureReason::DeviceGone, EIO};
    SerialLine::PortFailure lastFailure;
    // Like a real driver, each port keeps its rate from one open to the next.
    std::array<std::uint32_t, 10> rates = [] {
        std::array<std::uint32_t, 10> initial{};
        initial.fill(9600);
        return initial;
    }();
    // The rate the kernel keeps for each port between opens: the program leaves it at 0.
    std::array<std::uint32_t, 10> ratesLeft{};
    PortState port;
    std::uint64_t openNumber = 0;  // which open the port is held under
    int operationsLeft = -1;       // -1: never fails
    double lineCallMillis = 0.0;
    LineCallHoldUp holdUp;
    int changesBeforeStall = 0;  // 0: no stall pending
    double stallMillis = 0.0;
    bool virtualClock = false;
    std::deque<ClockStall> clockStalls;  // in the order they come
    std::int64_t virtualFrequency = 10'000'000;
    std::int64_t ticksPerReading = 50;
    std::int64_t virtualNow = 0;
    std::map<std::uint8_t, Answer> answers;
    std::deque<Arrival> incoming;
    bool cts = false;
    std::vector<ReceivedByte> received;
    std::vector<LineChange> lineChanges;
    std::vector<std::string> modes;
    std::vector<bool> priorityRequests;
    std::vector<Sleep> sleeps;
    SerialLine::PassPriority granted;
    int purges = 0;
    std::function<void(const LineChange&)> observer;
};

Board& TheBoard() {
    static Board board = [] {
        Board fresh;
        // A default Board has every port absent, so this start and Reset both have to fill the
        // array.
        fresh.present.fill(true);
        return fresh;
    }();
    return board;
}

// In nanoseconds, which is why Frequency answers 1'000'000'000 for the real clock.
std::int64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t MillisToCounter(double ms) {
    // Fractions of a tick are cut off. At 10 MHz, 1.5 ms gives 15000 ticks.
    return static_cast<std::int64_t>(ms * static_cast<double>(Frequency()) / 1000.0);
}

// Blocks until the counter reaches the given reading, as a real read would.
void WaitUntil(std::int64_t counter) {
    Board& board = TheBoard();
    if (board.virtualClock) {
        // The virtual clock jumps straight to the reading and is never set back: a moment already
        // past costs no time.
        if (board.virtualNow < counter) board.virtualNow = counter;
        return;
    }
    while (RealNow() < counter) {
        // The clock is read anew here and may have passed counter since the loop test; sleep_for
        // returns at once for a negative duration.
        std::this_thread::sleep_for(std::chrono::nanoseconds(counter - RealNow()));
    }
}

// Every open of any board of the process, so that a device of an earlier open or an earlier
// board never reaches the port held now.
std::uint64_t opensSoFar = 0;

// Every call on the open port spends one operation of a failing device.
bool Usable(std::uint64_t openNumber) {
    Board& board = TheBoard();
    // A device left over from an earlier open fails here even while another port is open, and
    // spends none of that port's operations.
    if (!board.port.open || openNumber != board.openNumber) {
        board.lastFailure = {SerialLine::FailureReason::Other, EBADF};
        return false;
    }
    // With operationsLeft at 2, two calls succeed and the third and later ones fail, since the
    // count then stays at 0. A negative count passes both tests unchanged.
    if (board.operationsLeft == 0) {
        board.lastFailure = board.failureInUse;
        return false;
    }
    if (board.operationsLeft > 0) --board.operationsLeft;
    return true;
}

// A change of a line, whoever made it: recorded and shown to the observer.
void ChangeLine(PortPlatform::Line line, bool on) {
    Board& board = TheBoard();
    switch (line) {
        case PortPlatform::Line::Dtr:
            board.port.dtr = on;
            break;
        case PortPlatform::Line::Rts:
            board.port.rts = on;
            break;
        case PortPlatform::Line::TxdBreak:
            board.port.txdBreak = on;
            break;
    }
    const LineChange change{line, on, Now()};
    // Recorded before the observer runs, so that an observer which reads LineChanges or State
    // finds its own change there.
    board.lineChanges.push_back(change);
    if (board.observer) board.observer(change);
}

void DropArrived() {
    Board& board = TheBoard();
    const std::int64_t now = Now();
    // Bytes still on their way survive: a purge can only drop what has reached the receiver.
    std::erase_if(board.incoming, [now](const Arrival& a) { return a.counter <= now; });
}

std::uint32_t ArrivedCount() {
    const std::int64_t now = Now();
    std::uint32_t count = 0;
    for (const Arrival& a : TheBoard().incoming) {
        if (a.counter <= now) ++count;
    }
    return count;
}

void Enqueue(const std::vector<std::uint8_t>& bytes, double delayMs) {
    Board& board = TheBoard();
    // Taken once for the whole answer, so its bytes all fall due together rather than spaced by
    // the baud rate.
    const std::int64_t at = Now() + MillisToCounter(delayMs);
    for (std::uint8_t value : bytes) {
        // Bytes leave the board in order: a later answer never overtakes an earlier one.
        const std::int64_t when =
            board.incoming.empty() ? at : std::max(at, board.incoming.back().counter);
        // If the last queued byte is due at 500 and at is 300, the new byte is due at 500 too. The
        // queue thus stays sorted by time, which lets ReadByte look at the front alone.
        board.incoming.push_back({value, when});
    }
}

}  // namespace

void Reset() {
    Board& board = TheBoard();
    // Also closes the port and returns to the real clock. opensSoFar lies outside the board and
    // keeps counting, so a device opened before the reset cannot match a later open.
    board = Board{};
    board.present.fill(true);
}

// Only Open looks at this; a port already held goes on working. Numbers outside 1 to 9 are
// ignored.
void SetPortPresent(int number, bool present) {
    if (number >= 1 && number <= 9) TheBoard().present[static_cast<std::size_t>(number)] = present;
}

void RefuseOpen(int number, SerialLine::PortFailure failure) {
    if (number >= 1 && number <= 9) {
        // A failure whose reason is None lifts the refusal again.
        TheBoard().openRefusals[static_cast<std::size_t>(number)] = failure;
    }
}

// The count starts with the next operation, and SerialLine::PortOpen spends two, Configure and
// SetTimeouts. Setting 2 before it lets the open through and fails the call after it.
void FailAfterOperations(int k) {
    TheBoard().operationsLeft = k;
}

// Any rate but 0 makes the next open raise DTR and RTS. Closing the port puts it back to 0.
void LeavePortAtRate(int number, std::uint32_t rate) {
    if (number >= 1 && number <= 9) TheBoard().ratesLeft[static_cast<std::size_t>(number)] = rate;
}

void SetFailureInUse(SerialLine::PortFailure failure) {
    TheBoard().failureInUse = failure;
}

void AnswerReadBack(std::optional<PortPlatform::FlashReadBack> readBack) {
    TheBoard().readBack = std::move(readBack);
}

void GrantPriority(SerialLine::PassPriority priority) {
    TheBoard().granted = priority;
}

void SetLineCallMillis(double ms) {
    TheBoard().lineCallMillis = ms;
}

// Counts successful SetLine calls only; changes that Open and Configure make on their own do not
// count. The stall happens once, and a k of 0 calls it off.
void StallAfterLineChanges(int k, double ms) {
    Board& board = TheBoard();
    board.changesBeforeStall = k;
    board.stallMillis = ms;
}

void HoldUpLineCalls(LineCallHoldUp holdUp) {
    TheBoard().holdUp = std::move(holdUp);
}

void StallClockAt(double atMillis, double ms) {
    Board& board = TheBoard();
    // Converted at the frequency in force now, so UseVirtualClock has to come first. At 10 MHz, a
    // stall of 0.5 ms at 2 ms is stored as 5000 ticks at 20000.
    board.clockStalls.push_back({MillisToCounter(atMillis), MillisToCounter(ms)});
    std::sort(board.clockStalls.begin(), board.clockStalls.end(),
              [](const ClockStall& a, const ClockStall& b) { return a.at < b.at; });
}

// The virtual counter goes on from its present reading. ticksPerReading must be above 0 for code
// that busy-waits on the clock: with 0, readings alone would not move time on and such a loop
// would not end. Arrival times already queued are not converted, so choose the clock before
// sending bytes.
void UseVirtualClock(std::int64_t frequency, std::int64_t ticksPerReading) {
    Board& board = TheBoard();
    board.virtualClock = true;
    board.virtualFrequency = frequency;
    board.ticksPerReading = ticksPerReading;
}

void UseRealClock() {
    TheBoard().virtualClock = false;
}

std::int64_t Frequency() {
    const Board& board = TheBoard();
    return board.virtualClock ? board.virtualFrequency : 1'000'000'000;
}

// Looks at the clock without moving it: unlike CounterNow it neither adds ticksPerReading nor
// applies stalls, so the board's own bookkeeping costs the program no virtual time.
std::int64_t Now() {
    const Board& board = TheBoard();
    return board.virtualClock ? board.virtualNow : RealNow();
}

double CounterToMillis(std::int64_t counter) {
    return static_cast<double>(counter) * 1000.0 / static_cast<double>(Frequency());
}

void SetAnswer(std::uint8_t command, std::vector<std::uint8_t> answer, double delayMs) {
    // Replaces an earlier answer to the same command. The delay runs from the moment the command
    // byte is written.
    TheBoard().answers[command] = Answer{std::move(answer), delayMs};
}

void ClearAnswers() {
    TheBoard().answers.clear();
}

// To be called after the port is opened, because Open empties the queue.
void SendFromBoard(const std::vector<std::uint8_t>& bytes, double delayMs) {
    Enqueue(bytes, delayMs);
}

void SetCts(bool on) {
    TheBoard().cts = on;
}

// Refers to the live record: it grows with later writes, and ClearRecords or Reset empties it.
// ReceivedValues gives a copy instead.
const std::vector<ReceivedByte>& ReceivedBytes() {
    return TheBoard().received;
}

std::vector<std::uint8_t> ReceivedValues() {
    std::vector<std::uint8_t> values;
    for (const ReceivedByte& r : TheBoard().received) values.push_back(r.value);
    return values;
}

const std::vector<LineChange>& LineChanges() {
    return TheBoard().lineChanges;
}
const std::vector<std::string>& ConfiguredModes() {
    return TheBoard().modes;
}
int PurgeCount() {
    return TheBoard().purges;
}
const std::vector<Sleep>& Sleeps() {
    return TheBoard().sleeps;
}
const std::vector<bool>& PriorityRequests() {
    return TheBoard().priorityRequests;
}
// A copy, so it does not follow later changes.
PortState State() {
    return TheBoard().port;
}

// The observer runs inside the call that changes the line, which may be SetLine, Configure or
// Open. An empty function removes it.
void SetLineObserver(std::function<void(const LineChange&)> observer) {
    TheBoard().observer = std::move(observer);
}

// Touches the records alone; scripted answers, queued bytes, the clock and the port's state stay
// as they are.
void ClearRecords() {
    Board& board = TheBoard();
    board.received.clear();
    board.lineChanges.clear();
    board.modes.clear();
    board.priorityRequests.clear();
    board.sleeps.clear();
    board.purges = 0;
}

}  // namespace SimBoard

namespace SimBoard {
namespace {

using PortPlatform::Line;
using SerialLine::FailureReason;

// Carries nothing but the number of its open; everything else is looked up in the board, where
// that number shows whether this device still holds the port.
class SimPort final : public PortPlatform::Device {
  public:
    explicit SimPort(std::uint64_t openNumber) : openNumber_(openNumber) {}
    SimPort(const SimPort&) = delete;
    SimPort& operator=(const SimPort&) = delete;

    // Leaves the port at rate 0, as the POSIX back end does.
    ~SimPort() override {
        Board& board = TheBoard();
        // Only the present holder may close the port. A device that outlived Reset would otherwise
        // close the one opened after it.
        if (!board.port.open || openNumber_ != board.openNumber) return;
        board.port.open = false;
        board.ratesLeft[static_cast<std::size_t>(PortPlatform::ComPortNumber(board.port.device))] =
            0;
    }

    bool Configure(const std::string& mode) override {
        if (!Usable(openNumber_)) return false;
        Board& board = TheBoard();
        board.port.mode = mode;
        board.port.settings = SerialLine::ReadModeString(mode);
        // A mode string that yields no rate leaves the port at the rate it had.
        if (board.port.settings.baudRate) {
            board.port.baudRate = *board.port.settings.baudRate;
            board.rates[static_cast<std::size_t>(PortPlatform::ComPortNumber(board.port.device))] =
                board.port.baudRate;
        }
        // Only a line that is up is dropped, so a port opened with both lines low records no
        // change. Calling ChangeLine directly spends no operation and skips the delays and stalls
        // of SetLine.
        if (board.port.dtr) ChangeLine(Line::Dtr, false);
        if (board.port.rts) ChangeLine(Line::Rts, false);
        board.modes.push_back(mode);
        return true;
    }

    bool SetTimeouts(std::uint32_t constantMs) override {
        if (!Usable(openNumber_)) return false;
        TheBoard().port.timeoutConstantMs = constantMs;
        return true;
    }

    bool WriteByte(std::uint8_t value) override {
        if (!Usable(openNumber_)) return false;
        Board& board = TheBoard();
        // Recorded whether or not an answer is scripted for the byte; without one the board stays
        // silent.
        board.received.push_back({value, Now()});
        if (const auto answer = board.answers.find(value); answer != board.answers.end()) {
            Enqueue(answer->second.bytes, answer->second.delayMs);
        }
        return true;
    }

    int ReadByte() override {
        if (!Usable(openNumber_)) return -2;
        Board& board = TheBoard();
        // A time-out not set yet counts as 0, which leaves just the allowance.
        const double waitMs = static_cast<double>(board.port.timeoutConstantMs.value_or(0) +
                                                  PortPlatform::kReadAllowanceMs);
        const std::int64_t deadline = Now() + MillisToCounter(waitMs);
        // The front byte is the earliest, so if it comes too late none is in time. A byte due
        // exactly at the deadline is still read. The time-out is waited out in full, which also
        // moves the virtual clock.
        if (board.incoming.empty() || board.incoming.front().counter > deadline) {
            WaitUntil(deadline);
            return -1;
        }
        // Returns at once for a byte that has already arrived.
        WaitUntil(board.incoming.front().counter);
        const std::uint8_t value = board.incoming.front().value;
        board.incoming.pop_front();
        return value;
    }

    bool Purge() override {
        if (!Usable(openNumber_)) return false;
        ++TheBoard().purges;
        DropArrived();
        return true;
    }

    bool PendingInput(std::uint32_t& count) override {
        if (!Usable(openNumber_)) return false;
        count = ArrivedCount();
        return true;
    }

    bool SetLine(Line line, bool on) override {
        if (!Usable(openNumber_)) return false;
        Board& board = TheBoard();
        const double heldUpMillis = board.holdUp ? board.holdUp(line, on) : 0.0;
        // Waits before the change, so that the recorded time includes the delay, as with a slow
        // driver call.
        WaitUntil(Now() + MillisToCounter(board.lineCallMillis + heldUpMillis));
        ChangeLine(line, on);
        // With 3 set, the third call finds the count reaching 0 and stalls after its change is
        // recorded. The first test then keeps later calls from stalling.
        if (board.changesBeforeStall > 0 && --board.changesBeforeStall == 0)
            WaitUntil(Now() + MillisToCounter(board.stallMillis));
        return true;
    }

    bool ReadCts(bool& on) override {
        if (!Usable(openNumber_)) return false;
        on = TheBoard().cts;
        return true;
    }

    SerialLine::PortFailure LastFailure() const override { return TheBoard().lastFailure; }
    // Does not go through Usable: it spends no operation and answers even after the port has begun
    // to fail.
    std::optional<PortPlatform::FlashReadBack> ReadBackFlash() override {
        return TheBoard().readBack;
    }

  private:
    const std::uint64_t openNumber_;
};

class SimPlatform final : public PortPlatform::Platform {
  public:
    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        Board& board = TheBoard();
        const auto number = static_cast<std::size_t>(PortPlatform::ComPortNumber(deviceName));
        // The refusals are tested in a fixed order: a name that is no port, an absent port, a
        // scripted refusal, then a port in use. An absent port is thus reported as not found even
        // while another is held.
        if (number == 0) {
            failure = {FailureReason::NotFound, 0};
            return nullptr;
        }
        if (!board.present[number]) {
            failure = {FailureReason::NotFound, ENOENT};
            return nullptr;
        }
        if (board.openRefusals[number].reason != FailureReason::None) {
            failure = board.openRefusals[number];
            return nullptr;
        }
        // The board holds one port at a time whatever its number, so COM4 is refused while COM3 is
        // open.
        if (board.port.open) {  // no sharing
            failure = {FailureReason::InUse, EBUSY};
            return nullptr;
        }
        // The priority was requested through the platform rather than the port, so it outlives the
        // fresh PortState.
        const bool keepPriority = board.port.realtimePriority;
        board.port = PortState{};
        board.port.realtimePriority = keepPriority;
        board.port.open = true;
        board.port.device = deviceName;
        board.port.baudRate = board.rates[number];
        // A new number for each open, which turns devices of earlier opens away in Usable.
        board.openNumber = ++opensSoFar;
        board.incoming.clear();
        // The kernel's rule: the open of a port whose rate is not 0 raises DTR and RTS.
        if (board.ratesLeft[number] != 0) {
            ChangeLine(Line::Dtr, true);
            ChangeLine(Line::Rts, true);
        }
        return std::make_unique<SimPort>(board.openNumber);
    }

    std::string DevicePath(const std::string& deviceName) override {
        if (PortPlatform::ComPortNumber(deviceName) == 0) return {};
        return "SIM:" + deviceName;
    }

    std::int64_t CounterFrequency() override { return Frequency(); }

    std::int64_t CounterNow() override {
        Board& board = TheBoard();
        if (!board.virtualClock) return RealNow();
        // A loop, because one stall can carry the clock into the next. At reading 100, a stall of
        // 20 at 90 leads to 120, and one at 110 is then applied within the same reading.
        while (!board.clockStalls.empty() && board.virtualNow >= board.clockStalls.front().at) {
            board.virtualNow += board.clockStalls.front().ticks;
            board.clockStalls.pop_front();
        }
        // The reading is given before the tick cost is added, so a reading straight after a wait
        // shows the moment waited for, unless a stall falls due.
        const std::int64_t reading = board.virtualNow;
        board.virtualNow += board.ticksPerReading;
        return reading;
    }

    void SleepUntil(std::int64_t counter) override {
        const Board& board = TheBoard();
        // Captured before the wait, so that it shows the lines and the priority with which the
        // sleep began.
        const Sleep sleep{Now(), counter, board.port.dtr, board.port.txdBreak,
                          board.port.realtimePriority};
        WaitUntil(counter);
        TheBoard().sleeps.push_back(sleep);
    }

    SerialLine::PassPriority SetRealtimePriority(bool realtime) override {
        Board& board = TheBoard();
        board.port.realtimePriority = realtime;
        board.priorityRequests.push_back(realtime);
        // Only a request to raise gets the scripted grant; going back to normal gives an empty
        // one. Both are recorded.
        return realtime ? board.granted : SerialLine::PassPriority{};
    }
};

}  // namespace

PortPlatform::Platform& Platform() {
    // One object for the whole process; it has no state of its own, so Reset need not touch it.
    static SimPlatform platform;
    return platform;
}

}  // namespace SimBoard
