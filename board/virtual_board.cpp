#include "virtual_board.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
#include <memory>
#include <optional>
#include <utility>

#include "flash_store.h"
#include "learning_board.h"
#include "mode_string.h"
#include "port_platform.h"

namespace VirtualBoard {

namespace {

using Line = PortPlatform::Line;

constexpr std::uint32_t kDefaultTimeoutConstantMs = 10;

IspChip::Flash ErasedFlash() {
    IspChip::Flash flash;
    flash.fill(0xFF);
    return flash;
}

#ifdef TM_BOARD_FIRST_PROGRAM
#include "first_program_image.inc"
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
        std::fprintf(stderr, "tworra-mellik: virtuelle Platine: %s; der Chip beginnt wie neu\n",
                     problem.c_str());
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
        chip_.emplace(flash, CounterNow(), PortPlatform::Installed().CounterFrequency());
        chip_->RecordInto(trace_, CounterNow());
        store_ = store;
        storedWrites_ = chip_->FlashWrites();
        storeProblem_.reset();
        ++number_;
    }
    bool Made() const { return chip_.has_value(); }
    // Which of the boards of the process this one is.
    std::uint64_t Number() const { return number_; }

    LearningBoard& Chip() { return *chip_; }
    void RecordInto(Signals::Trace* trace) {
        trace_ = trace;
        if (chip_) chip_->RecordInto(trace, CounterNow());
    }

    void CatchUp() {
        chip_->AdvanceTo(CounterNow());
        if (chip_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
    }

    void StoreIfWritten() {
        if (!store_ || chip_->FlashWrites() == storedWrites_) return;
        storedWrites_ = chip_->FlashWrites();
        std::string problem;
        // Told by the pass that wrote the flash, as its failure.
        if (FlashStore::Store(chip_->FlashMemory(), problem)) {
            storeProblem_.reset();
        } else {
            storeProblem_ = problem;
        }
    }

    std::optional<std::string> TakeStoreProblem() { return std::exchange(storeProblem_, {}); }

  private:
    std::optional<LearningBoard> chip_;
    Signals::Trace* trace_ = nullptr;
    bool store_ = false;
    std::uint64_t storedWrites_ = 0;
    std::optional<std::string> storeProblem_;
    std::uint64_t number_ = 0;
};

Board& TheBoard() {
    static Board board;
    return board;
}

// The board as an open port: the seam's calls for "COMV" land here.
class BoardPort final : public PortPlatform::Device {
  public:
    explicit BoardPort(Board& board) : board_(board), number_(board.Number()) { board_.CatchUp(); }
    BoardPort(const BoardPort&) = delete;
    BoardPort& operator=(const BoardPort&) = delete;
    ~BoardPort() override {
        if (!Current()) return;
        const std::int64_t now = CounterNow();
        Chip().Purge(now);
        // A closed port's driver lets its lines fall.
        for (const Line line : {Line::Dtr, Line::Rts, Line::TxdBreak})
            Chip().SetLine(line, false, now);
        board_.StoreIfWritten();
    }

    // Any baud rate the mode names: the chip's program decides whether it understands it.
    bool Configure(const std::string& mode) override {
        if (!Current()) return false;
        const std::int64_t now = CounterNow();
        if (const std::optional<std::uint32_t> baudRate = SerialLine::ReadModeString(mode).baudRate)
            Chip().SetBaudRate(*baudRate);
        Chip().SetLine(Line::Dtr, false, now);
        Chip().SetLine(Line::Rts, false, now);
        return true;
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        if (!Current()) return false;
        board_.CatchUp();
        timeoutConstantMs_ = constantMs;
        return true;
    }
    bool WriteByte(std::uint8_t value) override {
        if (!Current()) return false;
        Chip().SendByte(value, CounterNow());
        board_.CatchUp();
        return true;
    }
    int ReadByte() override {
        if (!Current()) return -2;
        const std::int64_t frequency = PortPlatform::Installed().CounterFrequency();
        const double waitMillis = timeoutConstantMs_ + PortPlatform::kReadAllowanceMs;
        const std::int64_t deadline =
            CounterNow() +
            static_cast<std::int64_t>(waitMillis * static_cast<double>(frequency) / 1000.0);
        // The chip runs while the read waits for its byte.
        for (;;) {
            const std::int64_t now = CounterNow();
            if (const std::optional<std::uint8_t> value =
                    Chip().TakeReceivedByte(std::min(now, deadline)))
                return *value;
            if (now >= deadline) break;
        }
        board_.CatchUp();
        return -1;
    }
    bool Purge() override {
        if (!Current()) return false;
        Chip().Purge(CounterNow());
        return true;
    }
    bool PendingInput(std::uint32_t& count) override {
        if (!Current()) return false;
        count = Chip().ReceivedBytes(CounterNow());
        return true;
    }
    bool SetLine(Line line, bool on) override {
        if (!Current()) return false;
        Chip().SetLine(line, on, CounterNow());
        // The line change that ends a pass lets RES rise: the flash is kept from then on.
        if (Chip().State() != LearningBoard::ChipState::Programming) board_.StoreIfWritten();
        return true;
    }
    bool ReadCts(bool& on) override {
        if (!Current()) return false;
        on = Chip().Cts(CounterNow());
        return true;
    }
    // The board has no failure of its own: only a new board in its place ends the port.
    SerialLine::PortFailure LastFailure() const override {
        return {SerialLine::FailureReason::DeviceGone, 0};
    }

  private:
    bool Current() const { return board_.Number() == number_; }
    LearningBoard& Chip() { return board_.Chip(); }

    Board& board_;
    const std::uint64_t number_;
    std::uint32_t timeoutConstantMs_ = kDefaultTimeoutConstantMs;
};

// "COMV" reaches the board, every other name the platform behind it.
class BoardInFront final : public PortPlatform::Platform {
  public:
    explicit BoardInFront(PortPlatform::Platform& others) : others_(others) {}

    std::unique_ptr<PortPlatform::Device> Open(const std::string& deviceName,
                                               SerialLine::PortFailure& failure) override {
        if (deviceName != kDeviceName) return others_.Open(deviceName, failure);
        Install();
        return std::make_unique<BoardPort>(TheBoard());
    }
    std::string DevicePath(const std::string& deviceName) override {
        return deviceName == kDeviceName ? deviceName : others_.DevicePath(deviceName);
    }
    std::int64_t CounterFrequency() override { return others_.CounterFrequency(); }
    std::int64_t CounterNow() override { return others_.CounterNow(); }
    void SetRealtimePriority(bool realtime) override { others_.SetRealtimePriority(realtime); }

  private:
    PortPlatform::Platform& others_;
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
    MadeBoard().Chip().SetSwitchPressed(number, pressed, CounterNow());
}

ChipState State() {
    switch (MadeBoard().Chip().State()) {
        case LearningBoard::ChipState::Running:
            return ChipState::Running;
        case LearningBoard::ChipState::InReset:
            return ChipState::InReset;
        case LearningBoard::ChipState::Programming:
            return ChipState::Programming;
        case LearningBoard::ChipState::Stopped:
            return ChipState::Stopped;
    }
    return ChipState::Stopped;
}

void RecordInto(Signals::Trace* trace) {
    TheBoard().RecordInto(trace);
}

std::string StopReason() {
    return MadeBoard().Chip().StopReason();
}

void ResetForTest(const std::vector<std::uint8_t>& flash, bool store) {
    IspChip::Flash image = ErasedFlash();
    for (std::size_t i = 0; i < flash.size() && i < image.size(); ++i) image[i] = flash[i];
    TheBoard().Replace(image, store);
}

void RestartForTest() {
    TheBoard().Replace(StoredOrFirstProgram(), true);
}

std::optional<std::string> TakeStoreProblem() {
    return MadeBoard().TakeStoreProblem();
}

std::vector<std::uint8_t> Flash() {
    const IspChip::Flash& flash = MadeBoard().Chip().FlashMemory();
    return {flash.begin(), flash.end()};
}

}  // namespace VirtualBoard
