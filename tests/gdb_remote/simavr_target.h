#pragma once

// A stand-in for the board's core in the server's tests: plain simavr stepping of an
// ATtiny13, one instruction per call, breakpoints checked before each.

#include <cstdint>
#include <set>
#include <vector>

#include "gdb_target.h"

struct avr_t;

class SimavrTarget : public GdbRemote::Target {
  public:
    explicit SimavrTarget(const std::vector<std::uint8_t>& flash);
    ~SimavrTarget() override;
    SimavrTarget(const SimavrTarget&) = delete;
    SimavrTarget& operator=(const SimavrTarget&) = delete;

    // While running: up to count instructions, fewer when a breakpoint is reached.
    void Run(int count);
    bool Running() const { return running_; }

    GdbRemote::Registers ReadRegisters() override;
    void WriteRegisters(const GdbRemote::Registers& registers) override;
    std::uint32_t MemorySize(GdbRemote::Memory memory) const override;
    std::uint8_t ReadByte(GdbRemote::Memory memory, std::uint32_t address) override;
    bool WriteByte(GdbRemote::Memory memory, std::uint32_t address, std::uint8_t value) override;
    void Halt() override;
    GdbRemote::Stop Step() override;
    void Resume() override;
    std::optional<GdbRemote::Stop> TakeStop() override;
    bool SetBreakpoint(std::uint32_t address) override;
    void ClearBreakpoint(std::uint32_t address) override;

  private:
    avr_t* core_;
    std::set<std::uint32_t> breakpoints_;
    bool running_ = false;
    bool leavingBreakpoint_ = false;
    std::optional<GdbRemote::Stop> stop_;
};
