#include "flash_writer.h"

#include <span>

#include "hex_image.h"
#include "isp_link.h"
#include "serial_line.h"

namespace {

// Sent for the bytes of the last page that lie past FlashImage: erased flash.
constexpr std::uint8_t kErasedByte = 0xFF;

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
constexpr LineStep kAfterPageWrite[] = {{SerialLine::LineDtr, 0, 5}};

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

WriteResult Result(WriteOutcome outcome) {
    WriteResult result;
    result.outcome = outcome;
    return result;
}

bool PortUsable() {
    return SerialLine::PortUsable() != 0;
}

// Stops at the first operation that leaves the port unusable.
bool RunLineSteps(std::span<const LineStep> steps) {
    for (const LineStep& step : steps) {
        step.operation(step.on);
        if (!PortUsable()) return false;
        if (step.waitAfterMillis > 0) SerialLine::WaitMillis(step.waitAfterMillis);
    }
    return true;
}

bool Send(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t value : bytes) {
        IspShiftByte(value);
        if (!PortUsable()) return false;
    }
    return true;
}

std::uint8_t ImageByte(int address) {
    const auto index = static_cast<std::size_t>(address);
    return index < FlashImage.size() ? FlashImage[index] : kErasedByte;
}

bool WritePage(int page) {
    for (int word = 0; word < kPageWords; ++word) {
        const int address = kPageBytes * page + 2 * word;
        const auto index = static_cast<std::uint8_t>(word);
        if (!Send(LoadProgramMemoryPageLow(index, ImageByte(address)))) return false;
        if (!Send(LoadProgramMemoryPageHigh(index, ImageByte(address + 1)))) return false;
    }
    return Send(WriteProgramMemoryPage(page));
}

// Steps from the rise of the priority to the end of the pass.
bool WriteInRealtime(FlashWriteView& view) {
    if (!RunLineSteps(kResetPulse)) return false;
    const IspInstruction enable = ProgrammingEnable();
    if (!Send(std::span(enable).first(3))) return false;
    view.LetMessagesThrough();
    if (!Send(std::span(enable).last(1)) || !RunLineSteps(kAfterProgrammingEnable)) return false;
    if (!Send(ChipErase()) || !RunLineSteps(kAfterChipErase)) return false;

    const int pages = PageCount(HighestAddress);
    view.SetProgressMaximum(pages);
    for (int page = 0; page < pages; ++page) {
        if (!WritePage(page) || !RunLineSteps(kAfterPageWrite)) return false;
        view.SetProgressPosition(page + 1);
        SerialLine::PortPurge();
    }

    if (!RunLineSteps(kReleaseChip)) return false;
    view.ShowResult(Result(WriteOutcome::Written));
    if (!RunLineSteps(kRestLines)) return false;
    view.SetProgressPosition(0);
    return true;
}

void EndFailedPass(FlashWriteView& view) {
    // The state of a finished pass, should the port still be there; on a device that has
    // gone these calls do nothing.
    SerialLine::LineTxd(1);
    SerialLine::LineDtr(1);
    SerialLine::LineRts(1);
    view.SetProgressPosition(0);
    view.ShowResult(Result(WriteOutcome::PortFailed));
}

}  // namespace

int PageCount(std::uint16_t highestAddress) {
    return highestAddress / kPageBytes + 1;
}

void RaiseLinesBeforeLoad() {
    // Each call is made, whatever the port: on an unusable one they do nothing.
    for (const LineStep& step : kBeforeLoad) step.operation(step.on);
}

void WriteFlashImage(FlashWriteView& view) {
    if (!PortUsable()) {
        view.ShowResult(Result(WriteOutcome::NoPort));
        return;
    }
    SerialLine::PortPurge();
    if (!RunLineSteps(kPrepareLines)) {
        EndFailedPass(view);
        return;
    }
    SerialLine::PriorityHigh();
    if (!WriteInRealtime(view)) EndFailedPass(view);
    SerialLine::PriorityNormal();
}

bool PatchEntryJump() {
    const unsigned entry = FlashImage[0] | static_cast<unsigned>(FlashImage[1]) << 8;
    if ((entry & kRjmpOpcodeMask) != kRjmpOpcode) return false;
    // An RJMP at word w jumps to w + k + 1, k in 12-bit two's complement; the program
    // counter wraps at the end of the chip's flash.
    int offset = static_cast<int>(entry & kRjmpOffsetMask);
    if (offset >= kRjmpOffsetRange / 2) offset -= kRjmpOffsetRange;
    const int target = ((offset + 1) % kChipFlashWords + kChipFlashWords) % kChipFlashWords;
    const int patchOffset = target - (kPatchWord + 1);
    const unsigned patch = kRjmpOpcode | (static_cast<unsigned>(patchOffset) & kRjmpOffsetMask);
    FlashImage[2 * kPatchWord] = static_cast<std::uint8_t>(patch & 0xFF);
    FlashImage[2 * kPatchWord + 1] = static_cast<std::uint8_t>(patch >> 8);
    return true;
}
