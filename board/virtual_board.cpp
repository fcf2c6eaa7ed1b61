#include "virtual_board.h"

#include <algorithm>
#include <cstdio>
#include <iterator>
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

// The board as a port: the seam's calls for "COMV" land here. It lives as long as the
// process, so that the serial module may hold it; a new board replaces only what it holds.
class BoardPort final : public PortPlatform::Device {
  public:
    void Replace(const IspChip::Flash& flash, bool store) {
        board_.emplace(flash, PortPlatform::CounterNow(), PortPlatform::CounterFrequency());
        board_->RecordInto(trace_, PortPlatform::CounterNow());
        store_ = store;
        storedWrites_ = board_->FlashWrites();
        storeProblem_.reset();
        open_ = false;
        timeoutConstantMs_ = kDefaultTimeoutConstantMs;
    }
    bool Made() const { return board_.has_value(); }

    LearningBoard& Board() { return *board_; }
    void RecordInto(Signals::Trace* trace) {
        trace_ = trace;
        board_->RecordInto(trace, PortPlatform::CounterNow());
    }

    void CatchUp() {
        board_->AdvanceTo(PortPlatform::CounterNow());
        if (board_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
    }

    bool Open() override {
        CatchUp();
        open_ = true;
        return true;
    }
    void Close() override {
        const std::int64_t now = PortPlatform::CounterNow();
        board_->Purge(now);
        // A closed port's driver lets its lines fall.
        for (const Line line : {Line::Dtr, Line::Rts, Line::TxdBreak})
            board_->SetLine(line, false, now);
        open_ = false;
        StoreIfWritten();
    }
    // Any baud rate the mode names: the chip's program decides whether it understands it.
    bool Configure(const std::string& mode) override {
        const std::int64_t now = PortPlatform::CounterNow();
        if (const std::optional<std::uint32_t> baudRate = SerialLine::ReadModeString(mode).baudRate)
            board_->SetBaudRate(*baudRate);
        board_->SetLine(Line::Dtr, false, now);
        board_->SetLine(Line::Rts, false, now);
        return open_;
    }
    bool SetTimeouts(std::uint32_t constantMs) override {
        CatchUp();
        timeoutConstantMs_ = constantMs;
        return open_;
    }
    bool WriteByte(std::uint8_t value) override {
        board_->SendByte(value, PortPlatform::CounterNow());
        CatchUp();
        return open_;
    }
    int ReadByte() override {
        if (!open_) return -2;
        const std::int64_t frequency = PortPlatform::CounterFrequency();
        const double waitMillis = timeoutConstantMs_ + PortPlatform::kReadAllowanceMs;
        const std::int64_t deadline =
            PortPlatform::CounterNow() +
            static_cast<std::int64_t>(waitMillis * static_cast<double>(frequency) / 1000.0);
        // The chip runs while the read waits for its byte.
        for (;;) {
            const std::int64_t now = PortPlatform::CounterNow();
            if (const std::optional<std::uint8_t> value =
                    board_->TakeReceivedByte(std::min(now, deadline)))
                return *value;
            if (now >= deadline) break;
        }
        CatchUp();
        return -1;
    }
    bool Purge() override {
        board_->Purge(PortPlatform::CounterNow());
        return open_;
    }
    bool PendingInput(std::uint32_t& count) override {
        count = board_->ReceivedBytes(PortPlatform::CounterNow());
        return open_;
    }
    bool SetLine(Line line, bool on) override {
        board_->SetLine(line, on, PortPlatform::CounterNow());
        // The line change that ends a pass lets RES rise: the flash is kept from then on.
        if (board_->State() != LearningBoard::ChipState::Programming) StoreIfWritten();
        return open_;
    }
    bool ReadCts(bool& on) override {
        on = board_->Cts(PortPlatform::CounterNow());
        return open_;
    }

    std::optional<std::string> TakeStoreProblem() { return std::exchange(storeProblem_, {}); }

  private:
    void StoreIfWritten() {
        if (!store_ || board_->FlashWrites() == storedWrites_) return;
        storedWrites_ = board_->FlashWrites();
        std::string problem;
        // Told by the pass that wrote the flash, as its failure.
        if (FlashStore::Store(board_->FlashMemory(), problem)) {
            storeProblem_.reset();
        } else {
            storeProblem_ = problem;
        }
    }

    std::optional<LearningBoard> board_;
    Signals::Trace* trace_ = nullptr;
    bool store_ = false;
    std::uint64_t storedWrites_ = 0;
    std::optional<std::string> storeProblem_;
    bool open_ = false;
    std::uint32_t timeoutConstantMs_ = kDefaultTimeoutConstantMs;
};

BoardPort& ThePort() {
    static BoardPort port;
    return port;
}

void InstallBoard(const IspChip::Flash& flash, bool store) {
    ThePort().Replace(flash, store);
    PortPlatform::RegisterDevice(kDeviceName, ThePort());
}

BoardPort& Port() {
    Install();
    return ThePort();
}

}  // namespace

void Install() {
    if (!ThePort().Made()) InstallBoard(StoredOrFirstProgram(), true);
}

void CatchUp() {
    Port().CatchUp();
}

bool Led1Lit() {
    return Port().Board().Led1Lit();
}

bool Led2Lit() {
    return Port().Board().Led2Lit();
}

void SetSwitchPressed(int number, bool pressed) {
    Port().Board().SetSwitchPressed(number, pressed, PortPlatform::CounterNow());
}

ChipState State() {
    switch (Port().Board().State()) {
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
    Port().RecordInto(trace);
}

std::string StopReason() {
    return Port().Board().StopReason();
}

void ResetForTest(const std::vector<std::uint8_t>& flash, bool store) {
    IspChip::Flash image = ErasedFlash();
    for (std::size_t i = 0; i < flash.size() && i < image.size(); ++i) image[i] = flash[i];
    InstallBoard(image, store);
}

void RestartForTest() {
    InstallBoard(StoredOrFirstProgram(), true);
}

std::optional<std::string> TakeStoreProblem() {
    return Port().TakeStoreProblem();
}

std::vector<std::uint8_t> Flash() {
    const IspChip::Flash& flash = Port().Board().FlashMemory();
    return {flash.begin(), flash.end()};
}

}  // namespace VirtualBoard
