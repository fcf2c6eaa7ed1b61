/*
 * Reads the serial settings from a mode string such as "COM1:96,n,8,1": the text after the last
 * colon is cut at its commas, and each field goes to its own reader. Each reader answers on its
 * own, so one unreadable field leaves the other three intact. The example gives 9600 baud, no
 * parity, 8 data bits and one stop bit.
 */
#include "mode_string.h"

#include <array>
#include <charconv>
#include <string_view>
#include <utility>

namespace SerialLine {
namespace {

// Strips spaces only; a tab stays and makes the field unreadable.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ') text.remove_suffix(1);
    return text;
}

std::optional<std::uint32_t> ReadRate(std::string_view field) {
    std::uint32_t number = 0;
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), number);
    // The whole field must be digits: "9600x", "-1", an empty field and a number beyond 32 bits
    // all yield no rate.
    if (error != std::errc{} || end != field.data() + field.size() || number == 0) {
        return std::nullopt;
    }
    // The MODE command's short forms: the leading digits of the standard rates.
    constexpr std::array<std::pair<std::uint32_t, std::uint32_t>, 9> kShortRates{{
        {11, 110},
        {15, 150},
        {30, 300},
        {60, 600},
        {12, 1200},
        {24, 2400},
        {48, 4800},
        {96, 9600},
        {19, 19200},
    }};
    // Only an exact match is expanded: 96 becomes 9600, while 9600 or 14400 passes through
    // unchanged.
    for (const auto& [shortForm, rate] : kShortRates) {
        if (number == shortForm) return rate;
    }
    return number;
}

std::optional<Parity> ReadParity(std::string_view field) {
    if (field.size() != 1) return std::nullopt;
    switch (field.front()) {
        case 'N':
        case 'n':
            return Parity::None;
        case 'O':
        case 'o':
            return Parity::Odd;
        case 'E':
        case 'e':
            return Parity::Even;
        case 'M':
        case 'm':
            return Parity::Mark;
        case 'S':
        case 's':
            return Parity::Space;
        default:
            return std::nullopt;
    }
}

std::optional<int> ReadDataBits(std::string_view field) {
    // The size test comes first, as front() needs a non-empty field.
    if (field.size() == 1 && field.front() >= '5' && field.front() <= '8') {
        return field.front() - '0';
    }
    return std::nullopt;
}

std::optional<StopBits> ReadStopBits(std::string_view field) {
    if (field == "1") return StopBits::One;
    if (field == "1.5") return StopBits::OnePointFive;
    if (field == "2") return StopBits::Two;
    return std::nullopt;
}

}  // namespace

ModeSettings ReadModeString(std::string_view mode) {
    ModeSettings settings;
    const auto colon = mode.rfind(':');
    if (colon == std::string_view::npos) return settings;
    std::string_view rest = mode.substr(colon + 1);
    // Fields the string leaves out stay empty, and every reader answers an empty field with
    // nullopt.
    std::array<std::string_view, 4> fields{};
    for (auto& field : fields) {
        const auto comma = rest.find(',');
        field = Trim(rest.substr(0, comma));
        // Must come before the cut below: npos + 1 wraps to 0, so the last field would be read
        // again. Anything after a fourth comma is ignored.
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    settings.baudRate = ReadRate(fields[0]);
    settings.parity = ReadParity(fields[1]);
    settings.dataBits = ReadDataBits(fields[2]);
    settings.stopBits = ReadStopBits(fields[3]);
    return settings;
}

}  // namespace SerialLine
