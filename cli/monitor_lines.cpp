/*
 * Turns each incoming byte into the text to print for it, keeping between calls just enough state
 * to know whether a line is open. Take opens a line lazily through Open, so a time stamp is that
 * of the line's first byte; Idle and Finish close what Take left open.
 */
#include "monitor_lines.h"

#include <cstdio>

#include "pass_progress.h"

namespace {

constexpr int kHexBytesPerLine = 16;

std::string HexPair(std::uint8_t byte) {
    char pair[3];
    std::snprintf(pair, sizeof pair, "%02X", byte);
    return pair;
}

}  // namespace

std::string MonitorLines::Open(double millis) {
    if (lineOpen_) return {};
    lineOpen_ = true;
    lineBytes_ = 0;
    return time_ ? TimeStamp(millis) : std::string();
}

std::string MonitorLines::Take(std::uint8_t byte, double millis) {
    lastMillis_ = millis;
    if (hex_) {
        const bool first = !lineOpen_;
        std::string shown = Open(millis) + (first ? "" : " ") + HexPair(byte);
        if (++lineBytes_ == kHexBytesPerLine) {
            shown += '\n';
            lineOpen_ = false;
        }
        return shown;
    }
    // The CR has ended the line already, so its LF shows nothing: CR CR LF gives two line ends,
    // not three.
    const bool lfAfterCr = afterCr_ && byte == '\n';
    afterCr_ = byte == '\r';
    if (lfAfterCr) return {};
    std::string shown = Open(millis);
    if (byte == '\r' || byte == '\n') {
        lineOpen_ = false;
        return shown + '\n';
    }
    if (byte == '\t' || (byte >= 0x20 && byte <= 0x7E)) return shown + static_cast<char>(byte);
    return shown + "<" + HexPair(byte) + ">";
}

std::string MonitorLines::Idle(double millis) {
    if (!hex_ || !lineOpen_ || millis - lastMillis_ < kHexPauseMillis) return {};
    lineOpen_ = false;
    return "\n";
}

std::string MonitorLines::Finish() {
    if (!lineOpen_) return {};
    lineOpen_ = false;
    return "\n";
}
