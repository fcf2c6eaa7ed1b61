#include "hex_image.h"

std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint16_t HighestAddress = 0;
HexFile LastHexFile;

std::uint8_t HexPairToByte(std::string_view) { return 0; }
std::string ByteToHexPair(std::uint8_t) { return "00"; }
LoadResult LoadHexImage() { return {}; }
LoadResult ChooseHexFile(const std::function<std::string(const std::string&)>&) { return {}; }
