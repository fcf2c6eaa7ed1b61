#include "virtual_board.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "chip_halts.h"
#include "flash_store.h"
#include "learning_board.h"
#include "lock_file.h"
#include "mode_string.h"
#include "port_platform.h"

namespace VirtualBoard {

namespace {

using Line = PortPlatform::Line;

constexpr std::uint32_t kDefaultTimeoutConstantMs = 10;
// The chip catches up at most this far behind the program's counter; what lies further back
// is skipped, as a paused simulator skips it.
constexpr double kCatchUpLimitSeconds = 1.0;
// A display tick runs the chip for at most this long, in slices, so that the window draws a
// frame every 25 ms while the chip catches up.
constexpr double kDisplayTickBudgetSeconds = 0.010;
constexpr double kSliceSeconds = 0.005;
// The state line tells of a skip for this long after it.
constexpr double kSkipShownSeconds = 5.0;

IspChip::Flash ErasedFlash() {
    IspChip::Flash flash;
    flash.fill(0xFF);
    return flash;
}

#ifdef TM_BOARD_FIRST_PROGRAM
#include "first_program_image.inc"
#include "program_name.h"
#endif

// What a new board holds: the interface firmware, when the build had it.
IspChip::Flash FirstProgram() {
    IspChip::Flash flash = ErasedFlash();
#ifdef TM_BOARD_FIRST_PROGRAM
    std::copy(std::begin(kFirstProgramImage), std::end(kFirstProgramImage), flash.begin());
#endif
    return flash;
}

IspChip::Flash StoredOrFirstProgram() {
    std::string problem;
    bool missing = false;
    if (const std::optional<IspChip::Flash> stored = FlashStore::Load(problem, missing))
        return *stored;
    // A first start has nothing stored, and nothing to say.
    if (!missing)
        std::fprintf(stderr, "%s: virtuelle Platine: %s; der Chip beginnt wie neu\n",
                     ProgramName::kWindow, problem.c_str());
    return FirstProgram();
}

std::int64_t CounterNow() {
    return PortPlatform::Installed().CounterNow();
}

// The board of the process. It lives as long as the process; a new board replaces only what
// it holds, and a port opened on the board before gets no further call through.
class Board {
  public:
    void Replace(const IspChip::Flash& flash, bool store) {
        frequency_ = PortPlatform::Installed().CounterFrequency();
        skipped_ = 0;
        lastSkip_.reset();
        chip_.emplace(flash, CounterNow(), frequency_);
        chip_->RecordInto(trace_, CounterNow());
        store_ = store;
        storedWrites_ = chip_->FlashWrites();
        storeProblem_.reset();
        unstored_ = false;
        stateCycles_ = chip_->ChipCycles();
        stateSlept_ = chip_->SleptCycles();
        lineCallTicks_ = 0;
        holdUp_ = nullptr;
        ++number_;
    }
    bool Made() const { return chip_.has_value(); }
    // The board of the user's data folder, which one process at a time may use.
    bool Stored() const { return store_; }
    // Which of the boards of the process this one is.
    std::uint64_t Number() const { return number_; }

    LearningBoard& Chip() { return *chip_; }
    void RecordInto(Signals::Trace* trace) {
        trace_ = trace;
        if (chip_) chip_->RecordInto(trace, Now());
    }

    // The board's reading for the program's counter now: the counter less the time skipped.
    std::int64_t Now() {
        const std::int64_t counter = CounterNow();
        const std::int64_t lag = counter - skipped_ - chip_->Reached();
        const std::int64_t limit = Ticks(kCatchUpLimitSeconds);
        if (lag > limit) {
            skipped_ += lag - limit;
            lastSkip_ = Skip{lag - limit, counter};
            chip_->SetTraceOffset(skipped_);
        }
        return counter - skipped_;
    }
    // The program's counter at a reading of the board.
    std::int64_t CounterAt(std::int64_t reading) const { return reading + skipped_; }

    // Up to now, in slices for at most a display tick's budget.
    void CatchUp() {
        const std::int64_t target = Now();
        const std::int64_t budgetEnd = CounterNow() + Ticks(kDisplayTickBudgetSeconds);
        while (chip_->Reached() < target) {
            chip_->AdvanceTo(std::min(target, chip_->Reached() + Ticks(kSliceSeconds)));
            if (CounterNow() >= budgetEnd) break;
        }
        if (chip_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
        TellHalts();
    }

    // The board runs while a port of it is open: the first port opened on it takes up its
    // time from now, and the time no port was open counts as no skip.
    void PortOpened() {
        if (openPorts_++ > 0) return;
        skipped_ = CounterNow() - chip_->Reached();
        chip_->SetTraceOffset(skipped_);
    }
    void PortClosed() { --openPorts_; }

    // Whole up to now, as every port call needs it.
    void Sync() {
        chip_->AdvanceTo(Now());
        if (chip_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
        TellHalts();
    }

    void WithChip(const std::function<void(LearningBoard&, std::int64_t)>& operation) {
        operation(*chip_, Now());
        if (chip_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
        TellHalts();
    }

    // Once the board's advance has ended, so that a listener may work on the board.
    void TellHalts() {
        if (const std::optional<ChipDebug::HaltEvent> halt = chip_->TakeNewHalt())
            ChipDebug::TellHaltListeners(*halt);
    }

    // Seconds skipped by the last skip within kSkipShownSeconds.
    std::optional<double> RecentSkipSeconds() const {
        if (!lastSkip_ || CounterNow() - lastSkip_->counter > Ticks(kSkipShownSeconds))
            return std::nullopt;
        return static_cast<double>(lastSkip_->ticks) / static_cast<double>(frequency_);
    }

    // Sleeping when the core slept through most of the cycles since the last question, so
    // that a program that sleeps between short wake-ups reads as sleeping.
    LearningBoard::ChipState State() {
        const LearningBoard::ChipState state = chip_->State();
        const std::uint64_t cycles = chip_->ChipCycles() - stateCycles_;
        const std::uint64_t slept = chip_->SleptCycles() - stateSlept_;
        stateCycles_ = chip_->ChipCycles();
        stateSlept_ = chip_->SleptCycles();
        if (state != LearningBoard::ChipState::Running &&
            state != LearningBoard::ChipState::Sleeping)
            return state;
        if (cycles == 0) return state;
        return 2 * slept > cycles ? LearningBoard::ChipState::Sleeping
                                  : LearningBoard::ChipState::Running;
    }

    void StoreIfWritten() {
        if (!store_ || chip_->FlashWrites() == storedWrites_) return;
        storedWrites_ = chip_->FlashWrites();
        std::string problem;
        // Told by the pass that wrote the flash, as its failure.
        if (FlashStore::Store(chip_->FlashMemory(), problem)) {
            storeProblem_.reset();
            unstored_ = false;
        } else {
            storeProblem_ = problem;
            unstored_ = true;
        }
    }

    // Another program may have written the board while this one did not hold it: the board
    // opened then runs the stored program, from its reset. A program this one wrote but could
    // not store stays, the file being the older.
    void FollowStoredFlash() {
        if (!store_ || unstored_) return;
        std::string problem;
        bool missing = false;
        const std::optional<IspChip::Flash> stored = FlashStore::Load(problem, missing);
        if (!stored || *stored == chip_->FlashMemory()) return;
        // As over a pass of this program, the debugger's breakpoints stay.
        std::vector<std::uint16_t> breakpoints;
        for (std::uint16_t address = 0; address < ChipDebug::kFlashBytes; address += 2)
            if (chip_->Core().HasBreakpoint(address)) breakpoints.push_back(address);
        Replace(*stored, true);
        chip_->DebugCore(Now(), [&](AvrCore& core) {
            for (const std::uint16_t address : breakpoints) core.SetBreakpoint(address, true);
        });
    }

    std::optional<std::string> TakeStoreProblem() { return std::exchange(storeProblem_, {}); }

    void SetLineCallMillis(double ms) {
        lineCallTicks_ = static_cast<std::int64_t>(
            ms * static_cast<double>(PortPlatform::Installed().CounterFrequency()) / 1000.0);
    }
    void HoldUpLineCalls(LineCallHoldUp holdUp) { holdUp_ = std::move(holdUp); }
    // Busy, as a call into an adapter's driver is, until the change has gone out.
    void WaitOutLineCall(Line line, bool on) const {
        const double heldUpMillis = holdUp_ ? holdUp_(line, on) : 0.0;
        const std::int64_t done =
            CounterNow() + lineCallTicks_ +
            static_cast<std::int64_t>(
                heldUpMillis * static_cast<double>(PortPlatform::Installed().CounterFrequency()) /
                1000.0);
        while (CounterNow() < done) {
        }
    }

  private:
    struct Skip {
        std::int64_t ticks;
        std::int64_t counter;  // the program's counter when it was skipped
    };

    std::int64_t Ticks(double seconds) const {
        return static_cast<std::int64_t>(seconds * static_cast<double>(frequency_));
    }

    std::optional<LearningBoard> chip_;
    std::int64_t frequency_ = 1;
    // How far the board's time stands behind the program's counter after skips.
    std::int64_t skipped_ = 0;
    int openPorts_ = 0;  // of every board the process made here, this one or those before
    std::optional<Skip> lastSkip_;
    // The chip's cycles and slept cycles when its state was last asked for.
    std::uint64_t stateCycles_ = 0;
    std::uint64_t stateSlept_ = 0;
    Signals::Trace* trace_ = nullptr;
    bool store_ = false;
    std::uint64_t storedWrites_ = 0;
    std::optional<std::string> storeProblem_;
    bool unstored_ = false;  // the last store failed
    std::int64_t lineCallTicks_ = 0;
    LineCallHoldUp holdUp_;
    std::uint64_t number_ = 0;
};

Board& TheBoard() {
    static Board board;
    return board;
}

// The board as an open port: the seam's calls for "COMV" land here.
class BoardPort final : public PortPlatform::Device {
  public:
    // Its reads sleep on clock, the platform behind the board.
    BoardPort(Board& board, std::string lockFile, PortPlatform::Platform& clock)
        : board_(board), clock_(clock), number_(board.Number()), lockFile_(std::move(lockFile)) {
        board_.PortOpened();
        board_.Sync();
    }
    BoardPort(const BoardPort&) = delete;
    BoardPort& operator=(const BoardPort&) = delete;
    ~BoardPort() override {
        if (!lockFile_.empty()) LockFile::Release(lockFile_);
        board_.PortClosed();
        if (!Current()) return;
        const std::int64_t now = board_.Now();
        Chip().Purge(now);
        // A closed port's driver lets its lines fall.
        for (const Line line : {Line::Dtr, Line::Rts, Line::TxdBreak})
            Chip().SetLine(line, false, now);
        board_.StoreIfWritten();
    }

    // Any baud rate the mode names: the chip's program decides whether it understands it.
    bool Configure(const std::string& mode) override {
        if (!Current()) return false;
        const std::int64_t now = board_.Now();
        if (const std::optional<std::uint32_t> baudRate = SerialLine::ReadModeString(mode).baudRate)
            Chip().SetBaudRate(*baudRate);
        Chip().SetLine(Line::Dtr, false, now);
        Chip().SetLine(Line::Rts, false, now);
        return true;
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        if (!Current()) return false;
        board_.Sync();
        timeoutConstantMs_ = constantMs;
        return true;
    }
    bool WriteByte(std::uint8_t value) override {
        if (!Current()) return false;
        Chip().SendByte(value, board_.Now());
        board_.Sync();
        return true;
    }
    // Nothing reaches the board's inputs while a read waits, so the chip runs ahead from one
    // moment a byte can arrive to the next until one has or the time-out ends, and the
    // thread sleeps until that moment comes.
    int ReadByte() override {
        if (!Current()) return -2;
        const double frequency = static_cast<double>(clock_.CounterFrequency());
        const double waitMillis = timeoutConstantMs_ + PortPlatform::kReadAllowanceMs;
        std::int64_t at = board_.Now();
        const std::int64_t deadline =
            at + static_cast<std::int64_t>(waitMillis * frequency / 1000.0);
        for (;;) {
            if (const std::optional<std::uint8_t> value = Chip().TakeReceivedByte(at)) {
                clock_.SleepUntil(board_.CounterAt(at));
                return *value;
            }
            if (at >= deadline) break;
            at = std::min(deadline, Chip().NextArrival());
        }
        clock_.SleepUntil(board_.CounterAt(deadline));
        board_.Sync();
        return -1;
    }
    bool Purge() override {
        if (!Current()) return false;
        Chip().Purge(board_.Now());
        return true;
    }
    bool PendingInput(std::uint32_t& count) override {
        if (!Current()) return false;
        count = Chip().ReceivedBytes(board_.Now());
        return true;
    }
    bool SetLine(Line line, bool on) override {
        if (!Current()) return false;
        board_.WaitOutLineCall(line, on);
        Chip().SetLine(line, on, board_.Now());
        // The line change that ends a pass lets RES rise: the flash is kept from then on.
        if (Chip().State() != LearningBoard::ChipState::Programming) board_.StoreIfWritten();
        return true;
    }
    bool ReadCts(bool& on) override {
        if (!Current()) return false;
        on = Chip().Cts(board_.Now());
        return true;
    }
    // The board has no failure of its own: only a new board in its place ends the port.
    SerialLine::PortFailure LastFailure() const override {
        return {SerialLine::FailureReason::DeviceGone, 0};
    }
    // The rise of RES that released the chip stored what the pass wrote, or told why not.
    std::optional<PortPlatform::FlashReadBack> ReadBackFlash() override {
        if (!Current()) return std::nullopt;
        board_.Sync();
        const IspChip::Flash& flash = Chip().FlashMemory();
        return PortPlatform::FlashReadBack{{flash.begin(), flash.end()},
                                           board_.TakeStoreProblem().value_or("")};
    }

  private:
    bool Current() const { return board_.Number() == number_; }
    LearningBoard& Chip() { return board_.Chip(); }

    Board& board_;
    PortPlatform::Platform& clock_;
    const std::uint64_t number_;
    const std::string lockFile_;  // empty: the port holds no lock
    std::uint32_t timeoutConstantMs_ = kDefaultTimeoutConstantMs;
};

// The board's flash is the user's: two programs that both wrote it would lose one program,
// so the board is held like a port, with a lock file beside the flash.
std::string BoardLockFile() {
    return (FlashStore::FilePath().parent_path() / (std::string("LCK..") + kDeviceName)).string();
}

LockFile::Claim TakeBoardLock() {
    std::error_code ignored;
    std::filesystem::create_directories(FlashStore::FilePath().parent_path(), ignored);
    return LockFile::Take(BoardLockFile());
}

// "COMV" reaches the board, every other name the platform behind it.
class BoardInFront final : public PortPlatform::PlatformInFront {
  public:
    using PlatformInFront::PlatformInFront;

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        if (deviceName != kDeviceName) return Behind().Open(deviceName, failure);
        Install();
        std::string lockFile;
        if (TheBoard().Stored()) {
            const LockFile::Claim lock = TakeBoardLock();
            if (lock.holder != 0 || lock.error == EEXIST) {
                failure = {SerialLine::FailureReason::InUse, 0, lock.holder,
                           lock.unreadable ? BoardLockFile() : std::string(),
                           lock.unreadable.value_or("")};
                return nullptr;
            }
            // A data folder that takes no lock: the board goes without one.
            if (lock.taken) lockFile = BoardLockFile();
            TheBoard().FollowStoredFlash();
        }
        return std::make_unique<BoardPort>(TheBoard(), std::move(lockFile), Behind());
    }
    std::string DevicePath(const std::string& deviceName) override {
        return deviceName == kDeviceName ? deviceName : Behind().DevicePath(deviceName);
    }
};

Board& MadeBoard() {
    Install();
    return TheBoard();
}

}  // namespace

PortPlatform::Platform& InFrontOf(PortPlatform::Platform& others) {
    static BoardInFront platform(others);
    return platform;
}

void Install() {
    if (!TheBoard().Made()) TheBoard().Replace(StoredOrFirstProgram(), true);
}

void CatchUp() {
    MadeBoard().CatchUp();
}

bool Led1Lit() {
    return MadeBoard().Chip().Led1Lit();
}

bool Led2Lit() {
    return MadeBoard().Chip().Led2Lit();
}

void SetSwitchPressed(int number, bool pressed) {
    Board& board = MadeBoard();
    board.Chip().SetSwitchPressed(number, pressed, board.Now());
}

ChipState State() {
    switch (MadeBoard().State()) {
        case LearningBoard::ChipState::Running:
            return ChipState::Running;
        case LearningBoard::ChipState::Sleeping:
            return ChipState::Sleeping;
        case LearningBoard::ChipState::InReset:
            return ChipState::InReset;
        case LearningBoard::ChipState::Programming:
            return ChipState::Programming;
        case LearningBoard::ChipState::Stopped:
            return ChipState::Stopped;
        case LearningBoard::ChipState::Halted:
            return ChipState::Halted;
    }
    return ChipState::Stopped;
}

void WithChip(const std::function<void(LearningBoard&, std::int64_t)>& operation) {
    MadeBoard().WithChip(operation);
}

void RecordInto(Signals::Trace* trace) {
    TheBoard().RecordInto(trace);
}

std::optional<double> RecentSkipSeconds() {
    return MadeBoard().RecentSkipSeconds();
}

std::string StopReason() {
    return MadeBoard().Chip().StopReason();
}

void ResetForTest(const std::vector<std::uint8_t>& flash, bool store) {
    IspChip::Flash image = ErasedFlash();
    for (std::size_t i = 0; i < flash.size() && i < image.size(); ++i) image[i] = flash[i];
    TheBoard().Replace(image, store);
}

void SetLineCallMillis(double ms) {
    MadeBoard().SetLineCallMillis(ms);
}

void HoldUpLineCalls(LineCallHoldUp holdUp) {
    MadeBoard().HoldUpLineCalls(std::move(holdUp));
}

void WearOutForTest(std::size_t address, std::uint8_t bitsStuckLow) {
    MadeBoard().Chip().WearOut(address, bitsStuckLow);
}

void RestartForTest() {
    TheBoard().Replace(StoredOrFirstProgram(), true);
}

std::vector<std::uint8_t> Flash() {
    const IspChip::Flash& flash = MadeBoard().Chip().FlashMemory();
    return {flash.begin(), flash.end()};
}

}  // namespace VirtualBoard
