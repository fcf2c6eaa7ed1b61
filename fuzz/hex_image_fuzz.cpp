// libFuzzer target: any text through the HEX loader's parse, with its promises as traps.
#include <sstream>

#include "hex_image.h"
#include "isp_link.h"

namespace {

// A record's line and its continuation line may follow the lines kept.
constexpr std::size_t kMostListingLines = HexImage::kListingLinesKept + 2;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));

    const HexImage::ParsedHexFile parsed = HexImage::ParseHexStream(input);
    const HexImage::LoadResult& result = parsed.result;

    Require(parsed.highestAddress < kChipFlashBytes);
    if (result.outcome == HexImage::LoadOutcome::Loaded) {
        Require(!result.listing.empty() && result.listing.size() <= kMostListingLines);
        Require(result.message.empty());
    } else {
        Require(result.outcome == HexImage::LoadOutcome::Refused ||
                result.outcome == HexImage::LoadOutcome::NoData ||
                result.outcome == HexImage::LoadOutcome::ReadError);
        Require(result.listing.empty());
        Require(result.line >= 1 && result.message.rfind("Zeile ", 0) == 0);
    }
    return 0;
}
