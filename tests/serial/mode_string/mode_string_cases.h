#pragma once

// How mode strings are read, shared by the reader of the POSIX back end and the check of
// the system's own reader under Windows, so that both back ends read alike.

#include <cstdint>
#include <optional>
#include <vector>

#include "mode_string.h"

namespace ModeStringCases {

struct Case {
    const char* mode;
    std::optional<std::uint32_t> baudRate;
    std::optional<SerialLine::Parity> parity;
    std::optional<int> dataBits;
    std::optional<SerialLine::StopBits> stopBits;
};

using SerialLine::Parity;
using SerialLine::StopBits;
constexpr auto kNone = Parity::None;
constexpr auto kOne = StopBits::One;

inline const std::vector<Case> kCases{
    {"COM3:9600,N,8,1", 9600, kNone, 8, kOne},
    {"COM1:115200,N,8,1", 115200, kNone, 8, kOne},
    {"COM3:4,N,8,1", 4, kNone, 8, kOne},
    {"COM3:31250,N,8,1", 31250, kNone, 8, kOne},
    // The MODE command's short forms of the standard rates.
    {"COM3:11,N,8,1", 110, kNone, 8, kOne},
    {"COM3:15,N,8,1", 150, kNone, 8, kOne},
    {"COM3:30,N,8,1", 300, kNone, 8, kOne},
    {"COM3:60,N,8,1", 600, kNone, 8, kOne},
    {"COM3:12,N,8,1", 1200, kNone, 8, kOne},
    {"COM3:24,N,8,1", 2400, kNone, 8, kOne},
    {"COM3:48,N,8,1", 4800, kNone, 8, kOne},
    {"COM3:96,N,8,1", 9600, kNone, 8, kOne},
    {"COM3:19,N,8,1", 19200, kNone, 8, kOne},
    {"COM2:19200,E,7,2", 19200, Parity::Even, 7, StopBits::Two},
    {"COM2:2400,O,5,1.5", 2400, Parity::Odd, 5, StopBits::OnePointFive},
    {"COM2:600,M,6,1", 600, Parity::Mark, 6, kOne},
    {"COM2:1200,S,8,2", 1200, Parity::Space, 8, StopBits::Two},
};

// Texts that give no rate: the port keeps the one it had.
inline const std::vector<Case> kWithoutRate{
    {"COM3:abc,N,8,1", std::nullopt, kNone, 8, kOne},
    {"COM3:-9600,N,8,1", std::nullopt, kNone, 8, kOne},
    {"COM3:,N,8,1", std::nullopt, kNone, 8, kOne},
};

// Texts that set nothing at all.
inline const std::vector<Case> kNothing{
    {"CO", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
    {"COM3", std::nullopt, std::nullopt, std::nullopt, std::nullopt},
};

}  // namespace ModeStringCases
