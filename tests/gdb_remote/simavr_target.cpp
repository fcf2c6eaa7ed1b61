/*
 * Puts simavr's ATtiny13 behind the target interface. Run does the work while running_ is set and
 * leaves the reason for a stop in stop_, which TakeStop hands over once. Step bypasses Run and
 * returns its reason directly. Since nothing here starts a thread, the chip moves only inside
 * these two calls.
 */
#include "simavr_target.h"

#include <simavr/sim_avr.h>
#include <simavr/sim_core.h>

#include <cstdio>
#include <cstring>
#include <stdexcept>
#include <utility>

namespace {

// Installed in place of simavr's own sleep callback, which would spend real time while the chip
// sleeps and hold up the loop that also serves the debugger.
void DoNotSleep(avr_t*, avr_cycle_count_t) {}

}  // namespace

SimavrTarget::SimavrTarget(const std::vector<std::uint8_t>& flash)
    : core_(avr_make_mcu_by_name("attiny13")) {
    if (core_ == nullptr || avr_init(core_) != 0) throw std::runtime_error("no attiny13");
    core_->sleep = DoNotSleep;
    // Erased flash reads 0xFF, so whatever a short image leaves uncovered looks like an erased
    // chip. flashend is the last address, hence the + 1 for the size; longer images are cut there.
    std::memset(core_->flash, 0xFF, core_->flashend + 1);
    std::memcpy(core_->flash, flash.data(),
                std::min<std::size_t>(flash.size(), core_->flashend + 1));
    avr_reset(core_);
    running_ = true;
}

SimavrTarget::~SimavrTarget() {
    avr_terminate(core_);
    std::free(core_);
}

void SimavrTarget::Run(int count) {
    for (int i = 0; i < count && running_; ++i) {
        // Checked before executing, so the chip stops with the instruction at the breakpoint still
        // to come. The flag skips this check once after Resume; without it, continuing from a
        // breakpoint would stop at the same place again.
        if (!leavingBreakpoint_ && breakpoints_.contains(core_->pc)) {
            running_ = false;
            stop_ = GdbRemote::Stop::Breakpoint;
            return;
        }
        leavingBreakpoint_ = false;
        avr_run(core_);
        if (core_->state == cpu_Crashed) {
            running_ = false;
            stop_ = GdbRemote::Stop::UnknownInstruction;
        }
    }
}

GdbRemote::Registers SimavrTarget::ReadRegisters() {
    GdbRemote::Registers registers;
    std::memcpy(registers.r.data(), core_->data, 32);
    // simavr keeps the status flags in an array of their own, so they have to be gathered into one
    // byte here and spread out again in WriteRegisters.
    READ_SREG_INTO(core_, registers.sreg);
    registers.sp = static_cast<std::uint16_t>(core_->data[R_SPL] | core_->data[R_SPH] << 8);
    registers.pc = core_->pc;
    return registers;
}

void SimavrTarget::WriteRegisters(const GdbRemote::Registers& registers) {
    std::memcpy(core_->data, registers.r.data(), 32);
    // One call per bit: 0x82 sets flags 1 and 7 and clears the other six.
    for (int flag = 0; flag < 8; ++flag)
        avr_sreg_set(core_, static_cast<std::uint8_t>(flag),
                     static_cast<std::uint8_t>(registers.sreg >> flag & 1));
    core_->data[R_SPL] = static_cast<std::uint8_t>(registers.sp);
    core_->data[R_SPH] = static_cast<std::uint8_t>(registers.sp >> 8);
    core_->pc = registers.pc;
}

std::uint32_t SimavrTarget::MemorySize(GdbRemote::Memory memory) const {
    return memory == GdbRemote::Memory::Flash ? core_->flashend + 1u : core_->ramend + 1u;
}

std::uint8_t SimavrTarget::ReadByte(GdbRemote::Memory memory, std::uint32_t address) {
    if (memory == GdbRemote::Memory::Flash) return core_->flash[address];
    // The flags live outside data, so a read of this address has to collect them first.
    if (address == R_SREG) {
        std::uint8_t sreg = 0;
        READ_SREG_INTO(core_, sreg);
        return sreg;
    }
    return core_->data[address];
}

bool SimavrTarget::WriteByte(GdbRemote::Memory memory, std::uint32_t address, std::uint8_t value) {
    if (memory == GdbRemote::Memory::Flash) return false;
    core_->data[address] = value;
    return true;
}

void SimavrTarget::Halt() {
    running_ = false;
}

GdbRemote::Stop SimavrTarget::Step() {
    // Breakpoints are not looked at, so a step from an address that has one executes the
    // instruction there.
    avr_run(core_);
    return core_->state == cpu_Crashed ? GdbRemote::Stop::UnknownInstruction
                                       : GdbRemote::Stop::Halted;
}

void SimavrTarget::Resume() {
    running_ = true;
    leavingBreakpoint_ = true;
}

std::optional<GdbRemote::Stop> SimavrTarget::TakeStop() {
    // Clears the reason while returning it; a second call gives nothing until Run stops again.
    return std::exchange(stop_, std::nullopt);
}

bool SimavrTarget::SetBreakpoint(std::uint32_t address) {
    breakpoints_.insert(address);
    return true;
}

void SimavrTarget::ClearBreakpoint(std::uint32_t address) {
    breakpoints_.erase(address);
}
