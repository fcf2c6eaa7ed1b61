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

namespace HexImage {

// The image's addresses are 0 to kFlashImageSize - 1 (the build reads the size from here).
inline constexpr std::size_t kFlashImageSize = 5001;
// What erased flash reads: the value of every byte that a load's file does not name.
inline constexpr std::uint8_t kErasedByte = 0xFF;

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
    Cancelled,     // the open dialog was cancelled: nothing bound, nothing loaded
    NoFileChosen,  // no name bound yet
    Missing,       // no file of that name (a name with a wildcard names none)
    NoPermission,  // the file, or a folder on its path, may not be read
    Folder,        // the name is a folder's
    Pipe,          // the name is a pipe's (FIFO), never opened
    Device,        // the name is a device's, never opened
    SpecialFile,   // the name is neither a regular file's nor one of the above
    Refused,       // the file is no HEX file the loader accepts
    NoData,        // the file ends before a single data byte: there is nothing to write
    ReadError,     // the file could not be opened for another reason, or failed while read
};

// A record whose line starts on a listing longer than this empties the listing first.
inline constexpr std::size_t kListingLinesKept = 260;

struct LoadResult {
    LoadOutcome outcome = LoadOutcome::NoFileChosen;
    int line = 0;                      // 1-based line of a refusal or read error
    std::string message;               // German, for the user; empty when loaded, cancelled or no
                                       // file was chosen
    std::vector<std::string> listing;  // the listing lines of a successful load
};

// A file read to its end but not yet committed to FlashImage and HighestAddress.
struct ParsedHexFile {
    LoadResult result;  // outcome Loaded, Refused, NoData or ReadError
    std::array<std::uint8_t, kFlashImageSize> image;
    std::uint16_t highestAddress = 0;
};

// Reads HEX text without any effect on the loader's state.
ParsedHexFile ParseHexStream(std::istream& input);
// The same read, committed as a load of a file is: only a complete file replaces the image.
LoadResult LoadHexStream(std::istream& input);

// Loads LastHexFile as LoadHexFile does; NoFileChosen while no name is bound.
LoadResult LoadHexImage();

// Loads the file of that name (UTF-8), leaving LastHexFile as it is. Only a complete load
// changes FlashImage and HighestAddress; any other outcome leaves them, and the listing shown,
// as they were. Only a regular file is opened.
LoadResult LoadHexFile(const std::string& name);

// askFileName shows the open dialog preset with the given name and returns the name chosen,
// or an empty name when the dialog was cancelled. A chosen name is bound to LastHexFile and
// loaded; a cancel changes nothing.
LoadResult ChooseHexFile(const std::function<std::string(const std::string& preset)>& askFileName);

// The loader's state as at process start: the image all 0x00, HighestAddress 0, LastHexFile
// bound to no name.
void Reset();

}  // namespace HexImage
