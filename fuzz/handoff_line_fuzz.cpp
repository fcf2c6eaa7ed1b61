// libFuzzer target: any bytes from either side of a pass handed to the window, through the
// line reader and both parsers, with the protocol's promises as traps.
#include <cstdint>
#include <string>
#include <string_view>

#include "handoff_protocol.h"

namespace {

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

// A message read writes one line that reads back as the same line.
template <class Parse>
void Stable(const std::string& written, Parse parse) {
    Require(!written.empty() && written.back() == '\n' && written.find('\n') == written.size() - 1);
    std::string error;
    const auto again = parse(std::string_view(written).substr(0, written.size() - 1), error);
    Require(again.has_value());
    Require(Handoff::Line(*again) == written);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Handoff::LineReader reader;
    // In two pieces, so that a line cut between two reads is taken as well.
    reader.Feed(bytes.substr(0, size / 3));
    reader.Feed(bytes.substr(size / 3));
    while (const std::optional<std::string> line = reader.Next()) {
        Require(line->size() <= Handoff::kMaxLineBytes && line->find('\n') == std::string::npos);
        std::string error;
        if (const auto toWindow = Handoff::ParseToWindow(*line, error)) {
            Stable(Handoff::Line(*toWindow), Handoff::ParseToWindow);
        } else {
            Require(!error.empty());
        }
        if (const auto toCommandLine = Handoff::ParseToCommandLine(*line, error)) {
            Stable(Handoff::Line(*toCommandLine), Handoff::ParseToCommandLine);
        } else {
            Require(!error.empty());
        }
    }
    return 0;
}
