#include "hex_image.h"

#include <algorithm>
#include <filesystem>
#include <istream>
#include <utility>

#include "hex_file.h"
#include "isp_link.h"

namespace HexImage {

std::array<std::uint8_t, kFlashImageSize> FlashImage{};
std::uint16_t HighestAddress = 0;
HexFile LastHexFile;

namespace {

constexpr int kHighestChipAddress = kChipFlashBytes - 1;
const std::string kHexFilePattern = "*.hex";

// Zero-based indices of the record's fields in its line.
constexpr std::size_t kCountIndex = 1;
constexpr std::size_t kAddressHighIndex = 3;
constexpr std::size_t kAddressLowIndex = 5;
constexpr std::size_t kTypeIndex = 7;
constexpr std::size_t kFirstDataIndex = 9;
// Mark, byte count and load address: what a line needs before its byte count is known.
constexpr std::size_t kHeaderLength = 7;
constexpr std::size_t kLongestRecordUsed = kFirstDataIndex + 2 * 255 + 2;

enum RecordType : std::uint8_t {
    kData = 0x00,
    kEndOfFile = 0x01,
    kExtendedSegmentAddress = 0x02,
    kStartSegmentAddress = 0x03,
    kExtendedLinearAddress = 0x04,
    kStartLinearAddress = 0x05,
};

constexpr int kBytesOnRecordLine = 16;
const std::string kContinuationLine = "     ";

std::optional<int> HexDigitValue(char digit) {
    if (digit >= '0' && digit <= '9') return digit - '0';
    if (digit >= 'A' && digit <= 'F') return digit - 'A' + 10;
    if (digit >= 'a' && digit <= 'f') return digit - 'a' + 10;
    return std::nullopt;
}

constexpr char kBlanks[] = " \t";
constexpr char kRecordMark = ':';
// What some Windows editors put before the first line of a text file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

bool IsBlank(char character) {
    return character == ' ' || character == '\t';
}

// Reads one line ended by LF, CR LF or CR alone; false when the input has no more line.
// Characters beyond the longest record are dropped, so a huge line costs no memory; the
// zero-based column of the first of them that is no blank is kept in droppedText.
bool ReadLine(std::istream& input, std::string& line, std::size_t& droppedText) {
    line.clear();
    droppedText = std::string::npos;
    std::size_t column = 0;
    bool anyCharacter = false;
    char character = 0;
    for (; input.get(character); ++column) {
        anyCharacter = true;
        if (character == '\n') return true;
        if (character == '\r') {
            if (input.peek() == '\n') input.get(character);
            return true;
        }
        if (line.size() < kLongestRecordUsed) {
            line.push_back(character);
        } else if (droppedText == std::string::npos && !IsBlank(character)) {
            droppedText = column;
        }
    }
    return anyCharacter;
}

// Hand-edited files and the ends of files hold such lines.
bool Blank(const std::string& line) {
    return line.find_first_not_of(kBlanks) == std::string::npos;
}

class HexParser {
  public:
    explicit HexParser(std::istream& input) : input_(input) { parsed_.image.fill(kErasedByte); }

    ParsedHexFile Parse() {
        while (ReadRecord()) {
        }
        return std::move(parsed_);
    }

  private:
    // False once the load has ended, by the ending record or by a failure.
    bool ReadRecord() {
        bool haveLine = false;
        do {
            ++linesRead_;
            haveLine = ReadLine(input_, line_, droppedText_);
            if (linesRead_ == 1 && line_.starts_with(kByteOrderMark)) {
                line_.erase(0, kByteOrderMark.size());
                if (droppedText_ != std::string::npos) droppedText_ -= kByteOrderMark.size();
            }
        } while (haveLine && Blank(line_));
        if (input_.bad())
            return Fail(LoadOutcome::ReadError, "Die Datei konnte nicht gelesen werden.");
        if (!haveLine)
            return Refuse("Die Datei endet, bevor ein Datensatz mit Bytezahl 00 sie abschließt.");
        if (line_[0] != kRecordMark) {
            return Refuse("Die Zeile beginnt nicht mit „:“, sie ist kein Datensatz.");
        }
        if (line_.size() < kHeaderLength) {
            return Refuse("Die Zeile ist zu kurz für Bytezahl und Ladeadresse.");
        }
        std::uint8_t count = 0, addressHigh = 0, addressLow = 0;
        if (!ReadPair(kCountIndex, count) || !ReadPair(kAddressHighIndex, addressHigh) ||
            !ReadPair(kAddressLowIndex, addressLow)) {
            return false;
        }
        // The type and the checksum frame the data bytes.
        const std::size_t checksumIndex = kFirstDataIndex + 2u * count;
        const std::size_t needed = checksumIndex + 2;
        if (line_.size() < needed) {
            return Refuse("Die Zeile hat " + std::to_string(line_.size()) + " Zeichen, für " +
                          std::to_string(count) + (count == 1 ? " Datenbyte" : " Datenbytes") +
                          " braucht sie " + std::to_string(needed) + ".");
        }
        std::uint8_t type = kData;
        if (!ReadPair(kTypeIndex, type)) return false;

        std::vector<std::string>& listing = parsed_.result.listing;
        if (listing.size() > kListingLinesKept) listing.clear();
        listing.push_back(ByteToHexPair(addressHigh) + ByteToHexPair(addressLow) + " ");

        std::vector<std::uint8_t> data(count);
        for (std::size_t byte = 0; byte < count; ++byte) {
            if (!ReadPair(kFirstDataIndex + 2 * byte, data[byte])) return false;
        }
        std::uint8_t checksum = 0;
        if (!ReadPair(checksumIndex, checksum)) return false;
        // A second record on the line would be lost unseen.
        if (const std::size_t extra =
                std::min(line_.find_first_not_of(kBlanks, needed), droppedText_);
            extra != std::string::npos) {
            return Refuse("Nach der Prüfsumme folgen ab Stelle " + std::to_string(extra + 1) +
                          " weitere Zeichen; eine Zeile trägt genau einen Datensatz.");
        }
        // The record's bytes, checksum included, add up to 0 modulo 256.
        auto sum = static_cast<unsigned>(count + addressHigh + addressLow + type);
        for (const std::uint8_t byte : data) sum += byte;
        const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
        if (checksum != expected) {
            return Refuse("Prüfsumme " + ByteToHexPair(checksum) + ", erwartet " +
                          ByteToHexPair(expected));
        }
        // The ending record's type counts for its checksum only: a line of zeros ends the
        // file as well.
        if (count != 0 && !CheckType(type, data)) return false;

        int address = 256 * addressHigh + addressLow;
        for (int byteNumber = 1; byteNumber <= count; ++byteNumber, ++address) {
            const std::uint8_t value = data[static_cast<std::size_t>(byteNumber - 1)];
            if (type == kData && !Store(address, value)) return false;
            if (byteNumber == kBytesOnRecordLine + 1) listing.push_back(kContinuationLine);
            listing.back() += ' ';
            listing.back() += ByteToHexPair(value);
        }
        if (count == 0) return End();
        return true;
    }

    // Only data records carry flash bytes. An address record that moves the following data
    // away from the start of the address space moves it out of this chip's flash.
    bool CheckType(std::uint8_t type, const std::vector<std::uint8_t>& data) {
        switch (type) {
            case kData:
            case kEndOfFile:
            case kStartSegmentAddress:
            case kStartLinearAddress:
                return true;
            case kExtendedSegmentAddress:
            case kExtendedLinearAddress: {
                std::string address;
                for (const std::uint8_t byte : data) address += ByteToHexPair(byte);
                if (address.find_first_not_of('0') == std::string::npos) return true;
                return Refuse(
                    std::string(type == kExtendedLinearAddress
                                    ? "Der Datensatz vom Typ 04 setzt die obere Adresse "
                                    : "Der Datensatz vom Typ 02 setzt die Segmentadresse ") +
                    address +
                    "; die Daten danach gehören nicht in den Flash-Speicher dieses Chips.");
            }
            default:
                return Refuse("Der Datensatztyp " + ByteToHexPair(type) + " ist unbekannt.");
        }
    }

    // A byte past the chip's flash would wrap onto its first pages.
    bool Store(int address, std::uint8_t value) {
        if (address > kHighestChipAddress) {
            return Refuse("Adresse " + ByteToHexPair(static_cast<std::uint8_t>(address >> 8)) +
                          ByteToHexPair(static_cast<std::uint8_t>(address & 0xFF)) +
                          " liegt hinter dem Flash des ATtiny13 (" +
                          std::to_string(kChipFlashBytes) + " Bytes)");
        }
        parsed_.image[static_cast<std::size_t>(address)] = value;
        anyByteStored_ = true;
        if (address > parsed_.highestAddress) {
            parsed_.highestAddress = static_cast<std::uint16_t>(address);
        }
        return true;
    }

    bool End() {
        // Loaded, such a file would erase the chip and write nothing.
        if (!anyByteStored_) {
            return Fail(
                LoadOutcome::NoData,
                "Die Datei endet ohne ein einziges Datenbyte; es gibt nichts zu schreiben.");
        }
        parsed_.result.outcome = LoadOutcome::Loaded;
        return false;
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
        result.line = linesRead_;
        result.message = "Zeile " + std::to_string(linesRead_) + ": " + reason;
        result.listing.clear();
        return false;
    }

    std::istream& input_;
    std::string line_;
    std::size_t droppedText_ = std::string::npos;
    int linesRead_ = 0;
    bool anyByteStored_ = false;
    ParsedHexFile parsed_;
};

// Only a load that read its whole file replaces the image.
LoadResult Commit(ParsedHexFile&& parsed) {
    if (parsed.result.outcome == LoadOutcome::Loaded) {
        FlashImage = parsed.image;
        HighestAddress = parsed.highestAddress;
    }
    return std::move(parsed.result);
}

// A load that ends before its file is opened, with nothing to tell.
LoadResult Ended(LoadOutcome outcome) {
    LoadResult result;
    result.outcome = outcome;
    return result;
}

std::string Quoted(const std::string& name) {
    return "„" + name + "“";
}

LoadResult NotOpened(LoadOutcome outcome, const std::string& name, int errorNumber) {
    std::string message;
    switch (outcome) {
        case LoadOutcome::Missing:
            message = "Die Datei " + Quoted(name) + " gibt es nicht.";
            break;
        case LoadOutcome::NoPermission:
            message = "Die Datei " + Quoted(name) + " darf nicht gelesen werden.";
            break;
        case LoadOutcome::Folder:
            message = Quoted(name) + " ist ein Ordner, keine HEX-Datei.";
            break;
        case LoadOutcome::Pipe:
            message =
                Quoted(name) + " ist eine Pipe (FIFO), keine HEX-Datei; sie wird nicht geöffnet.";
            break;
        case LoadOutcome::Device:
            message = Quoted(name) + " ist ein Gerät, keine HEX-Datei; es wird nicht geöffnet.";
            break;
        case LoadOutcome::SpecialFile:
            message = Quoted(name) + " ist keine gewöhnliche Datei; sie wird nicht geöffnet.";
            break;
        default:
            message = "Die Datei " + Quoted(name) + " konnte nicht geöffnet werden (Systemfehler " +
                      std::to_string(errorNumber) + ").";
            break;
    }
    return {.outcome = outcome, .line = 0, .message = message, .listing = {}};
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

ParsedHexFile ParseHexStream(std::istream& input) {
    return HexParser(input).Parse();
}

LoadResult LoadHexStream(std::istream& input) {
    return Commit(ParseHexStream(input));
}

LoadResult LoadHexImage() {
    if (!LastHexFile.name) return Ended(LoadOutcome::NoFileChosen);
    return LoadHexFile(*LastHexFile.name);
}

LoadResult LoadHexFile(const std::string& name) {
    const std::u8string utf8Name(name.begin(), name.end());
    const std::filesystem::path path(utf8Name);
    // Windows allows no file such a name, so a pattern names no file on any system, even
    // where a file may bear it.
    if (path.filename().u8string().find_first_of(u8"*?") != std::u8string::npos) {
        return NotOpened(LoadOutcome::Missing, name, 0);
    }
    HexFileBuffer::Opening opening = HexFileBuffer::Open(path);
    if (!opening.file) return NotOpened(opening.failure, name, opening.errorNumber);
    std::istream input(opening.file.get());
    ParsedHexFile parsed = ParseHexStream(input);
    if (!opening.file->Close() && parsed.result.outcome == LoadOutcome::Loaded) {
        parsed.result = {.outcome = LoadOutcome::ReadError,
                         .line = 0,
                         .message = "Die Datei " + Quoted(name) +
                                    " konnte nach dem Lesen nicht geschlossen werden.",
                         .listing = {}};
    }
    return Commit(std::move(parsed));
}

LoadResult ChooseHexFile(const std::function<std::string(const std::string& preset)>& askFileName) {
    std::string name = askFileName(kHexFilePattern);
    if (name.empty()) return Ended(LoadOutcome::Cancelled);
    LastHexFile.name = std::move(name);
    return LoadHexImage();
}

void Reset() {
    FlashImage.fill(0);
    HighestAddress = 0;
    LastHexFile = HexFile{};
}

}  // namespace HexImage
