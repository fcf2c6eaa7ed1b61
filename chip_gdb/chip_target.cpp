/*
 * Translates the GDB server's requests into calls on the chip's debugger and the debugger's halts
 * into GDB stops. Register, memory and breakpoint calls go straight through. Running is
 * asynchronous: Resume starts the core, a listener notes the halt that ends the run, and the
 * server collects it by polling TakeStop. Step instead gives its stop as its return value.
 */
#include "chip_target.h"

#include <utility>

#include "chip_debug.h"

namespace {

// Both an instruction the chip lacks and a crash become UnknownInstruction; reasons not listed
// count as a plain halt.
GdbRemote::Stop StopOf(ChipDebug::HaltReason reason) {
    switch (reason) {
        case ChipDebug::HaltReason::Breakpoint:
            return GdbRemote::Stop::Breakpoint;
        case ChipDebug::HaltReason::InvalidInstruction:
        case ChipDebug::HaltReason::Crashed:
            return GdbRemote::Stop::UnknownInstruction;
        default:
            return GdbRemote::Stop::Halted;
    }
}

}  // namespace

ChipTarget::ChipTarget() {
    // A halt between two polls of a running chip is kept until the server asks.
    listener_ = ChipDebug::AddHaltListener([this](const ChipDebug::HaltEvent& halt) {
        // Only the first halt of a run is kept. Halts told while running_ is false, as during
        // Step, are dropped here.
        if (running_ && !stop_) stop_ = StopOf(halt.reason);
    });
}

ChipTarget::~ChipTarget() {
    // The listener captured this, so it must not outlive the object.
    ChipDebug::RemoveHaltListener(listener_);
}

GdbRemote::Registers ChipTarget::ReadRegisters() {
    const ChipDebug::Registers chip = ChipDebug::ReadRegisters();
    GdbRemote::Registers registers;
    registers.r = chip.r;
    registers.sreg = chip.sreg;
    registers.sp = chip.sp;
    registers.pc = chip.pc;
    return registers;
}

void ChipTarget::WriteRegisters(const GdbRemote::Registers& registers) {
    // Only what changed: each write is a call into the board.
    const ChipDebug::Registers chip = ChipDebug::ReadRegisters();
    for (int number = 0; number < ChipDebug::kRegisterCount; ++number) {
        const auto index = static_cast<std::size_t>(number);
        if (registers.r[index] != chip.r[index])
            ChipDebug::WriteRegister(number, registers.r[index]);
    }
    if (registers.sreg != chip.sreg) ChipDebug::WriteSreg(registers.sreg);
    if (registers.sp != chip.sp) ChipDebug::WriteSp(registers.sp);
    if (registers.pc != chip.pc) ChipDebug::WritePc(static_cast<std::uint16_t>(registers.pc));
}

std::uint32_t ChipTarget::MemorySize(GdbRemote::Memory memory) const {
    return memory == GdbRemote::Memory::Flash ? ChipDebug::kFlashBytes : ChipDebug::kDataEnd;
}

std::uint8_t ChipTarget::ReadByte(GdbRemote::Memory memory, std::uint32_t address) {
    const auto at = static_cast<std::uint16_t>(address);
    return memory == GdbRemote::Memory::Flash ? ChipDebug::ReadFlash(at) : ChipDebug::ReadData(at);
}

bool ChipTarget::WriteByte(GdbRemote::Memory memory, std::uint32_t address, std::uint8_t value) {
    const auto at = static_cast<std::uint16_t>(address);
    return memory == GdbRemote::Memory::Flash ? ChipDebug::WriteFlash(at, value)
                                              : ChipDebug::WriteData(at, value);
}

void ChipTarget::Halt() {
    // Cleared before the call, so that a halt told during it is not noted as a stop of the run.
    running_ = false;
    ChipDebug::Halt();
}

GdbRemote::Stop ChipTarget::Step() {
    running_ = false;
    ChipDebug::Step();
    const auto halt = ChipDebug::CurrentHalt();
    return halt ? StopOf(halt->reason) : GdbRemote::Stop::Halted;
}

void ChipTarget::Resume() {
    // Both members are set before the core continues: a halt told during Continue is then kept,
    // and an old stop cannot pass for the new run's.
    stop_.reset();
    running_ = true;
    ChipDebug::Continue();
}

std::optional<GdbRemote::Stop> ChipTarget::TakeStop() {
    // A stop that came before a Halt still counts.
    if (!stop_ && running_) {
        // A core at an instruction it does not have halts again at once, with no new halt
        // told.
        if (const auto halt = ChipDebug::CurrentHalt()) stop_ = StopOf(halt->reason);
    }
    if (stop_) running_ = false;
    // Each stop is handed out once: after a breakpoint the first call returns Breakpoint, the next
    // nullopt, until another Resume.
    return std::exchange(stop_, std::nullopt);
}

bool ChipTarget::SetBreakpoint(std::uint32_t address) {
    ChipDebug::SetBreakpoint(static_cast<std::uint16_t>(address));
    return true;
}

void ChipTarget::ClearBreakpoint(std::uint32_t address) {
    ChipDebug::ClearBreakpoint(static_cast<std::uint16_t>(address));
}
