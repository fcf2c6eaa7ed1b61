#pragma once

// Reads a mode string ("COM3:9600,N,8,1") the way the system's MODE command reads it,
// for the back ends that have no such reader of their own.

#include <cstdint>
#include <optional>
#include <string_view>

namespace SerialLine {

// The frame of every byte on the line: a start bit, 8 data bits, no parity, one stop bit.
inline constexpr int kFrameBits = 10;

enum class Parity { None, Odd, Even, Mark, Space };
enum class StopBits { One, OnePointFive, Two };

// Fields that the text does not give, or gives in a form that is no value, stay unset:
// the port keeps what it had for them.
struct ModeSettings {
    std::optional<std::uint32_t> baudRate;
    std::optional<Parity> parity;
    std::optional<int> dataBits;
    std::optional<StopBits> stopBits;
};

ModeSettings ReadModeString(std::string_view mode);

}  // namespace SerialLine
