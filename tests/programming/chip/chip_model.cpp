#include "chip_model.h"

namespace {

// The link's own minimum phase, kept apart from the program's constant so that a wrong
// constant there shows here.
constexpr double kMinPhaseMillis = 0.15;

IspChip::Flash EarlierProgram() {
    IspChip::Flash flash{};
    for (std::size_t i = 0; i < flash.size(); ++i) {
        flash[i] = static_cast<std::uint8_t>((i * 37 + 11) & 0xFF);
    }
    return flash;
}

}  // namespace

ChipModel::ChipModel() : IspChip(EarlierProgram()) {}

ChipModel::~ChipModel() {
    SimBoard::SetLineObserver(nullptr);
}

void ChipModel::Attach() {
    TakeLines();
    SimBoard::SetLineObserver([this](const SimBoard::LineChange& change) { Observe(change); });
}

void ChipModel::TakeLines() {
    const SimBoard::PortState state = SimBoard::State();
    TakeLevels(state.dtr, state.dtr, state.txdBreak, SimBoard::Now(), SimBoard::Frequency());
    minPhaseTicks_ = Ticks(kMinPhaseMillis);
    phase_ = 0;
}

void ChipModel::Observe(const SimBoard::LineChange& change) {
    TimePhases(change);
    if (change.line == PortPlatform::Line::Dtr) {
        Drive(Pin::ResDriver, change.on, change.counter);
        Drive(Pin::Mosi, change.on, change.counter);
    } else if (change.line == PortPlatform::Line::TxdBreak) {
        Drive(Pin::Sck, change.on, change.counter);
    }
}

bool ChipModel::Running() const {
    return IspChip::Running(SimBoard::Now());
}

void ChipModel::TimePhases(const SimBoard::LineChange& change) {
    if (phase_ == 4) {
        phaseTicks_.push_back(phaseStart_[1] - phaseStart_[0]);
        phaseTicks_.push_back(phaseStart_[2] - phaseStart_[1]);
        phaseTicks_.push_back(phaseStart_[3] - phaseStart_[2]);
        phaseTicks_.push_back(change.counter - phaseStart_[3]);
        for (std::size_t i = phaseTicks_.size() - 4; i < phaseTicks_.size(); ++i) {
            if (phaseTicks_[i] < minPhaseTicks_)
                Violation(change.counter, "clock phase shorter than 0.15 ms");
        }
        phase_ = 0;
    }
    const bool dtr = change.line == PortPlatform::Line::Dtr;
    const bool sck = change.line == PortPlatform::Line::TxdBreak;
    if (dtr && !change.on && phase_ == 3) {
        phase_ = 4;
    } else if (dtr) {
        phase_ = 1;
        phaseStart_[0] = change.counter;
        return;
    } else if (sck && change.on && phase_ == 1) {
        phase_ = 2;
    } else if (sck && !change.on && phase_ == 2) {
        phase_ = 3;
    } else {
        phase_ = 0;
        return;
    }
    phaseStart_[static_cast<std::size_t>(phase_ - 1)] = change.counter;
}
