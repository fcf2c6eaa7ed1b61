#include "virtual_board.h"

#include <cstdio>
#include <memory>
#include <optional>

#include "flash_store.h"
#include "learning_board.h"
#include "port_platform.h"

namespace VirtualBoard {

namespace {

using Line = PortPlatform::Line;

// The read time-out of the port seam: constant + 1 ms.
constexpr double kReadTimeoutExtraMillis = 1.0;
constexpr std::uint32_t kDefaultTimeoutConstantMs = 10;

IspChip::Flash ErasedFlash() {
    IspChip::Flash flash;
    flash.fill(0xFF);
    return flash;
}

IspChip::Flash FirstProgram() {
    return ErasedFlash();
}

IspChip::Flash StoredOrFirstProgram() {
    std::string problem;
    if (const std::optional<IspChip::Flash> stored = FlashStore::Load(problem)) return *stored;
    std::fprintf(stderr, "tworra-mellik: virtual board: %s; the chip starts as new\n",
                 problem.c_str());
    return FirstProgram();
}

// The board as a port: the seam's calls for "COMV" land here.
class BoardPort {
  public:
    BoardPort(const IspChip::Flash& flash, bool store)
        : board_(flash, PortPlatform::CounterNow(), PortPlatform::CounterFrequency()),
          store_(store),
          storedWrites_(board_.FlashWrites()) {}

    LearningBoard& Board() { return board_; }

    void CatchUp() {
        board_.AdvanceTo(PortPlatform::CounterNow());
        if (board_.State() != LearningBoard::ChipState::Programming) StoreIfWritten();
    }

    bool Open() {
        CatchUp();
        open_ = true;
        return true;
    }
    void Close() {
        const std::int64_t now = PortPlatform::CounterNow();
        // A closed port's driver lets its lines fall.
        for (const Line line : {Line::Dtr, Line::Rts, Line::TxdBreak})
            board_.SetLine(line, false, now);
        open_ = false;
        StoreIfWritten();
    }
    bool Configure(const std::string&) {
        const std::int64_t now = PortPlatform::CounterNow();
        board_.SetLine(Line::Dtr, false, now);
        board_.SetLine(Line::Rts, false, now);
        return open_;
    }
    bool SetTimeouts(std::uint32_t constantMs) {
        CatchUp();
        timeoutConstantMs_ = constantMs;
        return open_;
    }
    bool WriteByte(std::uint8_t) {
        CatchUp();
        return open_;
    }
    int ReadByte() {
        if (!open_) return -2;
        const std::int64_t frequency = PortPlatform::CounterFrequency();
        const double waitMillis = timeoutConstantMs_ + kReadTimeoutExtraMillis;
        const std::int64_t deadline =
            PortPlatform::CounterNow() +
            static_cast<std::int64_t>(waitMillis * static_cast<double>(frequency) / 1000.0);
        // The chip runs while the read waits for its byte.
        while (PortPlatform::CounterNow() < deadline) board_.AdvanceTo(PortPlatform::CounterNow());
        CatchUp();
        return -1;
    }
    bool Purge() {
        CatchUp();
        return open_;
    }
    bool PendingInput(std::uint32_t& count) {
        CatchUp();
        count = 0;
        return open_;
    }
    bool SetLine(Line line, bool on) {
        board_.SetLine(line, on, PortPlatform::CounterNow());
        return open_;
    }
    bool ReadCts(bool& on) {
        CatchUp();
        on = false;
        return open_;
    }

  private:
    void StoreIfWritten() {
        if (!store_ || board_.FlashWrites() == storedWrites_) return;
        storedWrites_ = board_.FlashWrites();
        std::string problem;
        if (!FlashStore::Store(board_.FlashMemory(), problem))
            std::fprintf(stderr, "tworra-mellik: virtual board: %s\n", problem.c_str());
    }

    LearningBoard board_;
    bool store_;
    std::uint64_t storedWrites_;
    bool open_ = false;
    std::uint32_t timeoutConstantMs_ = kDefaultTimeoutConstantMs;
};

std::unique_ptr<BoardPort> installed;

void InstallBoard(const IspChip::Flash& flash, bool store) {
    installed = std::make_unique<BoardPort>(flash, store);
}

BoardPort& Port() {
    if (!installed) Install();
    return *installed;
}

}  // namespace

void Install() {
    if (!installed) InstallBoard(StoredOrFirstProgram(), true);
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

std::string StopReason() {
    return Port().Board().StopReason();
}

void ResetForTest(const std::vector<std::uint8_t>& flash, bool store) {
    IspChip::Flash image = ErasedFlash();
    for (std::size_t i = 0; i < flash.size() && i < image.size(); ++i) image[i] = flash[i];
    installed.reset();
    InstallBoard(image, store);
}

std::vector<std::uint8_t> Flash() {
    const IspChip::Flash& flash = Port().Board().FlashMemory();
    return {flash.begin(), flash.end()};
}

}  // namespace VirtualBoard
