#pragma once

// The ATtiny13's flash: its size and its pages, for the write pass, the chip's models and the
// build's images of the chip (the build reads kChipFlashBytes from here).

inline constexpr int kChipFlashBytes = 1024;
inline constexpr int kChipFlashWords = kChipFlashBytes / 2;
inline constexpr int kPageWords = 16;
inline constexpr int kPageBytes = 2 * kPageWords;
