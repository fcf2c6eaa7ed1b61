#pragma once

// The programming link: two output lines of the serial port as the chip's serial
// programming interface (DTR = MOSI, TXD break = SCK), and the instructions sent over it.
// Write-only: nothing the chip answers is read.

#include <array>
#include <cstdint>

#include "board_reset.h"
#include "chip_flash.h"

// One clock phase; four make a bit.
inline constexpr double kPhaseMillis = 0.15;
inline constexpr int kPhasesPerBit = 4;
inline constexpr int kBitsPerByte = 8;

using IspInstruction = std::array<std::uint8_t, 4>;

IspInstruction ProgrammingEnable();
IspInstruction ChipErase();
// wordIndex is the word's place within the page, 0 to kPageWords - 1.
IspInstruction LoadProgramMemoryPageLow(std::uint8_t wordIndex, std::uint8_t lowByte);
IspInstruction LoadProgramMemoryPageHigh(std::uint8_t wordIndex, std::uint8_t highByte);
// The page's word address is kPageWords * page.
IspInstruction WriteProgramMemoryPage(int page);

// Shifts value out, bit 7 first, four phases of kPhaseMillis a bit. Starts and ends with
// DTR cleared and TXD out of break. Returns the longest time its 1 bits can have held DTR
// on, from the start of the DTR-on call to the end of the DTR-off call; 0 for a byte without
// a 1 bit.
double IspShiftByte(std::uint8_t value);
