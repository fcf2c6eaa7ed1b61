/*
 * Declares the target that the GDB server drives, with the little state needed to match a running
 * chip to the server's polling.
 */
#pragma once

// The virtual board's chip as the GDB server's target, through the chip's debugger.

#include <optional>

#include "gdb_target.h"

class ChipTarget : public GdbRemote::Target {
  public:
    ChipTarget();
    ~ChipTarget() override;
    // The registered listener points to this one object, and a copy's destructor would remove it a
    // second time.
    ChipTarget(const ChipTarget&) = delete;
    ChipTarget& operator=(const ChipTarget&) = delete;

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
    int listener_ = 0;
    // True from Resume until Halt, Step or a stop taken by TakeStop.
    bool running_ = false;
    std::optional<GdbRemote::Stop> stop_;
};
