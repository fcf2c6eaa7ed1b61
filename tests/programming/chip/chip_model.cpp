/*
 * Turns the simulated board's line changes into pin edges for the chip rules in IspChip: Dtr
 * drives ResDriver and Mosi together, TxdBreak drives Sck. Observe first lets BitPhases time the
 * change and then passes it on. TakeLines has to run before that, because it sets the start levels
 * and the minimum phase in ticks of the board's clock.
 */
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
    // The observer captured this, so it must not outlive the model.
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
    phases_.Restart();
}

void ChipModel::Observe(const SimBoard::LineChange& change) {
    if (phases_.Take(change.line, change.on, change.counter)) {
        const std::vector<std::int64_t>& ticks = phases_.Ticks();
        // Take returns true just after adding four phases, so each bit is checked once.
        for (std::size_t i = ticks.size() - 4; i < ticks.size(); ++i) {
            if (ticks[i] < minPhaseTicks_)
                Violation(change.counter, "clock phase shorter than 0.15 ms");
        }
    }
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
