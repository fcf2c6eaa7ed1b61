/*
 * Parses a VCD file word by word, as whitespace separates its tokens. The $var lines map
 * one-character codes to signal names, and each timestamp sets the time that the value changes
 * after it carry. Values inside $dumpvars become initial levels, later ones become changes. A path
 * that cannot be opened gives an empty result with unitsPerSecond 0.
 */
#pragma once

// Reads back the VCD files the program writes (1-bit wires, one scope), so that the decoders
// can be run on the very file that sigrok-cli reads.

#include <cstdint>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "signal_trace.h"

struct VcdFile {
    std::int64_t unitsPerSecond = 0;
    std::vector<std::string> names;  // in the order of their $var lines
    std::map<std::string, bool> initial;
    std::vector<Signals::Change> changes;
    std::int64_t end = 0;
};

inline bool SignalNamed(const std::string& name, Signals::Signal& signal) {
    for (int index = 0; index < Signals::kSignalCount; ++index) {
        if (Signals::Name(static_cast<Signals::Signal>(index)) == name) {
            signal = static_cast<Signals::Signal>(index);
            return true;
        }
    }
    return false;
}

inline VcdFile ReadVcd(const std::string& path) {
    VcdFile file;
    std::ifstream in(path);
    std::map<char, std::string> names;
    std::string word;
    std::int64_t now = 0;
    bool inDump = false;
    while (in >> word) {
        if (word == "$timescale") {
            std::string amount, unit;
            in >> amount;
            // Amount and unit may be one word or two: "10us" is split at its first non-digit, "10
            // us" reads on. Both give 1'000'000 / 10 = 100'000 units a second.
            if (amount.find_first_not_of("0123456789") != std::string::npos) {
                unit = amount.substr(amount.find_first_not_of("0123456789"));
                amount = amount.substr(0, amount.size() - unit.size());
            } else {
                in >> unit;
            }
            file.unitsPerSecond = (unit == "ns"   ? 1'000'000'000
                                   : unit == "us" ? 1'000'000
                                                  : 1000) /
                                  std::stoll(amount);
        } else if (word == "$var") {
            std::string type, width, code, name;
            in >> type >> width >> code >> name;
            names[code[0]] = name;
            file.names.push_back(name);
        } else if (word == "$dumpvars") {
            // Without the continue, the skip at the end of the loop would swallow the initial
            // values up to $end.
            inDump = true;
            continue;
        } else if (word == "$end") {
            inDump = false;
            continue;
        } else if (word[0] == '#') {
            now = std::stoll(word.substr(1));
            // The last timestamp is the end even when no change follows it.
            file.end = now;
            continue;
        } else if ((word[0] == '0' || word[0] == '1') && word.size() == 2) {
            const std::string& name = names[word[1]];
            if (inDump) {
                file.initial[name] = word[0] == '1';
            } else {
                // A change is kept only when Signals knows the wire's name; the initial levels are
                // kept for other wires too.
                Signals::Signal signal{};
                if (SignalNamed(name, signal))
                    file.changes.push_back({now, signal, word[0] == '1'});
            }
            continue;
        }
        if (word[0] == '$' && word != "$end") {
            // Skip the rest of a declaration.
            while (in >> word && word != "$end") {
            }
        }
    }
    return file;
}
