// libFuzzer target: any text through the HEX loader's parse, with its promises as traps.
#include <sstream>

#include "hex_image.h"

namespace {

constexpr std::size_t kMostListingLines = 262;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));

    const ParsedHexFile parsed = ParseHexStream(input);
    const LoadResult& result = parsed.result;

    Require(parsed.highestAddress < kFlashImageSize);
    if (result.outcome == LoadOutcome::Loaded) {
        Require(!result.listing.empty() && result.listing.size() <= kMostListingLines);
        Require(result.message.empty());
    } else {
        Require(result.outcome == LoadOutcome::Refused || result.outcome == LoadOutcome::NoData ||
                result.outcome == LoadOutcome::ReadError);
        Require(result.listing.empty());
        Require(result.line >= 1 && result.message.rfind("Zeile ", 0) == 0);
    }
    return 0;
}
