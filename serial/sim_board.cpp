#include "sim_board.h"

#include <array>
#include <cerrno>
#include <chrono>
#include <deque>
#include <map>
#include <thread>

namespace SimBoard {
namespace {

constexpr PortPlatform::Handle kBoardHandle = 1;

struct Arrival {
    std::uint8_t value;
    std::int64_t counter;
};

struct Answer {
    std::vector<std::uint8_t> bytes;
    double delayMs;
};

struct Board {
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
    int operationsLeft = -1;  // -1: never fails
    double lineCallMillis = 0.0;
    int changesBeforeStall = 0;  // 0: no stall pending
    double stallMillis = 0.0;
    bool virtualClock = false;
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
    int purges = 0;
    std::function<void(const LineChange&)> observer;
};

Board& TheBoard() {
    static Board board = [] {
        Board fresh;
        fresh.present.fill(true);
        return fresh;
    }();
    return board;
}

std::int64_t RealNow() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

std::int64_t MillisToCounter(double ms) {
    return static_cast<std::int64_t>(ms * static_cast<double>(Frequency()) / 1000.0);
}

// Blocks until the counter reaches the given reading, as a real read would.
void WaitUntil(std::int64_t counter) {
    Board& board = TheBoard();
    if (board.virtualClock) {
        if (board.virtualNow < counter) board.virtualNow = counter;
        return;
    }
    while (RealNow() < counter) {
        std::this_thread::sleep_for(std::chrono::nanoseconds(counter - RealNow()));
    }
}

// Every call on the open port spends one operation of a failing device.
bool Usable(PortPlatform::Handle handle) {
    Board& board = TheBoard();
    if (handle != kBoardHandle || !board.port.open) {
        board.lastFailure = {SerialLine::FailureReason::Other, EBADF};
        return false;
    }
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
    board.lineChanges.push_back(change);
    if (board.observer) board.observer(change);
}

void DropArrived() {
    Board& board = TheBoard();
    const std::int64_t now = Now();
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
    const std::int64_t at = Now() + MillisToCounter(delayMs);
    for (std::uint8_t value : bytes) {
        // Bytes leave the board in order: a later answer never overtakes an earlier one.
        const std::int64_t when =
            board.incoming.empty() ? at : std::max(at, board.incoming.back().counter);
        board.incoming.push_back({value, when});
    }
}

}  // namespace

void Reset() {
    Board& board = TheBoard();
    board = Board{};
    board.present.fill(true);
}

void SetPortPresent(int number, bool present) {
    if (number >= 1 && number <= 9) TheBoard().present[static_cast<std::size_t>(number)] = present;
}

void RefuseOpen(int number, SerialLine::PortFailure failure) {
    if (number >= 1 && number <= 9) {
        TheBoard().openRefusals[static_cast<std::size_t>(number)] = failure;
    }
}

void FailAfterOperations(int k) {
    TheBoard().operationsLeft = k;
}

void LeavePortAtRate(int number, std::uint32_t rate) {
    if (number >= 1 && number <= 9) TheBoard().ratesLeft[static_cast<std::size_t>(number)] = rate;
}

void SetFailureInUse(SerialLine::PortFailure failure) {
    TheBoard().failureInUse = failure;
}

void SetLineCallMillis(double ms) {
    TheBoard().lineCallMillis = ms;
}

void StallAfterLineChanges(int k, double ms) {
    Board& board = TheBoard();
    board.changesBeforeStall = k;
    board.stallMillis = ms;
}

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

std::int64_t Now() {
    const Board& board = TheBoard();
    return board.virtualClock ? board.virtualNow : RealNow();
}

double CounterToMillis(std::int64_t counter) {
    return static_cast<double>(counter) * 1000.0 / static_cast<double>(Frequency());
}

void SetAnswer(std::uint8_t command, std::vector<std::uint8_t> answer, double delayMs) {
    TheBoard().answers[command] = Answer{std::move(answer), delayMs};
}

void ClearAnswers() {
    TheBoard().answers.clear();
}

void SendFromBoard(const std::vector<std::uint8_t>& bytes, double delayMs) {
    Enqueue(bytes, delayMs);
}

void SetCts(bool on) {
    TheBoard().cts = on;
}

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
const std::vector<bool>& PriorityRequests() {
    return TheBoard().priorityRequests;
}
PortState State() {
    return TheBoard().port;
}

void SetLineObserver(std::function<void(const LineChange&)> observer) {
    TheBoard().observer = std::move(observer);
}

void ClearRecords() {
    Board& board = TheBoard();
    board.received.clear();
    board.lineChanges.clear();
    board.modes.clear();
    board.priorityRequests.clear();
    board.purges = 0;
}

}  // namespace SimBoard

namespace PortPlatform {

using SimBoard::TheBoard;

SerialLine::PortFailure LastFailure() {
    return TheBoard().lastFailure;
}

std::string DevicePath(const std::string& deviceName) {
    return "SIM:" + deviceName;
}

Handle Open(const std::string& deviceName) {
    SimBoard::Board& board = TheBoard();
    using SerialLine::FailureReason;
    const auto number = static_cast<std::size_t>(ComPortNumber(deviceName));
    if (number == 0 || !board.present[number]) {
        board.lastFailure = {FailureReason::NotFound, ENOENT};
        return kNoHandle;
    }
    if (board.openRefusals[number].reason != FailureReason::None) {
        board.lastFailure = board.openRefusals[number];
        return kNoHandle;
    }
    if (board.port.open) {  // no sharing
        board.lastFailure = {FailureReason::InUse, EBUSY};
        return kNoHandle;
    }
    const bool keepPriority = board.port.realtimePriority;
    board.port = SimBoard::PortState{};
    board.port.realtimePriority = keepPriority;
    board.port.open = true;
    board.port.device = deviceName;
    board.port.baudRate = board.rates[number];
    board.incoming.clear();
    // The kernel's rule: the open of a port whose rate is not 0 raises DTR and RTS.
    if (board.ratesLeft[number] != 0) {
        SimBoard::ChangeLine(Line::Dtr, true);
        SimBoard::ChangeLine(Line::Rts, true);
    }
    return SimBoard::kBoardHandle;
}

// Leaves the port at rate 0, as the POSIX back end does.
void Close(Handle handle) {
    SimBoard::Board& board = TheBoard();
    if (handle != SimBoard::kBoardHandle || !board.port.open) return;
    board.port.open = false;
    board.ratesLeft[static_cast<std::size_t>(ComPortNumber(board.port.device))] = 0;
}

bool Configure(Handle handle, const std::string& mode) {
    if (!SimBoard::Usable(handle)) return false;
    SimBoard::Board& board = TheBoard();
    board.port.mode = mode;
    board.port.settings = SerialLine::ReadModeString(mode);
    if (board.port.settings.baudRate) {
        board.port.baudRate = *board.port.settings.baudRate;
        board.rates[static_cast<std::size_t>(ComPortNumber(board.port.device))] =
            board.port.baudRate;
    }
    if (board.port.dtr) SimBoard::ChangeLine(Line::Dtr, false);
    if (board.port.rts) SimBoard::ChangeLine(Line::Rts, false);
    board.modes.push_back(mode);
    return true;
}

bool SetTimeouts(Handle handle, std::uint32_t constantMs) {
    if (!SimBoard::Usable(handle)) return false;
    TheBoard().port.timeoutConstantMs = constantMs;
    return true;
}

bool WriteByte(Handle handle, std::uint8_t value) {
    if (!SimBoard::Usable(handle)) return false;
    SimBoard::Board& board = TheBoard();
    board.received.push_back({value, SimBoard::Now()});
    if (const auto answer = board.answers.find(value); answer != board.answers.end()) {
        SimBoard::Enqueue(answer->second.bytes, answer->second.delayMs);
    }
    return true;
}

int ReadByte(Handle handle) {
    if (!SimBoard::Usable(handle)) return -2;
    SimBoard::Board& board = TheBoard();
    const double waitMs =
        static_cast<double>(board.port.timeoutConstantMs.value_or(0) + kReadAllowanceMs);
    const std::int64_t deadline = SimBoard::Now() + SimBoard::MillisToCounter(waitMs);
    if (board.incoming.empty() || board.incoming.front().counter > deadline) {
        SimBoard::WaitUntil(deadline);
        return -1;
    }
    SimBoard::WaitUntil(board.incoming.front().counter);
    const std::uint8_t value = board.incoming.front().value;
    board.incoming.pop_front();
    return value;
}

bool Purge(Handle handle) {
    if (!SimBoard::Usable(handle)) return false;
    ++TheBoard().purges;
    SimBoard::DropArrived();
    return true;
}

bool PendingInput(Handle handle, std::uint32_t& count) {
    if (!SimBoard::Usable(handle)) return false;
    count = SimBoard::ArrivedCount();
    return true;
}

bool SetLine(Handle handle, Line line, bool on) {
    if (!SimBoard::Usable(handle)) return false;
    SimBoard::Board& board = TheBoard();
    SimBoard::WaitUntil(SimBoard::Now() + SimBoard::MillisToCounter(board.lineCallMillis));
    SimBoard::ChangeLine(line, on);
    if (board.changesBeforeStall > 0 && --board.changesBeforeStall == 0)
        SimBoard::WaitUntil(SimBoard::Now() + SimBoard::MillisToCounter(board.stallMillis));
    return true;
}

bool ReadCts(Handle handle, bool& on) {
    if (!SimBoard::Usable(handle)) return false;
    on = TheBoard().cts;
    return true;
}

std::int64_t CounterFrequency() {
    return SimBoard::Frequency();
}

std::int64_t CounterNow() {
    SimBoard::Board& board = TheBoard();
    if (!board.virtualClock) return SimBoard::RealNow();
    const std::int64_t reading = board.virtualNow;
    board.virtualNow += board.ticksPerReading;
    return reading;
}

void SetRealtimePriority(bool realtime) {
    SimBoard::Board& board = TheBoard();
    board.port.realtimePriority = realtime;
    board.priorityRequests.push_back(realtime);
}

}  // namespace PortPlatform
