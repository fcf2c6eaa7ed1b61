#pragma once

#include <cctype>
#include <string>
#include <string_view>

// A table row's description as a test name: "the eleventh 255 stays" gives
// "TheEleventh255Stays".
inline std::string RowName(std::string_view description) {
    std::string name;
    bool wordStart = true;
    for (const char character : description) {
        const auto byte = static_cast<unsigned char>(character);
        if (!std::isalnum(byte)) {
            wordStart = true;
            continue;
        }
        name.push_back(wordStart ? static_cast<char>(std::toupper(byte)) : character);
        wordStart = false;
    }
    return name;
}
