#pragma once

// What the GDB server needs of a chip: its registers and memories, halting, one instruction,
// running on and breakpoints. The core (or a test's stand-in) implements it.

#include <array>
#include <cstdint>
#include <optional>

namespace GdbRemote {

// As avr-gdb numbers and sizes them: r0 to r31, SREG, SP (2 bytes), PC (4 bytes, a byte
// address into the flash).
struct Registers {
    std::array<std::uint8_t, 32> r{};
    std::uint8_t sreg = 0;
    std::uint16_t sp = 0;
    std::uint32_t pc = 0;
};

enum class Memory { Flash, Data };

// Why the chip stands.
enum class Stop {
    Halted,              // asked to halt, or one instruction done
    Breakpoint,          // reached a breakpoint's address
    UnknownInstruction,  // met an instruction the chip does not have
};

class Target {
  public:
    virtual ~Target() = default;

    // Only while halted.
    virtual Registers ReadRegisters() = 0;
    virtual void WriteRegisters(const Registers& registers) = 0;
    // Bytes of a memory, from address 0.
    virtual std::uint32_t MemorySize(Memory memory) const = 0;
    virtual std::uint8_t ReadByte(Memory memory, std::uint32_t address) = 0;
    // false where the memory cannot be written so.
    virtual bool WriteByte(Memory memory, std::uint32_t address, std::uint8_t value) = 0;

    // Stops the chip at once; its time stands until it runs again.
    virtual void Halt() = 0;
    // One instruction from halted, and halted again.
    virtual Stop Step() = 0;
    virtual void Resume() = 0;
    // Once after Resume: why the chip stopped by itself; nullopt while it runs.
    virtual std::optional<Stop> TakeStop() = 0;
    // A byte address in the flash; false where none can be set.
    virtual bool SetBreakpoint(std::uint32_t address) = 0;
    virtual void ClearBreakpoint(std::uint32_t address) = 0;
};

}  // namespace GdbRemote
