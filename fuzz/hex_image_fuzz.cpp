// libFuzzer target: any text through the HEX loader, with the loader's promises as traps.
#include <sstream>

#include "hex_image.h"

namespace {

constexpr std::size_t kMostListingLines = 262;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const auto imageBefore = FlashImage;
    const std::uint16_t highestBefore = HighestAddress;
    std::istringstream input(std::string(reinterpret_cast<const char*>(data), size));

    const LoadResult result = LoadHexStream(input);

    Require(HighestAddress < kFlashImageSize);
    if (result.outcome == LoadOutcome::Loaded) {
        Require(!result.listing.empty() && result.listing.size() <= kMostListingLines);
        Require(result.message.empty());
    } else {
        Require(FlashImage == imageBefore && HighestAddress == highestBefore);
        Require(result.listing.empty());
        Require(result.line >= 1 && result.message.rfind("Zeile ", 0) == 0);
    }
    return 0;
}
