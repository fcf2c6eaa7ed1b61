#include "flash_writer.h"

#include <algorithm>
#include <span>
#include <tuple>
#include <vector>

#include "hex_image.h"
#include "isp_link.h"
#include "pass_timing.h"
#include "serial_line.h"

namespace {

constexpr unsigned kRjmpOpcodeMask = 0xF000;
constexpr unsigned kRjmpOpcode = 0xC000;
constexpr unsigned kRjmpOffsetMask = 0x0FFF;
constexpr int kRjmpOffsetRange = 0x1000;

using LineOperation = void (*)(std::int32_t);

struct LineStep {
    LineOperation operation;
    std::int32_t on;
    double waitAfterMillis;  // 0: the next operation follows at once
};

constexpr LineStep kBeforeLoad[] = {
    {SerialLine::LineRts, 1, 0},
    {SerialLine::LineDtr, 1, 0},
    {SerialLine::LineTxd, 1, 0},
};

// Every step stays as it is, also one that repeats a line's state: the chip and the board's
// driver circuit see exactly this sequence of calls and pauses.
constexpr LineStep kPrepareLines[] = {
    {SerialLine::LineRts, 0, 400}, {SerialLine::LineTxd, 0, 10}, {SerialLine::LineRts, 0, 0},
    {SerialLine::LineDtr, 0, 100}, {SerialLine::LineTxd, 0, 0},
};

// A positive pulse on RES with the clock low, then the 20 ms the chip needs before
// Programming Enable.
constexpr LineStep kResetPulse[] = {
    {SerialLine::LineTxd, 0, 0}, {SerialLine::LineDtr, 0, 0},  {SerialLine::LineRts, 0, 10},
    {SerialLine::LineDtr, 1, 5}, {SerialLine::LineDtr, 0, 20}, {SerialLine::LineRts, 0, 0},
};

constexpr LineStep kAfterProgrammingEnable[] = {{SerialLine::LineDtr, 0, 5}};
constexpr LineStep kAfterChipErase[] = {{SerialLine::LineDtr, 0, 10}};
constexpr LineStep kAfterPageWrite[] = {{SerialLine::LineDtr, 0, 0}};
// After kAfterPageWrite, while the chip writes the page. The progress bar is repainted inside
// the pause, which is timed from before the repaint.
constexpr double kPagePauseMillis = 5.0;

// Clock high and DTR on lift RES: the chip leaves programming and runs its program.
constexpr LineStep kReleaseChip[] = {
    {SerialLine::LineTxd, 1, 0},
    {SerialLine::LineDtr, 1, 0},
    {SerialLine::LineRts, 1, 0},
    {SerialLine::LineDtr, 1, 5},
};
constexpr LineStep kRestLines[] = {
    {SerialLine::LineTxd, 1, 0},
    {SerialLine::LineDtr, 1, 0},
    {SerialLine::LineRts, 1, 0},
    {SerialLine::LineRts, 1, 0},
};

// How often a pass takes the chip through the reset steps again after DTR stayed on too
// long: enough for the hold-ups of a busy machine, few enough that a machine or port that
// holds every bit up ends the pass soon. Per page (and once before the pages), and per pass.
constexpr int kRecoveriesPerStage = 3;
constexpr int kRecoveriesPerPass = 20;

constexpr double WaitsOf(std::span<const LineStep> steps) {
    double millis = 0.0;
    for (const LineStep& step : steps) millis += step.waitAfterMillis;
    return millis;
}

constexpr double kByteMillis = kBitsPerByte * kPhasesPerBit * kPhaseMillis;
constexpr double kInstructionMillis = std::tuple_size_v<IspInstruction> * kByteMillis;

WriteResult Result(WriteOutcome outcome) {
    WriteResult result;
    result.outcome = outcome;
    return result;
}

bool PortUsable() {
    return SerialLine::PortUsable() != 0;
}

// The line call, and how long it took.
double TimedCall(LineOperation operation, std::int32_t on) {
    const double start = SerialLine::ClockMillis();
    operation(on);
    return SerialLine::ClockMillis() - start;
}

// How a run of bytes went: whole, held up so long that the chip may have left programming,
// or ended by a failure that the pass keeps.
enum class Sent { Whole, Stalled, Failed };

// One pass: every step below stops it at the first failure, which it keeps.
class Pass {
  public:
    Pass(std::span<const std::uint8_t> image, std::uint16_t highestAddress, FlashWriteView& view)
        : image_(image), highestAddress_(highestAddress), view_(view) {}

    bool RunLineSteps(std::span<const LineStep> steps) {
        for (const LineStep& step : steps) {
            step.operation(step.on);
            if (!PortUsable()) return false;
            if (step.waitAfterMillis > 0) {
                const double waitEnd = SerialLine::ClockMillis() + step.waitAfterMillis;
                // DTR off after a byte: the lines rest, and the thread may within the wait.
                if (step.operation == SerialLine::LineDtr && step.on == 0)
                    SerialLine::WaitRestingUntilMillis(waitEnd);
                else
                    SerialLine::WaitUntilMillis(waitEnd);
            }
        }
        return true;
    }

    // The steps before Programming Enable: they tell how quick the port is, each line on its
    // own. A call is timed from the end of the wait before it, so that a wait the machine held
    // up past its end (these steps run at the user's priority, before it rises) or the rise of
    // the priority itself does not count as the port's.
    bool RunTimedLineSteps(std::span<const LineStep> steps) {
        double callStart = SerialLine::ClockMillis();
        for (const LineStep& step : steps) {
            step.operation(step.on);
            const double callEnd = SerialLine::ClockMillis();
            CallsOf(step.operation).push_back(callEnd - callStart);
            if (!PortUsable()) return false;
            callStart = callEnd;
            if (step.waitAfterMillis > 0) {
                SerialLine::WaitUntilMillis(callEnd + step.waitAfterMillis);
                callStart = SerialLine::ClockMillis();
            }
        }
        return true;
    }

    // A port whose line calls would make a data bit hold DTR on close to the board's limit
    // stops the pass before the first instruction, with the chip untouched.
    bool PortQuickEnough() {
        lineCalls_ = {UsualLineCallMillis(dtrCalls_), UsualLineCallMillis(breakCalls_),
                      UsualLineCallMillis(rtsCalls_)};
        failure_.lineCalls = lineCalls_;
        if (!PortTooSlow(lineCalls_)) return true;
        failure_.outcome = WriteOutcome::PortTooSlow;
        failure_.dtrOnMillis = PredictedDtrOnMillis(lineCalls_);
        return false;
    }

    // Every time DTR stayed on is timed: held on for kResetRiseMillis it lifts RES, and the
    // chip drops out of programming while the pass goes on. After the reset pulse DTR goes
    // on only for data bits. A stall ends the run at once, at the end of its byte.
    Sent Send(std::span<const std::uint8_t> bytes) {
        for (const std::uint8_t value : bytes) {
            if (view_.StopRequested()) {
                failure_.outcome = WriteOutcome::Stopped;
                return Sent::Failed;
            }
            const double dtrOnMillis = IspShiftByte(value);
            if (!PortUsable()) return Sent::Failed;
            if (LiftsRes(dtrOnMillis)) {
                failure_.dtrOnMillis = dtrOnMillis;
                return Sent::Stalled;
            }
        }
        return Sent::Whole;
    }

    // Programming Enable, messages let through inside the first one that gets so far; then
    // Chip Erase, unless the chip was erased before.
    Sent EnableAndErase() {
        const IspInstruction enable = ProgrammingEnable();
        if (!messagesLetThrough_) {
            if (const Sent sent = Send(std::span(enable).first(3)); sent != Sent::Whole)
                return sent;
            view_.LetMessagesThrough();
            messagesLetThrough_ = true;
            if (const Sent sent = Send(std::span(enable).last(1)); sent != Sent::Whole) return sent;
        } else if (const Sent sent = Send(enable); sent != Sent::Whole) {
            return sent;
        }
        if (!RunLineSteps(kAfterProgrammingEnable)) return Sent::Failed;
        if (failure_.erased) return Sent::Whole;
        if (const Sent sent = Send(ChipErase()); sent != Sent::Whole) return sent;
        failure_.erased = true;
        return RunLineSteps(kAfterChipErase) ? Sent::Whole : Sent::Failed;
    }

    Sent WritePage(int page) {
        for (int word = 0; word < kPageWords; ++word) {
            const int address = kPageBytes * page + 2 * word;
            const auto index = static_cast<std::uint8_t>(word);
            if (const Sent sent = Send(LoadProgramMemoryPageLow(index, ImageByte(address)));
                sent != Sent::Whole)
                return sent;
            if (const Sent sent = Send(LoadProgramMemoryPageHigh(index, ImageByte(address + 1)));
                sent != Sent::Whole)
                return sent;
        }
        return Send(WriteProgramMemoryPage(page));
    }

    // After each stall of a stage (page -1: Programming Enable and Chip Erase, else a page):
    // the reset steps, which begin with the lines at rest, Programming Enable (and Chip Erase
    // while the chip is not erased), then the stage again. A page is written only by its
    // Write Page, so the pages before stay, and the page again from its first load changes
    // nothing that went out whole.
    template <typename Stage>
    bool Recovered(Sent sent, int page, Stage again) {
        int recoveries = 0;
        while (sent == Sent::Stalled) {
            if (recoveries == kRecoveriesPerStage ||
                failure_.stallsRecovered == kRecoveriesPerPass) {
                failure_.outcome = WriteOutcome::Stalled;
                return false;
            }
            ++recoveries;
            ++failure_.stallsRecovered;
            view_.StallRecovered(failure_.dtrOnMillis, page);
            if (!RunLineSteps(kResetPulse)) return false;
            sent = EnableAndErase();
            if (sent == Sent::Whole) sent = again();
        }
        return sent == Sent::Whole;
    }

    // Steps from the rise of the priority to the end of the pass.
    bool WriteInRealtime(SerialLine::PassPriority priority) {
        failure_.priority = priority;
        if (!RunTimedLineSteps(kResetPulse) || !PortQuickEnough()) return false;
        if (!Recovered(EnableAndErase(), -1, [] { return Sent::Whole; })) return false;

        const int pages = PageCount(highestAddress_);
        failure_.pages = pages;
        view_.SetProgressMaximum(pages);
        for (int page = 0; page < pages; ++page) {
            if (!Recovered(WritePage(page), page, [&] { return WritePage(page); })) return false;
            failure_.pagesWritten = page + 1;
            if (!RunLineSteps(kAfterPageWrite)) return false;
            const double pauseFrom = SerialLine::ClockMillis();
            view_.SetProgressPosition(page + 1);
            SerialLine::WaitRestingUntilMillis(pauseFrom + kPagePauseMillis);
            SerialLine::PortPurge();
        }

        if (!RunLineSteps(kReleaseChip) || !Verified()) return false;
        WriteResult written = failure_;
        written.outcome = WriteOutcome::Written;
        view_.ShowResult(written);
        if (!RunLineSteps(kRestLines)) return false;
        view_.SetProgressPosition(0);
        return true;
    }

    void EndFailed() {
        // The state of a finished pass, should the port still be there; on a device that has
        // gone these calls do nothing. Timed, they tell a port whose line changes have become
        // slow from a machine that held the pass up.
        const double breakCall = TimedCall(SerialLine::LineTxd, 1);
        const double dtrCall = TimedCall(SerialLine::LineDtr, 1);
        const double rtsCall = TimedCall(SerialLine::LineRts, 1);
        if (failure_.outcome == WriteOutcome::Stalled) {
            failure_.lineCalls = {std::max(lineCalls_.dtr, dtrCall),
                                  std::max(lineCalls_.txdBreak, breakCall),
                                  std::max(lineCalls_.rts, rtsCall)};
            if (PortTooSlow(failure_.lineCalls)) failure_.outcome = WriteOutcome::LinesTooSlow;
        }
        view_.SetProgressPosition(0);
        view_.ShowResult(failure_);
    }

  private:
    // A board that reads back must hold every byte sent, and erased flash past the pages,
    // and keep them for its next start.
    bool Verified() {
        const std::optional<PortPlatform::FlashReadBack> held = SerialLine::PortReadBackFlash();
        if (!held) return true;
        failure_.verified = true;
        const int sentBytes = failure_.pages * kPageBytes;
        const int compared = std::min(static_cast<int>(held->bytes.size()), kChipFlashBytes);
        for (int address = 0; address < compared; ++address) {
            const std::uint8_t sent =
                address < sentBytes ? ImageByte(address) : HexImage::kErasedByte;
            const std::uint8_t chip = held->bytes[static_cast<std::size_t>(address)];
            if (chip == sent) continue;
            failure_.outcome = WriteOutcome::FlashDiffers;
            failure_.mismatch = {address, sent, chip};
            return false;
        }
        if (held->notKept.empty()) return true;
        failure_.outcome = WriteOutcome::NotStored;
        failure_.notKept = held->notKept;
        return false;
    }

    // The bytes of the last page that lie past the image go out as erased flash.
    std::uint8_t ImageByte(int address) const {
        const auto index = static_cast<std::size_t>(address);
        return index < image_.size() ? image_[index] : HexImage::kErasedByte;
    }

    std::vector<double>& CallsOf(LineOperation operation) {
        if (operation == SerialLine::LineDtr) return dtrCalls_;
        return operation == SerialLine::LineTxd ? breakCalls_ : rtsCalls_;
    }

    std::span<const std::uint8_t> image_;
    std::uint16_t highestAddress_;
    FlashWriteView& view_;
    std::vector<double> dtrCalls_;
    std::vector<double> breakCalls_;
    std::vector<double> rtsCalls_;
    LineCallTimes lineCalls_;
    bool messagesLetThrough_ = false;
    WriteResult failure_ = Result(WriteOutcome::PortFailed);
};

}  // namespace

int PageCount(std::uint16_t highestAddress) {
    return highestAddress / kPageBytes + 1;
}

double MinimumPassMillis(int pages) {
    const double beforePages = WaitsOf(kPrepareLines) + WaitsOf(kResetPulse) + kInstructionMillis +
                               WaitsOf(kAfterProgrammingEnable) + kInstructionMillis +
                               WaitsOf(kAfterChipErase);
    // Per word a low and a high byte load, then the page write.
    const double perPage =
        (2 * kPageWords + 1) * kInstructionMillis + WaitsOf(kAfterPageWrite) + kPagePauseMillis;
    return beforePages + pages * perPage + WaitsOf(kReleaseChip) + WaitsOf(kRestLines);
}

double MinimumRecoveryMillis() {
    return WaitsOf(kResetPulse) + kInstructionMillis + WaitsOf(kAfterProgrammingEnable);
}

void RaiseLinesBeforeLoad() {
    // Each call is made, whatever the port: on an unusable one they do nothing.
    for (const LineStep& step : kBeforeLoad) step.operation(step.on);
}

void WriteFlashImage(std::span<const std::uint8_t> image, std::uint16_t highestAddress,
                     FlashWriteView& view) {
    if (!PortUsable()) {
        view.ShowResult(Result(WriteOutcome::NoPort));
        return;
    }
    Pass pass(image, highestAddress, view);
    SerialLine::PortPurge();
    if (!pass.RunTimedLineSteps(kPrepareLines)) {
        pass.EndFailed();
        return;
    }
    if (!pass.WriteInRealtime(SerialLine::PriorityHigh())) pass.EndFailed();
    SerialLine::PriorityNormal();
}

bool PatchEntryJump(std::span<std::uint8_t> image) {
    const unsigned entry = image[0] | static_cast<unsigned>(image[1]) << 8;
    if ((entry & kRjmpOpcodeMask) != kRjmpOpcode) return false;
    // An RJMP at word w jumps to w + k + 1, k in 12-bit two's complement; the program
    // counter wraps at the end of the chip's flash.
    int offset = static_cast<int>(entry & kRjmpOffsetMask);
    if (offset >= kRjmpOffsetRange / 2) offset -= kRjmpOffsetRange;
    const int target = ((offset + 1) % kChipFlashWords + kChipFlashWords) % kChipFlashWords;
    const int patchOffset = target - (kPatchWord + 1);
    const unsigned patch = kRjmpOpcode | (static_cast<unsigned>(patchOffset) & kRjmpOffsetMask);
    image[2 * kPatchWord] = static_cast<std::uint8_t>(patch & 0xFF);
    image[2 * kPatchWord + 1] = static_cast<std::uint8_t>(patch >> 8);
    return true;
}
