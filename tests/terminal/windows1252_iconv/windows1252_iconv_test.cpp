// Windows-1252 against the C library's own CP1252 tables, all 256 bytes and every character
// of the Basic Multilingual Plane: an oracle the terminal's table was not written from.

#include <gtest/gtest.h>
#include <iconv.h>

#include <array>
#include <cstdint>
#include <optional>
#include <set>
#include <string>

#include "terminal_lines.h"

namespace {

// The five codes CP1252 leaves undefined; the terminal takes them for the C1 controls of the
// same number, which the C library refuses.
const std::set<std::uint8_t> kUndefinedBytes = {0x81, 0x8D, 0x8F, 0x90, 0x9D};

class Iconv {
  public:
    Iconv(const char* to, const char* from) : handle_(iconv_open(to, from)) {}
    ~Iconv() {
        if (valid()) iconv_close(handle_);
    }
    Iconv(const Iconv&) = delete;
    Iconv& operator=(const Iconv&) = delete;
    bool valid() const { return handle_ != reinterpret_cast<iconv_t>(-1); }

    // The converted bytes, or none when the library refuses the input.
    std::optional<std::string> Convert(const std::string& input) {
        iconv(handle_, nullptr, nullptr, nullptr, nullptr);
        std::string in = input;
        std::array<char, 16> out{};
        char* inPointer = in.data();
        std::size_t inLeft = in.size();
        char* outPointer = out.data();
        std::size_t outLeft = out.size();
        if (iconv(handle_, &inPointer, &inLeft, &outPointer, &outLeft) ==
            static_cast<std::size_t>(-1)) {
            return std::nullopt;
        }
        return std::string(out.data(), out.size() - outLeft);
    }

  private:
    iconv_t handle_;
};

std::string Utf16Le(char16_t character) {
    return {static_cast<char>(character & 0xFF), static_cast<char>(character >> 8)};
}

TEST(Windows1252IconvTest, EveryByteIsTheCharacterTheLibraryReads) {
    Iconv toUtf16("UTF-16LE", "CP1252");
    ASSERT_TRUE(toUtf16.valid()) << "the C library has no CP1252";
    for (int value = 0; value <= 0xFF; ++value) {
        const auto byte = static_cast<std::uint8_t>(value);
        const std::optional<std::string> read =
            toUtf16.Convert(std::string(1, static_cast<char>(byte)));
        const char16_t ours = TerminalLines::Windows1252ToUnicode(byte);
        if (kUndefinedBytes.count(byte) != 0) {
            EXPECT_EQ(read, std::nullopt) << "byte " << value;
            EXPECT_EQ(ours, static_cast<char16_t>(byte)) << "byte " << value;
        } else {
            EXPECT_EQ(read, Utf16Le(ours)) << "byte " << value;
        }
    }
}

TEST(Windows1252IconvTest, EveryCharacterHasTheByteTheLibraryWrites) {
    Iconv fromUtf16("CP1252", "UTF-16LE");
    ASSERT_TRUE(fromUtf16.valid()) << "the C library has no CP1252";
    int mismatches = 0;
    for (int code = 0; code <= 0xFFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;  // halves of pairs, no characters
        const auto character = static_cast<char16_t>(code);
        const std::optional<std::uint8_t> ours = TerminalLines::UnicodeToWindows1252(character);
        std::optional<std::uint8_t> written;
        if (const auto bytes = fromUtf16.Convert(Utf16Le(character)); bytes && bytes->size() == 1) {
            written = static_cast<std::uint8_t>((*bytes)[0]);
        }
        if (code <= 0xFF && kUndefinedBytes.count(static_cast<std::uint8_t>(code)) != 0) {
            written = static_cast<std::uint8_t>(code);
        }
        if (ours != written && ++mismatches <= 10) {
            ADD_FAILURE() << "U+" << std::hex << code << ": ours "
                          << (ours ? std::to_string(*ours) : "none") << ", the library's "
                          << (written ? std::to_string(*written) : "none");
        }
    }
    EXPECT_EQ(mismatches, 0);
}

}  // namespace
