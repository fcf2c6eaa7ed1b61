#include "hex_image.h"

#include <filesystem>
#include <fstream>
#include <istream>
#include <utility>

std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint16_t HighestAddress = 0;
HexFile LastHexFile;

namespace {

constexpr int kHighestFlashAddress = static_cast<int>(kFlashImageSize) - 1;
constexpr std::uint8_t kErasedByte = 0xFF;
const std::string kHexFilePattern = "*.hex";

// Zero-based indices of the record's fields in its line.
constexpr std::size_t kCountIndex = 1;
constexpr std::size_t kAddressHighIndex = 3;
constexpr std::size_t kAddressLowIndex = 5;
constexpr std::size_t kFirstDataIndex = 9;
// Mark, byte count and load address: what even the ending record needs.
constexpr std::size_t kHeaderLength = 7;
constexpr std::size_t kLongestRecordUsed = kFirstDataIndex + 2 * 255;

constexpr std::size_t kListingLinesKept = 260;
constexpr int kBytesOnRecordLine = 16;
const std::string kContinuationLine = "     ";

std::optional<int> HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return std::nullopt;
}

// Reads one line ended by LF, CR LF or CR alone; false when the input has no more line.
// Characters beyond the longest record are dropped, so a huge line costs no memory.
bool ReadLine(std::istream& input, std::string& line) {
    line.clear();
    bool anyCharacter = false;
    char character = 0;
    while (input.get(character)) {
        anyCharacter = true;
        if (character == '\n') return true;
        if (character == '\r') {
            if (input.peek() == '\n') input.get(character);
            return true;
        }
        if (line.size() < kLongestRecordUsed) line.push_back(character);
    }
    return anyCharacter;
}

struct ParsedFile {
    LoadResult result;
    std::array<std::uint8_t, kFlashImageSize> image;
    std::uint16_t highestAddress = 0;
    int linesRead = 0;
};

class HexParser {
  public:
    explicit HexParser(std::istream& input) : input_(input) { parsed_.image.fill(kErasedByte); }

    ParsedFile Parse() {
        while (ReadRecord()) {
        }
        return std::move(parsed_);
    }

  private:
    // False once the load has ended, by the ending record or by a failure.
    bool ReadRecord() {
        ++parsed_.linesRead;
        const bool haveLine = ReadLine(input_, line_);
        if (input_.bad())
            return Fail(LoadOutcome::ReadError, "Die Datei konnte nicht gelesen werden.");
        if (!haveLine)
            return Refuse("Die Datei endet, bevor ein Datensatz mit Bytezahl 00 sie abschließt.");
        if (line_.empty()) return Refuse("Die Zeile ist leer.");
        if (line_.size() < kHeaderLength) {
            return Refuse("Die Zeile ist zu kurz für Bytezahl und Ladeadresse.");
        }
        std::uint8_t count = 0, addressHigh = 0, addressLow = 0;
        if (!ReadPair(kCountIndex, count) || !ReadPair(kAddressHighIndex, addressHigh) ||
            !ReadPair(kAddressLowIndex, addressLow)) {
            return false;
        }
        const std::size_t needed = count == 0 ? kHeaderLength : kFirstDataIndex + 2u * count;
        if (line_.size() < needed) {
            return Refuse("Die Zeile hat " + std::to_string(line_.size()) + " Zeichen, für " +
                          std::to_string(count) + (count == 1 ? " Datenbyte" : " Datenbytes") +
                          " braucht sie " + std::to_string(needed) + ".");
        }

        std::vector<std::string>& listing = parsed_.result.listing;
        if (listing.size() > kListingLinesKept) listing.clear();
        listing.push_back(ByteToHexPair(addressHigh) + ByteToHexPair(addressLow) + " ");

        int address = 256 * addressHigh + addressLow;
        for (int byteNumber = 1; byteNumber <= count; ++byteNumber, ++address) {
            std::uint8_t data = 0;
            if (!ReadPair(kFirstDataIndex + 2 * static_cast<std::size_t>(byteNumber - 1), data)) {
                return false;
            }
            if (address > kHighestFlashAddress) {
                return Refuse("Datenbyte " + std::to_string(byteNumber) + " liegt an Adresse " +
                              std::to_string(address) + "; der Flash-Speicher reicht nur bis " +
                              std::to_string(kHighestFlashAddress) + ".");
            }
            parsed_.image[static_cast<std::size_t>(address)] = data;
            if (address > parsed_.highestAddress) {
                parsed_.highestAddress = static_cast<std::uint16_t>(address);
            }
            if (byteNumber == kBytesOnRecordLine + 1) listing.push_back(kContinuationLine);
            listing.back() += ' ';
            listing.back() += ByteToHexPair(data);
        }
        if (count == 0) {
            parsed_.result.outcome = LoadOutcome::Loaded;
            return false;
        }
        return true;
    }

    // The pair at the zero-based index, which the line is known to hold; the view traps a
    // read past the line in checked builds.
    bool ReadPair(std::size_t index, std::uint8_t& value) {
        const std::string_view line = line_;
        for (std::size_t digit = index; digit < index + 2; ++digit) {
            if (!HexDigitValue(line[digit])) {
                return Refuse("Das Zeichen an Stelle " + std::to_string(digit + 1) +
                              " ist keine Hexziffer.");
            }
        }
        value = HexPairToByte(line.substr(index, 2));
        return true;
    }

    bool Refuse(const std::string& reason) { return Fail(LoadOutcome::Refused, reason); }

    bool Fail(LoadOutcome outcome, const std::string& reason) {
        LoadResult& result = parsed_.result;
        result.outcome = outcome;
        result.line = parsed_.linesRead;
        result.message = "Zeile " + std::to_string(parsed_.linesRead) + ": " + reason;
        return false;
    }

    std::istream& input_;
    std::string line_;
    ParsedFile parsed_;
};

// Only a load that read its whole file replaces the image.
LoadResult Commit(ParsedFile&& parsed) {
    if (parsed.result.outcome == LoadOutcome::Loaded) {
        FlashImage = parsed.image;
        HighestAddress = parsed.highestAddress;
    } else {
        parsed.result.listing.clear();
    }
    return std::move(parsed.result);
}

}  // namespace

std::uint8_t HexPairToByte(std::string_view text) {
    const int high = HexDigitValue(text[0]).value_or(0);
    const int low = HexDigitValue(text[1]).value_or(0);
    return static_cast<std::uint8_t>(16 * high + low);
}

std::string ByteToHexPair(std::uint8_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    return {kDigits[value / 16], kDigits[value % 16]};
}

LoadResult LoadHexStream(std::istream& input) {
    return Commit(HexParser(input).Parse());
}

LoadResult LoadHexImage() {
    if (!LastHexFile.name) {
        LoadResult nothingChosen;
        nothingChosen.outcome = LoadOutcome::NoFileChosen;
        return nothingChosen;
    }
    const std::u8string utf8Name(LastHexFile.name->begin(), LastHexFile.name->end());
    const std::filesystem::path path(utf8Name);
    // Windows allows no file such a name, so a cancelled dialog's "*.hex" opens nothing on any
    // system, even where a file may bear it.
    if (path.filename().u8string().find_first_of(u8"*?") != std::u8string::npos) return {};
    std::ifstream file(path, std::ios::binary);
    if (!file.is_open()) return {};
    ParsedFile parsed = HexParser(file).Parse();
    if (file.rdbuf()->close() == nullptr && parsed.result.outcome == LoadOutcome::Loaded) {
        parsed.result.outcome = LoadOutcome::ReadError;
        parsed.result.line = parsed.linesRead;
        parsed.result.message = "Die Datei konnte nach Zeile " + std::to_string(parsed.linesRead) +
                                " nicht geschlossen werden.";
    }
    return Commit(std::move(parsed));
}

LoadResult ChooseHexFile(const std::function<std::string(const std::string& preset)>& askFileName) {
    std::string name = askFileName(kHexFilePattern);
    if (name.empty()) return {};
    LastHexFile.name = std::move(name);
    return LoadHexImage();
}
