/*
 * Implements the target interface on public fields that a test fills beforehand and inspects
 * afterwards. Resume and Halt merely switch flags and Step moves the PC without executing
 * anything. A run ends when the test sets stop and TakeStop is asked for it, or when Halt is
 * called.
 */
#pragma once

// A chip in plain arrays for the protocol's tests: every call is seen, nothing runs unless
// the test says where it stops.

#include <array>
#include <optional>
#include <set>
#include <utility>

#include "gdb_target.h"

struct MemoryTarget : GdbRemote::Target {
    GdbRemote::Registers registers;
    std::array<std::uint8_t, 1024> flash{};
    std::array<std::uint8_t, 0xA0> data{};
    // Being a set, it holds an address once however often it is set, and a single clear removes
    // it.
    std::set<std::uint32_t> breakpoints;
    bool halted = false;
    bool running = false;
    int steps = 0;
    GdbRemote::Stop stepStop = GdbRemote::Stop::Halted;
    std::optional<GdbRemote::Stop> stop;  // what TakeStop gives while running

    GdbRemote::Registers ReadRegisters() override { return registers; }
    void WriteRegisters(const GdbRemote::Registers& r) override { registers = r; }
    std::uint32_t MemorySize(GdbRemote::Memory memory) const override {
        return static_cast<std::uint32_t>(memory == GdbRemote::Memory::Flash ? flash.size()
                                                                             : data.size());
    }
    std::uint8_t ReadByte(GdbRemote::Memory memory, std::uint32_t address) override {
        // at() throws on an address past the end, so a range check missing in the caller fails the
        // test instead of reading stray memory.
        return memory == GdbRemote::Memory::Flash ? flash.at(address) : data.at(address);
    }
    bool WriteByte(GdbRemote::Memory memory, std::uint32_t address, std::uint8_t value) override {
        if (memory == GdbRemote::Memory::Flash) return false;
        data.at(address) = value;
        return true;
    }
    void Halt() override {
        halted = true;
        running = false;
    }
    GdbRemote::Stop Step() override {
        ++steps;
        // The PC counts bytes, and 2 is the size of a one-word instruction.
        registers.pc += 2;
        return stepStop;
    }
    void Resume() override {
        halted = false;
        running = true;
    }
    std::optional<GdbRemote::Stop> TakeStop() override {
        if (!running || !stop) return std::nullopt;
        running = false;
        halted = true;
        // Empties stop while returning it, so one stop is reported once.
        return std::exchange(stop, std::nullopt);
    }
    bool SetBreakpoint(std::uint32_t address) override {
        breakpoints.insert(address);
        return true;
    }
    void ClearBreakpoint(std::uint32_t address) override { breakpoints.erase(address); }
};
