#pragma once

// What a program's --help says, kept as data so that its manual page says the same: the
// help text and the page's sections are both drawn from one Page.

#include <string>
#include <vector>

namespace Usage {

struct Entry {
    std::string term;  // "-p, --port=PORT", "write DATEI.hex", "0"
    std::string text;  // German; a '\n' starts a line of its own in the help
};

struct Section {
    std::string title;  // "Optionen"
    std::vector<Entry> entries;
};

struct Page {
    std::string synopsis;  // "tworra-mellik-cli [OPTION]... BEFEHL [DATEI]"
    std::string summary;   // one sentence
    std::vector<Section> sections;
};

// "Aufruf: " and the synopsis, the summary, then each section as two columns.
std::string HelpText(const Page& page);

// The sections as the roff of a manual page: ".SH" with the title in capitals, ".TP" per entry.
std::string ManSections(const Page& page);

// Text made safe for roff: backslashes and hyphens escaped, a leading '.' or '\'' guarded,
// every character past ASCII written as its \[uXXXX] escape.
std::string Roff(const std::string& text);

// Roff as it is, with only the characters past ASCII escaped, so that the page reads alike
// in every locale.
std::string AsciiRoff(const std::string& roff);

}  // namespace Usage
