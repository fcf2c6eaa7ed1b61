/*
 * Lays a Page out as plain text in HelpText and as roff in ManSections, both working on UTF-8
 * strings and keeping no state between calls. HelpText aligns its columns by characters, while
 * ManSections passes titles, terms and texts through Roff and adds the macros itself, since Roff
 * would escape those too. AsciiRoff takes finished roff, whose backslashes a second run of Roff
 * would double up as text.
 */
#include "usage.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <sstream>

namespace Usage {
namespace {

constexpr std::size_t kTermColumn = 2;
constexpr std::size_t kMinimumTextColumn = 21;

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream stream(text);
    for (std::string line; std::getline(stream, line);) lines.push_back(line);
    return lines;
}

// The number of characters, not bytes, so that umlauts line the columns up.
std::size_t Width(const std::string& text) {
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (c & 0xC0) != 0x80; }));
}

std::string Capitals(const std::string& title) {
    std::string upper;
    for (std::size_t i = 0; i < title.size(); ++i) {
        const auto byte = static_cast<unsigned char>(title[i]);
        // The umlauts of German titles: ä ö ü are C3 A4, B6, BC; their capitals 20 lower.
        if (byte == 0xC3 && i + 1 < title.size()) {
            const auto next = static_cast<unsigned char>(title[i + 1]);
            upper += title[i];
            // ß (C3 9F) lies below the range and stays as it is.
            upper += static_cast<char>(next >= 0xA0 && next <= 0xBE ? next - 0x20 : next);
            ++i;
        } else {
            upper += static_cast<char>(byte < 0x80 ? std::toupper(byte) : byte);
        }
    }
    return upper;
}

// One code point from UTF-8; advances i past it.
std::uint32_t CodePoint(const std::string& text, std::size_t& i) {
    const auto lead = static_cast<unsigned char>(text[i++]);
    int following = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // The shift leaves the lead byte's payload bits: C3 A4 has one following byte, so C3 & 1F = 3,
    // and (3 << 6) | 24 gives E4. A sequence cut off by the end of the text yields the bits read
    // so far.
    std::uint32_t point = following == 0 ? lead : lead & (0x3F >> following);
    for (; following > 0 && i < text.size(); --following) {
        point = (point << 6) | (static_cast<unsigned char>(text[i++]) & 0x3F);
    }
    return point;
}

std::string Escape(std::uint32_t codePoint) {
    char escape[16];
    // Four digits are the minimum, so ä becomes \[u00E4] and a point past FFFF takes five or more;
    // the buffer has room for eight.
    std::snprintf(escape, sizeof escape, "\\[u%04X]", static_cast<unsigned>(codePoint));
    return escape;
}

}  // namespace

std::string HelpText(const Page& page) {
    std::string text = "Aufruf: " + page.synopsis + "\n" + page.summary + "\n";
    for (const Section& section : page.sections) {
        std::size_t column = kMinimumTextColumn;
        for (const Entry& entry : section.entries) {
            // Each section gets its own column: a term of 15 characters needs 2 + 15 + 2 = 19 and
            // stays at 21, one of 20 moves the texts to 24.
            column = std::max(column, kTermColumn + Width(entry.term) + 2);
        }
        text += "\n" + section.title + ":\n";
        for (const Entry& entry : section.entries) {
            std::string line = std::string(kTermColumn, ' ') + entry.term;
            bool first = true;
            for (const std::string& part : Lines(entry.text)) {
                if (!first) line = "";
                // The column exceeds every term's width, so the subtraction cannot wrap; later
                // lines start empty and are padded in full.
                line.append(column - Width(line), ' ');
                text += line + part + "\n";
                first = false;
            }
        }
    }
    return text;
}

std::string ManSections(const Page& page) {
    std::string roff;
    for (const Section& section : page.sections) {
        roff += ".SH " + Roff(Capitals(section.title)) + "\n";
        for (const Entry& entry : section.entries) {
            roff += ".TP\n.B " + Roff(entry.term) + "\n";
            std::string text = entry.text;
            std::replace(text.begin(), text.end(), '\n', ' ');
            roff += Roff(text) + "\n";
        }
    }
    return roff;
}

std::string Roff(const std::string& text) {
    std::string roff;
    bool lineStart = true;
    for (std::size_t i = 0; i < text.size();) {
        const char c = text[i];
        // The zero-width \& keeps roff from reading the line as a request.
        if (lineStart && (c == '.' || c == '\'')) roff += "\\&";
        lineStart = c == '\n';
        if (static_cast<unsigned char>(c) >= 0x80) {
            // CodePoint has already moved i on, so the increment below is skipped.
            roff += Escape(CodePoint(text, i));
            continue;
        }
        if (c == '\\') {
            roff += "\\e";
        } else if (c == '-') {
            roff += "\\-";
        } else {
            roff += c;
        }
        ++i;
    }
    return roff;
}

std::string AsciiRoff(const std::string& roff) {
    std::string ascii;
    for (std::size_t i = 0; i < roff.size();) {
        if (static_cast<unsigned char>(roff[i]) >= 0x80) {
            ascii += Escape(CodePoint(roff, i));
        } else {
            ascii += roff[i++];
        }
    }
    return ascii;
}

}  // namespace Usage
