#pragma once

// Debugging the chip of the process's virtual board: halting its core at once, at a
// breakpoint or after a step, running it on, and reading and writing what it holds. While the
// core is halted its clock stands: no cycle passes and none is caught up afterwards; the board
// around it (its lines, its LEDs, the signals it records) goes on in time. A reset by DTR and a
// write pass work in every state; a reset lets the core run from address 0 and keeps the
// breakpoints.
//
// Addresses of flash are byte addresses (0 to 1023), as the chip's listing and avr-gdb count
// them; instructions lie at even ones. The data space holds the registers at 0x00, the I/O
// registers at 0x20 and the SRAM at 0x60 up to 0x9F.
//
// Every call works on the board in place now, also after a new board replaced the last one;
// the core runs on only while the board is advanced (the window's display tick, a port call).

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace ChipDebug {

inline constexpr std::uint16_t kFlashBytes = 1024;
inline constexpr std::uint16_t kRegisterCount = 32;
inline constexpr std::uint16_t kIoStart = 0x20;
inline constexpr std::uint16_t kIoCount = 64;
inline constexpr std::uint16_t kSramStart = 0x60;
inline constexpr std::uint16_t kSramBytes = 64;
inline constexpr std::uint16_t kDataEnd = kSramStart + kSramBytes;  // one past the last

enum class HaltReason {
    Requested,           // Halt()
    Stepped,             // Step() or StepOver() has done its instruction or call
    Breakpoint,          // the core came to a breakpoint's address
    RunToReached,        // the core came to RunTo's address
    InvalidInstruction,  // the word at pc is no instruction the chip has
    Crashed,             // the simulator gave up on the core
};

struct HaltEvent {
    HaltReason reason;
    std::uint16_t pc;  // byte address of the next instruction
};

struct Registers {
    std::array<std::uint8_t, kRegisterCount> r{};
    std::uint8_t sreg = 0;  // bit 7 I, 6 T, 5 H, 4 S, 3 V, 2 N, 1 Z, 0 C
    std::uint16_t sp = 0;
    std::uint16_t pc = 0;  // byte address
};

// The current halt; nullopt while the core runs (or sleeps). A core held in reset or being
// programmed is not halted.
std::optional<HaltEvent> CurrentHalt();
inline bool Halted() {
    return CurrentHalt().has_value();
}

// Halts the core where it stands now, between two instructions.
void Halt();
// Runs on from a halt; the next halt comes from a breakpoint, Halt() or an invalid instruction.
void Continue();
// One instruction, then halted again (an interrupt due after it is entered, as on the chip);
// halts first if the core runs. Asleep, the core sleeps on to its next wake-up or timer event.
void Step();
// As Step(), but an RCALL or ICALL runs until it has returned (or a breakpoint halts it).
void StepOver();
// Runs on until the core comes to address (or a breakpoint halts it first).
void RunTo(std::uint16_t address);

void SetBreakpoint(std::uint16_t address);
void ClearBreakpoint(std::uint16_t address);
bool HasBreakpoint(std::uint16_t address);
std::vector<std::uint16_t> Breakpoints();  // ascending

Registers ReadRegisters();
// Of a halted core; a running one ignores them.
void WriteRegister(int number, std::uint8_t value);
void WriteSreg(std::uint8_t value);
void WriteSp(std::uint16_t value);
void WritePc(std::uint16_t address);

// The data space (below kDataEnd); other addresses read 0 and take nothing (false). An I/O
// register reads as the program would (TCNT0 counted up to now, PINB the pins), except that a read
// of ADCL or ADCH leaves the next one of the program as it was.
std::uint8_t ReadData(std::uint16_t address);
bool WriteData(std::uint16_t address, std::uint8_t value);
// The chip's program memory as written, without the breakpoints; a write changes the program
// the core runs and the board's flash, as a write pass would.
std::uint8_t ReadFlash(std::uint16_t address);
bool WriteFlash(std::uint16_t address, std::uint8_t value);

// The whole data space and the whole flash at once, as ReadData and ReadFlash read them.
std::array<std::uint8_t, kDataEnd> ReadDataSpace();
std::array<std::uint8_t, kFlashBytes> ReadProgram();

// The core's cycles since the board was made, and since the chip's last reset; they stand
// while it is halted.
std::uint64_t Cycle();
std::uint64_t CyclesSinceReset();

// Called for every halt, also those of Halt() and Step(), once the call or the board's advance
// that brought it has ended (never from inside the core's run).
using HaltListener = std::function<void(const HaltEvent&)>;
int AddHaltListener(HaltListener listener);
void RemoveHaltListener(int id);

}  // namespace ChipDebug
