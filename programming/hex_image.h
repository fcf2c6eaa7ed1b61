#pragma once

// The image of the chip's flash and the loader that fills it from an Intel HEX file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kFlashImageSize = 5001;

// Indexed by flash byte address; all 0x00 until the first load.
extern std::array<std::uint8_t, kFlashImageSize> FlashImage;
// Highest address the last successful load wrote.
extern std::uint16_t HighestAddress;

// The file of the HEX loads: bound to no name at start, bound by ChooseHexFile.
// The name is UTF-8.
struct HexFile {
    std::optional<std::string> name;
};
extern HexFile LastHexFile;

// The first two characters as hex digits, upper or lower case. The text holds at least two
// characters; a character that is no hex digit counts as 0 (the loader refuses such files
// before it converts them).
std::uint8_t HexPairToByte(std::string_view text);
// Two upper-case hex digits.
std::string ByteToHexPair(std::uint8_t value);

enum class LoadOutcome {
    Loaded,        // FlashImage, HighestAddress and listing hold the new file
    Cancelled,     // the open dialog was cancelled
    NoFileChosen,  // no name bound yet
    NotOpened,     // a name with a wildcard, or the file could not be opened
    Refused,       // the file is no HEX file the loader accepts
    ReadError,     // the file failed while it was read
};

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::NotOpened;
    int line = 0;                      // 1-based line of a refusal or read error
    std::string message;               // German, for the user; empty when loaded or not opened
    std::vector<std::string> listing;  // the listing lines of a successful load
};

// Loads LastHexFile. Only a complete load changes FlashImage and HighestAddress; any other
// outcome leaves them, and the listing shown, as they were.
LoadResult LoadHexImage();

// The same load from text already open; LoadHexImage reads its file through it.
LoadResult LoadHexStream(std::istream& input);

// askFileName shows the open dialog preset with the given name and returns the name it holds
// when closed. A non-empty name is bound to LastHexFile and loaded.
LoadResult ChooseHexFile(const std::function<std::string(const std::string& preset)>& askFileName);
