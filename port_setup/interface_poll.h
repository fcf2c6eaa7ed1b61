#pragma once

// The start-up poll of the board's interface firmware: the levels of three port B pins
// and two analog readings, asked for once a tick on the port SerialLine holds.

#include <cstdint>
#include <string>
#include <string_view>

namespace InterfacePoll {

// Firmware commands; the analog readings answer two bytes, high byte first.
constexpr std::int32_t kPinLevelsCommand = 0x20;
constexpr std::int32_t kAdc2Command = 0x38;
constexpr std::int32_t kAdc3Command = 0x39;
// Pause before each analog command.
constexpr double kCommandPauseMillis = 2.0;

struct PinLevels {
    bool pinb0 = false;
    bool pinb3 = false;
    bool pinb4 = false;
};

// The answer to kPinLevelsCommand; -1 (no byte came) counts as 0.
PinLevels PinLevelsFromAnswer(int answer);

// " 2.49 V" for the reading 511 (1023 stands for 5 V): the voltage cut to hundredths,
// at most two decimals, no trailing zeros, no separator for a whole number.
std::string VoltageText(int reading, std::string_view decimalSeparator);

struct TickResult {
    PinLevels pins;
    std::string adc2Text;
    std::string adc3Text;
};

// One tick: the three commands in order, each answer read as it comes. Nothing is
// purged or counted, so a late answer is taken by a later read.
TickResult RunTick(std::string_view decimalSeparator);

}  // namespace InterfacePoll
