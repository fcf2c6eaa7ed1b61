// The far side of a pass through Wine's serial layer: replays the line changes that the
// preloaded pseudo-terminal lines logged, on their own times, into the board's chip, and
// checks that the chip took the sequence without a broken rule and holds the image.
//   line_log_check LOG IMAGE

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "chip_model.h"
#include "sim_board.h"

namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// One logged change: "SECONDS.NANOSECONDS LINE 0|1".
bool ReadLog(const char* path, std::vector<SimBoard::LineChange>& changes) {
    std::ifstream log(path);
    std::string text;
    while (std::getline(log, text)) {
        std::istringstream fields(text);
        long long seconds = 0;
        char point = 0;
        std::string nanos, line;
        int on = 0;
        if (!(fields >> seconds >> point) || point != '.' || !(fields >> nanos >> line >> on) ||
            nanos.size() != 9)
            return false;
        SimBoard::LineChange change{PortPlatform::Line::Rts, on != 0,
                                    seconds * kNanosPerSecond + std::stoll(nanos)};
        if (line == "DTR") {
            change.line = PortPlatform::Line::Dtr;
        } else if (line == "BREAK") {
            change.line = PortPlatform::Line::TxdBreak;
        } else if (line != "RTS") {
            return false;
        }
        changes.push_back(change);
    }
    return !changes.empty();
}

double Millis(std::int64_t nanos) {
    return static_cast<double>(nanos) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: line_log_check LOG IMAGE\n");
        return 2;
    }
    std::vector<SimBoard::LineChange> changes;
    if (!ReadLog(argv[1], changes)) {
        std::printf("line_log_check: no readable line changes in %s\n", argv[1]);
        return 1;
    }
    std::ifstream imageFile(argv[2], std::ios::binary);
    const std::vector<char> image{std::istreambuf_iterator<char>(imageFile), {}};

    // Every line low when the chip is first seen, long before the first change, as at the
    // port's opening.
    SimBoard::UseVirtualClock(kNanosPerSecond, 0);
    ChipModel chip;
    chip.TakeLines();
    const std::int64_t start = changes.front().counter - kNanosPerSecond;
    for (SimBoard::LineChange change : changes) {
        change.counter -= start;
        chip.Observe(change);
    }
    chip.Settle(changes.back().counter - start + kNanosPerSecond);

    std::vector<std::int64_t> phases = chip.PhaseTicks();
    std::sort(phases.begin(), phases.end());
    std::printf("line_log_check: %zu line changes in %.1f ms, %d pages written\n", changes.size(),
                Millis(changes.back().counter - changes.front().counter),
                chip.Count(IspChip::Kind::WritePage));
    if (!phases.empty()) {
        std::printf(
            "line_log_check: %zu clock phases, %.3f ms shortest, %.3f ms median, "
            "%.3f ms longest\n",
            phases.size(), Millis(phases.front()), Millis(phases[phases.size() / 2]),
            Millis(phases.back()));
    }

    bool ok = true;
    // The first few tell where the sequence went wrong; the rest follow from them.
    const std::vector<std::string>& violations = chip.Violations();
    for (std::size_t i = 0; i < violations.size() && i < 5; ++i)
        std::printf("line_log_check: %s\n", violations[i].c_str());
    if (violations.size() > 5)
        std::printf("line_log_check: %zu more broken rules\n", violations.size() - 5);
    if (!violations.empty()) ok = false;
    if (chip.Count(IspChip::Kind::ProgrammingEnable) < 1 ||
        chip.Count(IspChip::Kind::ChipErase) != 1) {
        std::printf("line_log_check: %d Programming Enable, %d Chip Erase\n",
                    chip.Count(IspChip::Kind::ProgrammingEnable),
                    chip.Count(IspChip::Kind::ChipErase));
        ok = false;
    }
    const auto& flash = chip.Flash();
    const bool holdsImage =
        image.size() == flash.size() &&
        std::equal(flash.begin(), flash.end(), image.begin(), [](std::uint8_t held, char wanted) {
            return held == static_cast<std::uint8_t>(wanted);
        });
    if (!holdsImage) {
        std::printf("line_log_check: the chip does not hold %s\n", argv[2]);
        ok = false;
    }
    if (ok) std::printf("line_log_check: ok\n");
    return ok ? 0 : 1;
}
