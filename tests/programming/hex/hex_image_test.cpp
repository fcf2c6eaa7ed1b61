/*
 * Loads Intel HEX files, good and bad, and checks the outcome, the German message with its line
 * number, the listing and the flash image that results. Loading works on shared state: LastHexFile
 * holds the bound name, FlashImage and HighestAddress the last accepted program. HexImageTest
 * therefore first loads a large program and compares with a copy of it later, which shows both
 * missing erasure and changes made by a failed load. ParseHexStream returns its result without
 * touching that state, so the tests of read errors feed it streams of their own. Tables of cases
 * drive many of the tests.
 */
#include "hex_image.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <sstream>
#include <stdexcept>
#include <streambuf>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "watched_pipe.h"
#endif

#include "file_access_as_nobody.h"
#include "hang_guard.h"

namespace {

using namespace HexImage;

using Image = std::array<std::uint8_t, kFlashImageSize>;
using testing::ElementsAre;
using testing::IsEmpty;

// HEX_FIXTURE_DIR and AVR_FIXTURE_DIR have to be string literals, as the compiler joins them with
// the slash.
std::string HexFixture(const std::string& name) {
    return HEX_FIXTURE_DIR "/" + name;
}
std::string AvrFixture(const std::string& name) {
    return AVR_FIXTURE_DIR "/" + name;
}

// Makes a file name fit for GoogleTest, which accepts only letters, digits and underscores in the
// name of a parameter: "lf_only.hex" becomes "lf_only". Everything from the first dot on is
// dropped, so two files of one table must differ before it.
std::string TestName(std::string name) {
    name = name.substr(0, name.find('.'));
    for (char& character : name) {
        // The cast matters for bytes above 0x7F: where char is signed they would be negative, and
        // std::isalnum is undefined for such values.
        if (!std::isalnum(static_cast<unsigned char>(character))) character = '_';
    }
    return name;
}

// Binds the path as the file for Reload and then loads it. The name stays bound when the load
// fails, so a later LoadHexImage tries the same file again.
LoadResult Load(const std::string& path) {
    LastHexFile.name = path;
    return LoadHexImage();
}

// Bytes a load must have stored; every other byte must read 0xFF.
struct StoredBytes {
    // A byte address, used directly as the index into the image, not a word address of the AVR.
    int address;
    std::vector<std::uint8_t> bytes;
};

// Copies the runs in their order, so a later one wins where two overlap. Nothing checks the
// bounds: each run has to end within kFlashImageSize.
Image ErasedImageWith(const std::vector<StoredBytes>& stored) {
    Image image;
    image.fill(0xFF);
    for (const StoredBytes& run : stored) {
        std::copy(run.bytes.begin(), run.bytes.end(),
                  image.begin() + static_cast<std::ptrdiff_t>(run.address));
    }
    return image;
}

// Stops at the first difference and names its address, where a plain comparison of the arrays
// would print both in full. The bytes are widened to int so that they appear as numbers and not as
// characters.
testing::AssertionResult ImageIs(const Image& expected) {
    for (std::size_t address = 0; address < kFlashImageSize; ++address) {
        if (FlashImage[address] != expected[address]) {
            return testing::AssertionFailure()
                   << "first difference at address " << address << ": FlashImage holds "
                   << int{FlashImage[address]} << ", expected " << int{expected[address]};
        }
    }
    return testing::AssertionSuccess();
}

// A folder of its own for each object, deleted with all its contents when the object goes out of
// scope. Declare it before anything that still uses its files, so that it is destroyed last.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        // The random number keeps test processes that run at the same time out of each other's
        // folders.
        path_ = std::filesystem::temp_directory_path() /
                ("hex_image_test_" + std::to_string(std::random_device{}()));
        std::filesystem::create_directories(path_);
    }
    ~TemporaryFolder() { std::filesystem::remove_all(path_); }
    const std::filesystem::path& path() const { return path_; }

    std::string Write(const std::string& name, const std::string& text) const {
        // Binary mode keeps CR and LF exactly as given on every system. The stream is a temporary
        // and closes at the end of this statement, so the file is complete before its name is
        // returned.
        std::ofstream(path_ / name, std::ios::binary) << text;
        return (path_ / name).string();
    }

  private:
    std::filesystem::path path_;
};

// Every test starts from the image of a real, larger program, so each load also has to
// erase what it does not write, and each failed load to keep it.
class HexImageTest : public testing::Test {
  protected:
    void SetUp() override {
        Reset();
        // A fatal failure here keeps GoogleTest from running the test body, which would otherwise
        // compare with an image that was never loaded.
        ASSERT_EQ(Load(AvrFixture("large.hex")).outcome, LoadOutcome::Loaded);
        imageBefore_ = FlashImage;
        highestBefore_ = HighestAddress;
    }

    // Compares with the copies taken in SetUp. A test that changes FlashImage itself must renew
    // imageBefore_ before it calls this.
    void ExpectImageUnchanged() const {
        EXPECT_TRUE(ImageIs(imageBefore_));
        EXPECT_EQ(HighestAddress, highestBefore_);
    }

    Image imageBefore_{};
    std::uint16_t highestBefore_ = 0;
};

// The last row shows that only two characters count: "3F0" gives 3 * 16 + 15 = 63, the same as
// "3F".
TEST(HexPair, ReadsUpperAndLowerCaseDigitsFromTheFirstTwoCharacters) {
    const struct {
        const char* text;
        int value;
    } cases[] = {{"3F", 63}, {"A0", 160}, {"FF", 255}, {"00", 0},
                 {"0a", 10}, {"aB", 171}, {"fF", 255}, {"3F0", 63}};
    for (const auto& pair : cases) {
        EXPECT_EQ(HexPairToByte(pair.text), pair.value) << pair.text;
    }
}

TEST(HexPair, WritesTwoUpperCaseDigitsThatReadBackToEveryByte) {
    EXPECT_EQ(ByteToHexPair(10), "0A");
    EXPECT_EQ(ByteToHexPair(171), "AB");
    EXPECT_EQ(ByteToHexPair(0), "00");
    // The counter is an int because a std::uint8_t would go from 255 back to 0 and the loop would
    // never end.
    for (int value = 0; value <= 255; ++value) {
        const std::string pair = ByteToHexPair(static_cast<std::uint8_t>(value));
        ASSERT_EQ(pair.size(), 2u);
        EXPECT_EQ(pair.find_first_not_of("0123456789ABCDEF"), std::string::npos) << pair;
        EXPECT_EQ(HexPairToByte(pair), value);
        // The writer produces upper case only, so the lower-case form is made here to take the
        // reader through every byte in both spellings.
        std::string lowerCase = pair;
        for (char& digit : lowerCase) digit = static_cast<char>(std::tolower(digit));
        EXPECT_EQ(HexPairToByte(lowerCase), value);
    }
}

// What an accepted file must leave behind. The highest address is that of the last byte stored,
// not a length: 32 bytes from 0x0100 give 0x011F.
struct LoadCase {
    const char* file;
    std::uint16_t highestAddress;
    std::vector<StoredBytes> stored;
    std::vector<std::string> listing;
};

// Every listing closes with "0000 ", the ending record's address without data. A long record is
// broken once, after 16 bytes, and its second line takes all the rest: 40 bytes are shown as 16
// and 24. Records are stored in file order, so in same_address.hex the record at 0x0022 replaces
// CC DD from the one at 0x0020, and the image holds AA BB 01 02 03 04 while the listing shows both
// records in full. Address records are listed but store nothing.
const LoadCase kLoadCases[] = {
    {"record_32.hex",
     0x011F,
     {{0x0100, {0x80, 0x81, 0x82, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A,
                0x8B, 0x8C, 0x8D, 0x8E, 0x8F, 0x90, 0x91, 0x92, 0x93, 0x94, 0x95,
                0x96, 0x97, 0x98, 0x99, 0x9A, 0x9B, 0x9C, 0x9D, 0x9E, 0x9F}}},
     {"0100  80 81 82 83 84 85 86 87 88 89 8A 8B 8C 8D 8E 8F",
      "      90 91 92 93 94 95 96 97 98 99 9A 9B 9C 9D 9E 9F", "0000 "}},
    {"record_40.hex",
     0x0227,
     {{0x0200, {0x00, 0x03, 0x06, 0x09, 0x0C, 0x0F, 0x12, 0x15, 0x18, 0x1B, 0x1E, 0x21, 0x24, 0x27,
                0x2A, 0x2D, 0x30, 0x33, 0x36, 0x39, 0x3C, 0x3F, 0x42, 0x45, 0x48, 0x4B, 0x4E, 0x51,
                0x54, 0x57, 0x5A, 0x5D, 0x60, 0x63, 0x66, 0x69, 0x6C, 0x6F, 0x72, 0x75}}},
     {"0200  00 03 06 09 0C 0F 12 15 18 1B 1E 21 24 27 2A 2D",
      "      30 33 36 39 3C 3F 42 45 48 4B 4E 51 54 57 5A 5D 60 63 66 69 6C 6F 72 75", "0000 "}},
    {"out_of_order.hex",
     0x0043,
     {{0x0040, {0x11, 0x22, 0x33, 0x44}}, {0x0010, {0x55, 0x66, 0x77, 0x88}}, {0, {0x99, 0xAA}}},
     {"0040  11 22 33 44", "0010  55 66 77 88", "0000  99 AA", "0000 "}},
    {"same_address.hex",
     0x0025,
     {{0x0020, {0xAA, 0xBB, 0x01, 0x02, 0x03, 0x04}}},
     {"0020  AA BB CC DD", "0022  01 02 03 04", "0000 "}},
    // Address records that keep the data at the start of the address space: listed only.
    {"zero_address_records.hex",
     0x0013,
     {{0x0010, {0x11, 0x22, 0x33, 0x44}}},
     {"0000  00 00", "0000  00 00", "0010  11 22 33 44", "0000 "}},
    // Start addresses after the data leave the entry jump at word 0 as it is.
    {"start_address_after_data.hex",
     0x0003,
     {{0, {0x09, 0xC0, 0xFF, 0xCF}}},
     {"0000  09 C0 FF CF", "0000  00 00 01 00", "0000  00 00 00 CD", "0000 "}},
    // Empty lines and lines of blanks before, between and after the records.
    {"blank_lines.hex", 0x0010, {{0, {0x01}}, {0x0010, {0x02}}}, {"0000  01", "0010  02", "0000 "}},
    // Blanks after a checksum, and the mark an editor may put before the first line.
    {"blanks_after_checksum.hex", 0, {{0, {0x01}}}, {"0000  01", "0000 "}},
    {"byte_order_mark.hex", 0, {{0, {0x01}}}, {"0000  01", "0000 "}},
    {"text_after_end.hex", 0x0030, {{0x0030, {0x5A}}}, {"0030  5A", "0000 "}},
    {"lower_case.hex",
     0x0207,
     {{0x01FE, {0xDE, 0xAD, 0xBE, 0xEF, 0xCA, 0xFE, 0xF0, 0x0D, 0xAB, 0xCD}}},
     {"01FE  DE AD BE EF CA FE F0 0D AB CD", "0000 "}},
    {"lf_only.hex",
     0x0012,
     {{0, {1, 2, 3}}, {0x0010, {4, 5, 6}}},
     {"0000  01 02 03", "0010  04 05 06", "0000 "}},
    {"cr_only.hex",
     0x0012,
     {{0, {1, 2, 3}}, {0x0010, {4, 5, 6}}},
     {"0000  01 02 03", "0010  04 05 06", "0000 "}},
    {"no_final_line_end.hex", 0x0004, {{0x0004, {0x42}}}, {"0004  42", "0000 "}},
    {"top_address_1023.hex",
     1023,
     {{1015, {0xF0, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8}}},
     {"03F7  F0 F1 F2 F3 F4 F5 F6 F7 F8", "0000 "}},
};

// Lets GoogleTest show the row by its file name; the PrintTo functions further down serve their
// tables in the same way.
void PrintTo(const LoadCase& row, std::ostream* out) {
    *out << row.file;
}

class LoadAccepted : public HexImageTest, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadAccepted, StoresTheRecordsOverAnErasedImageAndListsThem) {
    const LoadCase& accepted = GetParam();
    const LoadResult result = Load(HexFixture(accepted.file));
    EXPECT_EQ(result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(result.line, 0);
    EXPECT_THAT(result.message, IsEmpty());
    EXPECT_EQ(result.listing, accepted.listing);
    EXPECT_EQ(HighestAddress, accepted.highestAddress);
    EXPECT_TRUE(ImageIs(ErasedImageWith(accepted.stored)));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoadAccepted, testing::ValuesIn(kLoadCases),
                         [](const auto& row) { return TestName(row.param.file); });

TEST_F(HexImageTest, SixteenByteRecordsUpTo1023ListOneLineEach) {
    const LoadResult result = Load(HexFixture("records_0_1023.hex"));
    ASSERT_EQ(result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(HighestAddress, 1023);
    // 64 records of 16 bytes fill the 1024 bytes of the flash, and the ending record adds one more
    // line.
    ASSERT_EQ(result.listing.size(), 65u);
    EXPECT_EQ(result.listing.front(), "0000  00 01 02 03 04 05 06 07 08 09 0A 0B 0C 0D 0E 0F");
    EXPECT_EQ(result.listing[63], "03F0  F0 F1 F2 F3 F4 F5 F6 F7 F8 F9 FA FB FC FD FE FF");
    EXPECT_EQ(result.listing.back(), "0000 ");
    for (std::size_t record = 0; record < 64; ++record) {
        const std::string& line = result.listing[record];
        // Four address digits, one space and sixteen times a space with two digits: 4 + 1 + 48 =
        // 53.
        EXPECT_EQ(line.size(), 53u) << line;
        // Record r starts at 16 * r. For record 63 the high byte is 63 / 16 = 3 and the low byte
        // 63 % 16 * 16 = 240, which gives "03F0".
        EXPECT_EQ(line.substr(0, 4),
                  ByteToHexPair(static_cast<std::uint8_t>(record / 16)) +
                      ByteToHexPair(static_cast<std::uint8_t>(record % 16 * 16)));
    }
}

// The highest address is stated by hand because the reference image cannot supply it: a stored
// 0xFF looks there like a place that no record wrote.
struct SrecCase {
    std::string file;
    std::uint16_t highestAddress;
};

void PrintTo(const SrecCase& row, std::ostream* out) {
    *out << row.file;
}

class LoadMatchesSrecCat : public testing::TestWithParam<SrecCase> {};

// srec_cat is an independent reader of the same files; its image has 0xFF where no record is.
TEST_P(LoadMatchesSrecCat, ImageEqualsSrecCatsReadingByteForByte) {
    const std::filesystem::path file = GetParam().file;
    // Takes the file's name without its folder and extension, so blink.hex is compared with
    // blink.bin.
    const std::filesystem::path srecImage =
        std::filesystem::path(SREC_IMAGE_DIR) / file.stem().concat(".bin");
    std::ifstream srecFile(srecImage, std::ios::binary);
    ASSERT_TRUE(srecFile.is_open()) << srecImage << " missing: srec_cat (package srecord) makes it";
    const std::vector<char> srecBytes{std::istreambuf_iterator<char>(srecFile), {}};
    // Has to be checked before the copy below, which writes into an array of fixed size and would
    // run past its end if the file were longer.
    ASSERT_EQ(srecBytes.size(), kFlashImageSize);
    Image expected;
    std::copy(srecBytes.begin(), srecBytes.end(), expected.begin());

    ASSERT_EQ(Load(file.string()).outcome, LoadOutcome::Loaded);
    EXPECT_TRUE(ImageIs(expected));
    EXPECT_EQ(HighestAddress, GetParam().highestAddress);
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoadMatchesSrecCat,
                         testing::Values(SrecCase{AvrFixture("blink.hex"), 73},
                                         SrecCase{AvrFixture("large.hex"), 981},
                                         SrecCase{HexFixture("records_0_1023.hex"), 1023}),
                         [](const auto& row) {
                             // TestName cuts at the first dot and keeps what comes before, so the
                             // folders are removed first.
                             return TestName(
                                 std::filesystem::path(row.param.file).filename().string());
                         });

TEST(AvrFixtures, StartWithAnRjmpAtWordZero) {
    for (const char* file : {"blink.hex", "large.hex"}) {
        ASSERT_EQ(Load(AvrFixture(file)).outcome, LoadOutcome::Loaded);
        // An rjmp has 1100 in its top four bits. AVR words are stored low byte first, so those
        // bits are in the byte at address 1, as in the pair 09 C0.
        EXPECT_EQ(FlashImage[1] & 0xF0, 0xC0) << file;
    }
}

// The line counts from 1. The message is compared as a whole, so a change to the loader's wording
// has to be made here as well.
struct RefusalCase {
    const char* file;
    int line;
    const char* message;
    // Rows without a fourth value expect Refused; only the files that end properly but hold no
    // data name another outcome.
    LoadOutcome outcome = LoadOutcome::Refused;
};

// Positions count from 1 with the colon as the first: the byte count is at 2 and 3, the address at
// 4 to 7, the type at 8 and 9, the data from 10 on. A record of n bytes needs 11 + 2n characters,
// so 16 bytes need 43 and 4 bytes need 19. Text after the checksum starts one place further: at 12
// for an ending record, at 14 after one data byte. Address 0400 is 1024, the first byte behind the
// flash.
const RefusalCase kRefusalCases[] = {
    {"refused_nonhex_count.hex", 2, "Zeile 2: Das Zeichen an Stelle 3 ist keine Hexziffer."},
    {"refused_nonhex_address.hex", 2, "Zeile 2: Das Zeichen an Stelle 6 ist keine Hexziffer."},
    {"refused_nonhex_data.hex", 3, "Zeile 3: Das Zeichen an Stelle 13 ist keine Hexziffer."},
    {"refused_nonhex_type.hex", 1, "Zeile 1: Das Zeichen an Stelle 8 ist keine Hexziffer."},
    // The next line holds the missing digits; they must not be taken from it.
    {"refused_short_data.hex", 2,
     "Zeile 2: Die Zeile hat 25 Zeichen, für 16 Datenbytes braucht sie 43."},
    {"refused_last_digit_missing.hex", 2,
     "Zeile 2: Die Zeile hat 16 Zeichen, für 4 Datenbytes braucht sie 19."},
    {"refused_no_checksum.hex", 2,
     "Zeile 2: Die Zeile hat 13 Zeichen, für 2 Datenbytes braucht sie 15."},
    {"refused_nonhex_checksum.hex", 2, "Zeile 2: Das Zeichen an Stelle 14 ist keine Hexziffer."},
    {"wrong_checksum.hex", 1, "Zeile 1: Prüfsumme 00, erwartet EA"},
    // One data byte of a real program changed by one bit.
    {"refused_flipped_byte.hex", 7, "Zeile 7: Prüfsumme EF, erwartet EE"},
    // The ending record is checked like every other: a damaged one may be no end at all.
    {"refused_end_checksum.hex", 2, "Zeile 2: Prüfsumme FE, erwartet FF"},
    {"refused_short_header.hex", 1, "Zeile 1: Die Zeile ist zu kurz für Bytezahl und Ladeadresse."},
    {"refused_short_end.hex", 2, "Zeile 2: Die Zeile ist zu kurz für Bytezahl und Ladeadresse."},
    {"refused_no_end.hex", 3,
     "Zeile 3: Die Datei endet, bevor ein Datensatz mit Bytezahl 00 sie abschließt."},
    {"refused_empty_file.hex", 1,
     "Zeile 1: Die Datei endet, bevor ein Datensatz mit Bytezahl 00 sie abschließt."},
    // Blank lines count as lines of the file, though they are skipped.
    {"refused_only_blank_lines.hex", 3,
     "Zeile 3: Die Datei endet, bevor ein Datensatz mit Bytezahl 00 sie abschließt."},
    // Past the chip's 1024 bytes a page write wraps onto the first pages.
    {"refused_1025_bytes.hex", 65,
     "Zeile 65: Adresse 0400 liegt hinter dem Flash des ATtiny13 (1024 Bytes)"},
    {"refused_straddling_flash_end.hex", 2,
     "Zeile 2: Adresse 0400 liegt hinter dem Flash des ATtiny13 (1024 Bytes)"},
    {"refused_far_address.hex", 1,
     "Zeile 1: Adresse 1380 liegt hinter dem Flash des ATtiny13 (1024 Bytes)"},
    // The EEPROM section of a program: its data would overwrite the start of the flash.
    {"refused_eeprom_section.hex", 2,
     "Zeile 2: Der Datensatz vom Typ 04 setzt die obere Adresse 0081; die Daten danach gehören "
     "nicht in den Flash-Speicher dieses Chips."},
    {"refused_segment_address.hex", 1,
     "Zeile 1: Der Datensatz vom Typ 02 setzt die Segmentadresse 1000; die Daten danach gehören "
     "nicht in den Flash-Speicher dieses Chips."},
    {"refused_unknown_type.hex", 2, "Zeile 2: Der Datensatztyp 07 ist unbekannt."},
    // A second record on a line would be dropped unseen, and so would the chip's program.
    {"refused_two_records.hex", 1,
     "Zeile 1: Nach der Prüfsumme folgen ab Stelle 14 weitere Zeichen; eine Zeile trägt genau "
     "einen Datensatz."},
    {"refused_text_after_checksum.hex", 2,
     "Zeile 2: Nach der Prüfsumme folgen ab Stelle 15 weitere Zeichen; eine Zeile trägt genau "
     "einen Datensatz."},
    {"refused_text_after_end_record.hex", 2,
     "Zeile 2: Nach der Prüfsumme folgen ab Stelle 12 weitere Zeichen; eine Zeile trägt genau "
     "einen Datensatz."},
    {"refused_other_record_mark.hex", 1,
     "Zeile 1: Die Zeile beginnt nicht mit „:“, sie ist kein Datensatz."},
    // Loaded, a file without a data byte would erase the chip and write an erased page.
    {"end_only.hex", 1,
     "Zeile 1: Die Datei endet ohne ein einziges Datenbyte; es gibt nichts zu schreiben.",
     LoadOutcome::NoData},
    {"zeros_line.hex", 1, "Zeile 1: Die Zeile beginnt nicht mit „:“, sie ist kein Datensatz."},
    {"addresses_only.hex", 3,
     "Zeile 3: Die Datei endet ohne ein einziges Datenbyte; es gibt nichts zu schreiben.",
     LoadOutcome::NoData},
};

void PrintTo(const RefusalCase& row, std::ostream* out) {
    *out << row.file;
}

class LoadRefused : public HexImageTest, public testing::WithParamInterface<RefusalCase> {};

// A refusal has to be complete: no partial listing, no byte of the image changed, and the highest
// address kept, even when good records came before the bad one.
TEST_P(LoadRefused, TellsTheLineAndKeepsThePreviousImage) {
    const RefusalCase& refusal = GetParam();
    const LoadResult result = Load(HexFixture(refusal.file));
    EXPECT_EQ(result.outcome, refusal.outcome);
    EXPECT_EQ(result.line, refusal.line);
    EXPECT_EQ(result.message, refusal.message);
    EXPECT_THAT(result.listing, IsEmpty());
    ExpectImageUnchanged();
    // The refused file stays bound, so that Reload can read it again once it has been corrected.
    EXPECT_EQ(LastHexFile.name, HexFixture(refusal.file));
}

INSTANTIATE_TEST_SUITE_P(Fixtures, LoadRefused, testing::ValuesIn(kRefusalCases),
                         [](const auto& row) { return TestName(row.param.file); });

// Delivers the text up to a given length, then fails as a disk does.
class FailingBuffer : public std::streambuf {
  public:
    // The read pointers lead into text_, the object's own copy, so the buffer must stay where it
    // was built. failAt may be at most the length of the text.
    FailingBuffer(std::string text, std::size_t failAt) : text_(std::move(text)) {
        setg(text_.data(), text_.data(), text_.data() + failAt);
    }

  protected:
    // Called when the characters up to failAt are used up. The reading functions of std::istream
    // catch the exception and set badbit, and that is what tells a failed read from the plain end
    // of a file.
    int_type underflow() override { throw std::runtime_error("read error"); }

  private:
    std::string text_;
};

TEST(HexParse, ReadErrorTellsTheLine) {
    const std::string text = ":0100000001FE\r\n:0100100002ED\r\n:00000001FF\r\nweiterer Text\r\n";
    const struct {
        std::size_t failAt;
        int line;
    } cases[] = {{0, 1}, {20, 2}, {35, 3}};
    for (const auto& failure : cases) {
        SCOPED_TRACE(failure.failAt);
        FailingBuffer buffer(text, failure.failAt);
        std::istream input(&buffer);
        const LoadResult result = ParseHexStream(input).result;
        EXPECT_EQ(result.outcome, LoadOutcome::ReadError);
        EXPECT_EQ(result.line, failure.line);
        EXPECT_EQ(result.message, "Zeile " + std::to_string(failure.line) +
                                      ": Die Datei konnte nicht gelesen werden.");
        EXPECT_THAT(result.listing, IsEmpty());
    }
}

// The loader keeps only as many characters of a line as the longest record needs; what
// follows a record of 255 bytes must be seen all the same, where it stands.
TEST(HexParse, TextFarBehindTheLongestRecordIsRefusedAtItsPlace) {
    // The longest record the format allows: count FF, address 0, type 00 and 255 zero bytes. The
    // fields add up to 0xFF, so the checksum is 01. The record has 9 + 510 + 2 = 521 characters.
    std::string record = ":FF000000" + std::string(2 * 255, '0') + "01";
    const std::size_t recordLength = record.size();
    const struct {
        const char* name;
        std::string after;
        // Without a value the file has to load, as blanks behind a record are allowed. Otherwise
        // this is the place of the first character that is not blank: 522 directly after the
        // record, 562 after 40 blanks.
        std::optional<std::size_t> refusedAt;  // 1-based
    } cases[] = {
        {"blanks only", std::string(40, ' '), std::nullopt},
        {"a record after blanks", std::string(40, ' ') + ":00000001FF", recordLength + 41},
        {"a record right after", ":00000001FF", recordLength + 1},
    };
    for (const auto& tested : cases) {
        SCOPED_TRACE(tested.name);
        std::istringstream input(record + tested.after + "\n:00000001FF\n");
        const LoadResult result = ParseHexStream(input).result;
        if (!tested.refusedAt) {
            EXPECT_EQ(result.outcome, LoadOutcome::Loaded) << result.message;
            continue;
        }
        EXPECT_EQ(result.outcome, LoadOutcome::Refused);
        EXPECT_EQ(result.message, "Zeile 1: Nach der Prüfsumme folgen ab Stelle " +
                                      std::to_string(*tested.refusedAt) +
                                      " weitere Zeichen; eine Zeile trägt genau einen Datensatz.");
    }
}

TEST(HexParse, NothingAfterTheEndingRecordIsRead) {
    const std::string text = ":0100000001FE\r\n:00000001FF\r\nweiterer Text\r\n";
    // The stream breaks at the first character after the ending record's line, so reading any
    // further would turn the outcome into a read error.
    FailingBuffer buffer(text, text.find("weiterer"));
    std::istream input(&buffer);
    const ParsedHexFile parsed = ParseHexStream(input);
    EXPECT_EQ(parsed.result.outcome, LoadOutcome::Loaded);
    EXPECT_THAT(parsed.result.listing, ElementsAre("0000  01", "0000 "));
    EXPECT_EQ(parsed.image, ErasedImageWith({{0, {0x01}}}));
    // The only data byte lies at address 0, so the highest address is 0 here although something
    // was loaded.
    EXPECT_EQ(parsed.highestAddress, 0);
}

// The program parsed is not the one loaded in SetUp, so any write to the shared image or to the
// highest address would be noticed.
TEST_F(HexImageTest, ParsingLeavesTheLoadersStateAlone) {
    const HexFile boundBefore = LastHexFile;
    std::ifstream file(AvrFixture("blink.hex"), std::ios::binary);
    const ParsedHexFile parsed = ParseHexStream(file);
    EXPECT_EQ(parsed.result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(parsed.highestAddress, 73);
    ExpectImageUnchanged();
    EXPECT_EQ(LastHexFile.name, boundBefore.name);
}

// The command line's load names its file and leaves Reload's file alone.
TEST_F(HexImageTest, LoadingANamedFileLeavesTheBoundFileAlone) {
    LastHexFile.name = AvrFixture("large.hex");
    const LoadResult named = LoadHexFile(AvrFixture("blink.hex"));
    EXPECT_EQ(named.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(HighestAddress, 73);
    EXPECT_EQ(LastHexFile.name, AvrFixture("large.hex"));

    // A default HexFile has no name. The failed load that follows must not bind one, and the image
    // of blink.hex with its highest address 73 has to survive it.
    LastHexFile = HexFile{};
    EXPECT_EQ(LoadHexFile(AvrFixture("no-such.hex")).outcome, LoadOutcome::Missing);
    EXPECT_EQ(LastHexFile.name, std::nullopt);
    EXPECT_EQ(HighestAddress, 73);
}

// SetUp has bound large.hex, so the binding is cleared first to get the state before any choice.
TEST_F(HexImageTest, ReloadBeforeAnyChoiceLoadsNothing) {
    LastHexFile = HexFile{};
    const LoadResult result = LoadHexImage();
    EXPECT_EQ(result.outcome, LoadOutcome::NoFileChosen);
    EXPECT_THAT(result.message, IsEmpty());
    ExpectImageUnchanged();
}

// Replaces the first % only and does not search the inserted name again, so a path may itself hold
// a %. A message without one comes back unchanged.
std::string WithName(std::string message, const std::string& name) {
    const std::size_t at = message.find('%');
    if (at != std::string::npos) message.replace(at, 1, name);
    return message;
}

struct OpenFailureCase {
    const char* name;
    // The name to load, made in the folder; empty where the system has no such thing.
    std::function<std::string(const TemporaryFolder&)> make;
    LoadOutcome outcome;
    const char* message;  // % stands for the name
};

void PrintTo(const OpenFailureCase& row, std::ostream* out) {
    *out << row.name;
}

// An empty name tells LoadNotOpened to skip the row, so the table can be the same on every system.
std::string PosixOnly(const std::string& name) {
#ifdef _WIN32
    (void)name;
    return {};
#else
    return name;
#endif
}

std::string MadePipe(const TemporaryFolder& folder) {
#ifdef _WIN32
    (void)folder;
    return {};
#else
    const std::string path = (folder.path() / "pipe.hex").string();
    // A file system that refuses to make a pipe also yields the empty name, so the row is skipped
    // instead of failing. Mode 0600 gives the owner alone access.
    return mkfifo(path.c_str(), 0600) == 0 ? path : std::string();
#endif
}

// Each function builds its obstacle in the fresh folder of the test and returns the name to load.
// BelowAFile uses an ordinary file as if it were a folder, which counts as missing. A link is
// judged by what it leads to, so LinkToAPipe expects the same answer as the pipe itself.
const OpenFailureCase kOpenFailureCases[] = {
    {"Missing",
     [](const TemporaryFolder& folder) { return (folder.path() / "fehlt.hex").string(); },
     LoadOutcome::Missing, "Die Datei „%“ gibt es nicht."},
    {"FolderMissing",
     [](const TemporaryFolder& folder) { return (folder.path() / "fehlt" / "a.hex").string(); },
     LoadOutcome::Missing, "Die Datei „%“ gibt es nicht."},
    {"BelowAFile",
     [](const TemporaryFolder& folder) { return folder.Write("datei.hex", "") + "/a.hex"; },
     LoadOutcome::Missing, "Die Datei „%“ gibt es nicht."},
    {"Pattern", [](const TemporaryFolder&) { return std::string("*.hex"); }, LoadOutcome::Missing,
     "Die Datei „%“ gibt es nicht."},
    {"Folder",
     [](const TemporaryFolder& folder) {
         std::filesystem::create_directory(folder.path() / "ordner.hex");
         return (folder.path() / "ordner.hex").string();
     },
     LoadOutcome::Folder, "„%“ ist ein Ordner, keine HEX-Datei."},
    // Opened as a file, a pipe without a writer blocks the open for good.
    {"Pipe", MadePipe, LoadOutcome::Pipe,
     "„%“ ist eine Pipe (FIFO), keine HEX-Datei; sie wird nicht geöffnet."},
    {"LinkToAPipe",
     [](const TemporaryFolder& folder) {
         const std::string pipe = MadePipe(folder);
         // No pipe, no link: the empty name is passed on and the row is skipped.
         if (pipe.empty()) return pipe;
         std::filesystem::create_symlink(pipe, folder.path() / "link.hex");
         return (folder.path() / "link.hex").string();
     },
     LoadOutcome::Pipe, "„%“ ist eine Pipe (FIFO), keine HEX-Datei; sie wird nicht geöffnet."},
    // Read as a file, /dev/zero never ends.
    {"EndlessDevice", [](const TemporaryFolder&) { return PosixOnly("/dev/zero"); },
     LoadOutcome::Device, "„%“ ist ein Gerät, keine HEX-Datei; es wird nicht geöffnet."},
    {"EmptyDevice",
     [](const TemporaryFolder&) {
#ifdef _WIN32
         // NUL is the name of the null device on Windows, the counterpart of /dev/null.
         return std::string("NUL");
#else
         return std::string("/dev/null");
#endif
     },
     LoadOutcome::Device, "„%“ ist ein Gerät, keine HEX-Datei; es wird nicht geöffnet."},
};

class LoadNotOpened : public HexImageTest, public testing::WithParamInterface<OpenFailureCase> {};

// Wherever the obstacle lies, the load must return promptly, explain itself and leave the earlier
// program in place.
TEST_P(LoadNotOpened, SaysWhyAndChangesNothingWithoutEverBlocking) {
    const OpenFailureCase& failure = GetParam();
    const TemporaryFolder folder;
    const std::string name = failure.make(folder);
    if (name.empty()) GTEST_SKIP() << "this system has no " << failure.name;
    LastHexFile.name = name;
    // Declared outside the block so that the guard covers the load alone and the checks can still
    // read the result.
    LoadResult result;
    {
        const HangGuard guard(std::string("loading ") + failure.name, std::chrono::seconds(10));
        result = LoadHexImage();
    }
    EXPECT_EQ(result.outcome, failure.outcome);
    // No line was read, so the line is 0 and the message does not begin with "Zeile".
    EXPECT_EQ(result.line, 0);
    EXPECT_EQ(result.message, WithName(failure.message, name));
    EXPECT_THAT(result.listing, IsEmpty());
    ExpectImageUnchanged();
    // The name is bound even though nothing was opened; a later Reload tries it again.
    EXPECT_EQ(LastHexFile.name, name);
}

INSTANTIATE_TEST_SUITE_P(Names, LoadNotOpened, testing::ValuesIn(kOpenFailureCases),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(HexImageTest, FileWithoutReadPermissionIsToldApartFromAMissingOne) {
#ifndef __linux__
    GTEST_SKIP() << "read permission is denied here by means this test does not make";
#else
    const TemporaryFolder folder;
    std::ifstream blink(AvrFixture("blink.hex"), std::ios::binary);
    const std::string program{std::istreambuf_iterator<char>(blink), {}};
    const std::string lockedFile = folder.Write("gesperrt.hex", program);
    std::filesystem::create_directory(folder.path() / "gesperrt");
    // Two ways to be denied: the first file may not be read itself, while this one is readable but
    // lies in a folder that may not be entered.
    const std::string inLockedFolder = folder.Write("gesperrt/blink.hex", program);
    // The permissions are removed only now that both files have been written, since the folder
    // could not be filled afterwards.
    std::filesystem::permissions(lockedFile, std::filesystem::perms::none);
    std::filesystem::permissions(folder.path() / "gesperrt", std::filesystem::perms::none);
    {
        // Root reads files whatever their permission bits say, so the loads run with the file
        // access of another user. The block ends that before the permissions are restored.
        const FileAccessAsNobody nobody;
        if (!nobody.PermissionBitsCount()) {
            GTEST_SKIP() << "running as root, which reads every file, and the file-system user "
                            "could not be changed";
        }
        for (const std::string& name : {lockedFile, inLockedFolder}) {
            SCOPED_TRACE(name);
            const LoadResult result = Load(name);
            EXPECT_EQ(result.outcome, LoadOutcome::NoPermission);
            EXPECT_EQ(result.message, "Die Datei „" + name + "“ darf nicht gelesen werden.");
            ExpectImageUnchanged();
        }
    }
    // Without its permissions back, the folder could not be listed and emptied by the destructor
    // of TemporaryFolder. The locked file needs none, because deleting it depends on the folder
    // around it.
    std::filesystem::permissions(folder.path() / "gesperrt", std::filesystem::perms::owner_all);
#endif
}

TEST_F(HexImageTest, ReadErrorOfAnOpenedFileTellsTheLineAndKeepsTheImage) {
#ifdef _WIN32
    GTEST_SKIP() << "no file here whose reading fails";
#else
    // A regular file of the system whose first read fails with an input/output error.
    const std::string failing = "/proc/self/mem";
    if (!std::filesystem::is_regular_file(failing)) GTEST_SKIP() << "no " << failing;
    const LoadResult result = Load(failing);
    EXPECT_EQ(result.outcome, LoadOutcome::ReadError);
    EXPECT_EQ(result.line, 1);
    EXPECT_EQ(result.message, "Zeile 1: Die Datei konnte nicht gelesen werden.");
    EXPECT_THAT(result.listing, IsEmpty());
    ExpectImageUnchanged();
#endif
}

// Where a file may bear a wildcard name, the dialog's pattern "*.hex" must still open nothing.
#ifndef _WIN32
// The HEX file swapped again and again with a link to a pipe (or a terminal) while it is
// loaded: what was looked at is what is read, so the pipe is never opened.
TEST_F(HexImageTest, FileSwappedWithAPipeWhileItIsLoadedNeverOpensThePipe) {
    const TemporaryFolder folder;
    WatchedPipe pipe(folder.path() / "pipe");
    ASSERT_TRUE(pipe.Made());
    const std::filesystem::path hex = folder.path() / "program.hex";
    const std::filesystem::path swap = folder.path() / "swap";
    // Written by this thread and read by the other; being atomic, it ends the loop without a data
    // race.
    std::atomic<bool> done = false;
    // The thread uses local variables by reference and has to be joined before they go. Keep
    // returning checks such as ASSERT out of the part up to the join: destroying a std::thread
    // that is still joinable ends the program.
    std::thread swapping([&] {
        for (bool toPipe = true; !done; toPipe = !toPipe) {
            // A step that fails is simply passed over; the next turn of the loop tries again.
            std::error_code ignored;
            if (toPipe) {
                std::filesystem::create_symlink(pipe.Path(), swap, ignored);
            } else {
                std::filesystem::copy_file(AvrFixture("blink.hex"), swap, ignored);
            }
            // The new entry is prepared under another name and then renamed, which replaces the
            // old one in a single step. The loader thus finds either the link or a complete file,
            // not one half copied. Renaming a link moves the link itself, not the pipe behind it.
            std::filesystem::rename(swap, hex, ignored);
        }
    });
    int loaded = 0;
    {
        const HangGuard guard("loading a HEX file swapped with a pipe", std::chrono::seconds(20));
        // A swap has to fall between the loader's look at the file and its reading, a very short
        // time, hence the many rounds.
        for (int round = 0; round < 20000; ++round) {
            // Rounds that meet the pipe, or come before the first rename, end with another
            // outcome; that is allowed and not counted.
            if (Load(hex.string()).outcome == LoadOutcome::Loaded) ++loaded;
        }
    }
    done = true;
    swapping.join();
    // Guards against an empty success: if no round had loaded the file, an unopened pipe would
    // prove nothing.
    EXPECT_GT(loaded, 0) << "the file was never there to load";
    EXPECT_EQ(pipe.Opens(), 0);
}
#endif

TEST_F(HexImageTest, NameWithAWildcardNeverOpensEvenWhereSuchAFileExists) {
    const TemporaryFolder folder;
    const std::string wildcardNames[] = {"*.hex", "blink?.hex", "b*k.hex"};
    for (const std::string& name : wildcardNames) {
        std::error_code error;
        std::filesystem::copy_file(AvrFixture("blink.hex"), folder.path() / name, error);
        // Some systems, Windows among them, forbid these characters in file names, so the
        // situation cannot arise there.
        if (error) GTEST_SKIP() << "the system allows no file named " << name;
    }
    const std::filesystem::path previousDirectory = std::filesystem::current_path();
    // The names without a folder are looked up in the working directory, so it has to be the one
    // holding the files. It belongs to the whole process and must be set back for the tests that
    // follow.
    std::filesystem::current_path(folder.path());
    for (const std::string& name : wildcardNames) {
        // Each name is tried alone and with its full path, as the wildcard must be recognised in
        // both.
        for (const std::string& bound : {name, (folder.path() / name).string()}) {
            SCOPED_TRACE(bound);
            const LoadResult result = Load(bound);
            EXPECT_EQ(result.outcome, LoadOutcome::Missing);
            EXPECT_THAT(result.listing, IsEmpty());
            ExpectImageUnchanged();
        }
    }
    // The preset confirmed as it stands names the file in the working folder.
    const LoadResult confirmed = ChooseHexFile([](const std::string& preset) { return preset; });
    // Restored before the last checks and before the folder is deleted, which should not happen
    // while it is the working directory.
    std::filesystem::current_path(previousDirectory);
    EXPECT_EQ(confirmed.outcome, LoadOutcome::Missing);
    EXPECT_EQ(LastHexFile.name, "*.hex");
    ExpectImageUnchanged();
}

// Only the file's own name is a pattern; a folder may bear any name the system allows.
TEST_F(HexImageTest, LoadsAFileInAFolderWhoseNameHoldsAWildcard) {
    const TemporaryFolder folder;
    std::error_code error;
    // The wildcards stand in the folder's name only; the file itself is plainly called blink.hex.
    const std::filesystem::path odd = folder.path() / "Übung?*";
    std::filesystem::create_directory(odd, error);
    if (error) GTEST_SKIP() << "the system allows no such folder name";
    std::filesystem::copy_file(AvrFixture("blink.hex"), odd / "blink.hex");
    EXPECT_EQ(Load((odd / "blink.hex").string()).outcome, LoadOutcome::Loaded);
}

TEST_F(HexImageTest, LoadsAFileWhoseNameIsNotAscii) {
    const TemporaryFolder folder;
    const std::filesystem::path file = folder.path() / std::filesystem::path(u8"Übung ä€ ж.hex");
    std::filesystem::copy_file(AvrFixture("blink.hex"), file);
    const std::u8string utf8Name = file.u8string();
    // The loader gets the name as UTF-8 bytes. They are copied one by one because a std::u8string
    // does not convert to std::string, and file.string() might use another encoding on Windows.
    const LoadResult result = Load(std::string(utf8Name.begin(), utf8Name.end()));
    EXPECT_EQ(result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(HighestAddress, 73);
}

TEST_F(HexImageTest, ChooseOffersThePresetThenBindsAndLoadsTheChosenFile) {
    std::vector<std::string> presets;
    const LoadResult result = ChooseHexFile([&](const std::string& preset) {
        presets.push_back(preset);
        return AvrFixture("blink.hex");
    });
    // The dialog was asked exactly once, and with the pattern, although SetUp had already bound
    // large.hex: the preset is not the name of the last file.
    EXPECT_THAT(presets, ElementsAre("*.hex"));
    EXPECT_EQ(result.outcome, LoadOutcome::Loaded);
    EXPECT_EQ(LastHexFile.name, AvrFixture("blink.hex"));
    EXPECT_EQ(HighestAddress, 73);
}

TEST_F(HexImageTest, ChooseWithoutAFileKeepsTheImage) {
    const TemporaryFolder folder;
    const std::string missing = (folder.path() / "fehlt.hex").string();
    // What the dialog returns decides the binding: an empty name is a cancel and changes nothing,
    // while any other name is bound even if no such file can be opened.
    const struct {
        std::string returned;
        LoadOutcome outcome;
        std::string boundAfter;
    } cases[] = {
        // A cancel keeps the file of the last load for Reload.
        {"", LoadOutcome::Cancelled, AvrFixture("large.hex")},
        {"*.hex", LoadOutcome::Missing, "*.hex"},  // the pattern confirmed names no file
        {missing, LoadOutcome::Missing, missing},  // bound before the open fails
    };
    for (const auto& choice : cases) {
        SCOPED_TRACE(choice.returned);
        LastHexFile.name = AvrFixture("large.hex");
        // A changed byte shows whether the bound file was loaded again.
        FlashImage[0] = 0x00;
        // The copy is renewed after the deliberate change, because ExpectImageUnchanged compares
        // with it. Loading large.hex again would bring back the old byte and be noticed.
        imageBefore_ = FlashImage;
        const LoadResult result =
            ChooseHexFile([&](const std::string&) { return choice.returned; });
        EXPECT_EQ(result.outcome, choice.outcome);
        EXPECT_EQ(LastHexFile.name, choice.boundAfter);
        ExpectImageUnchanged();
    }
}

// A data record with every data byte the same.
std::string RecordLine(int address, int bytes, std::uint8_t data) {
    std::string line = ":";
    unsigned sum = 0;
    // The four fields before the data: byte count, high and low byte of the address, and type 00
    // for data. Count and address must fit into one and two bytes.
    for (const int field : {bytes, address >> 8, address & 0xFF, 0}) {
        line += ByteToHexPair(static_cast<std::uint8_t>(field));
        sum += static_cast<unsigned>(field);
    }
    for (int byte = 0; byte < bytes; ++byte) line += ByteToHexPair(data);
    sum += static_cast<unsigned>(bytes) * data;
    // The checksum brings the sum of all bytes to 0 modulo 256. One byte 01 at address 0 adds up
    // to 1 + 1 = 2, so the checksum is 0x100 - 2 = FE. When the sum is already a multiple of 256,
    // the cast turns 0x100 into 00.
    return line + ByteToHexPair(static_cast<std::uint8_t>(0x100 - (sum & 0xFF))) + "\r\n";
}

// Record r of the listing tests: 16 bytes r at 16 (r mod 64), inside the chip's flash.
int ListingRecordAddress(int record) {
    // The address starts again at 0 after 64 records, so a listing can grow past 260 lines while
    // no record leaves the 1024 bytes. Later records overwrite earlier ones, which does not matter
    // here as only the listing is checked.
    return record % 64 * 16;
}

// Builds the line as the loader lists it: the address, one space, then a space before each byte,
// which makes two blanks before the first. It does not break lines, so it suits records of up to
// 16 bytes.
std::string ListedRecord(int address, int bytes, std::uint8_t data) {
    std::string line = ByteToHexPair(static_cast<std::uint8_t>(address >> 8)) +
                       ByteToHexPair(static_cast<std::uint8_t>(address & 0xFF)) + " ";
    for (int byte = 0; byte < bytes; ++byte) {
        line += ' ';
        line += ByteToHexPair(data);
    }
    return line;
}

struct ListingLengthCase {
    const char* name;
    int recordsOfOneLine;  // record r at ListingRecordAddress(r) holding 16 bytes r
    // Adds a record of 32 bytes after the others, which takes two lines of the listing.
    bool twoLineRecordAfter;
    // The number of lines left at the end, with the ending record's own line included.
    std::size_t lines;
    std::string first;
    std::string last;
};

// The limit is tested when a record's first line is about to be added, so the rows differ by the
// number of lines present at that moment. In RecordAfter261Lines the surviving record is number
// 261: its address is 261 % 64 * 16 = 80, or 0050, and its data byte is 261 - 256 = 5.
const ListingLengthCase kListingLengthCases[] = {
    // The ending record's line starts on a listing of 260 lines: kept.
    {"EndingRecordAfter260Lines", 260, false, 261, ListedRecord(0, 16, 0), "0000 "},
    // ... of 261 lines: emptied first.
    {"EndingRecordAfter261Lines", 261, false, 1, "0000 ", "0000 "},
    // A record's line starts after 261 lines: it becomes the first line.
    {"RecordAfter261Lines", 262, false, 2, ListedRecord(ListingRecordAddress(261), 16, 5), "0000 "},
    // A 32-byte record's line starts on 260 lines, its continuation makes 262 unchecked; the
    // ending record's line then starts on 262.
    {"EndingRecordAfter262Lines", 260, true, 1, "0000 ", "0000 "},
};

void PrintTo(const ListingLengthCase& row, std::ostream* out) {
    *out << row.name;
}

class ListingLength : public HexImageTest, public testing::WithParamInterface<ListingLengthCase> {};

TEST_P(ListingLength, EmptiesTheListingOnlyBeforeARecordLineOnMoreThan260Lines) {
    const ListingLengthCase& listingCase = GetParam();
    std::string text;
    for (int record = 0; record < listingCase.recordsOfOneLine; ++record) {
        // The data byte is the record's number modulo 256, so record 256 holds 00 again.
        text += RecordLine(ListingRecordAddress(record), 16, static_cast<std::uint8_t>(record));
    }
    if (listingCase.twoLineRecordAfter) {
        // With 260 records before it this one starts at 260 % 64 * 16 = 64 and ends at 95. After a
        // count whose remainder is 63 it would cross the end of the flash and be refused.
        text += RecordLine(ListingRecordAddress(listingCase.recordsOfOneLine), 32, 0xEE);
    }
    text += ":00000001FF\r\n";
    const TemporaryFolder folder;
    const LoadResult result = Load(folder.Write("listing.hex", text));
    ASSERT_EQ(result.outcome, LoadOutcome::Loaded);
    // Fatal on purpose: front and back below are undefined on an empty listing.
    ASSERT_EQ(result.listing.size(), listingCase.lines);
    EXPECT_EQ(result.listing.front(), listingCase.first);
    EXPECT_EQ(result.listing.back(), listingCase.last);
}

INSTANTIATE_TEST_SUITE_P(Generated, ListingLength, testing::ValuesIn(kListingLengthCases),
                         [](const auto& row) { return std::string(row.param.name); });

}  // namespace
