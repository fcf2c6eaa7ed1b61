#include "gdb_packet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using GdbRemote::Input;
using Kind = GdbRemote::Input::Kind;

struct FramingCase {
    const char* name;
    std::vector<std::string> chunks;  // fed one after another
    std::vector<Input> expected;
};

class PacketReaderTest : public testing::TestWithParam<FramingCase> {};

TEST_P(PacketReaderTest, SplitsWhatTheDebuggerSends) {
    GdbRemote::PacketReader reader;
    std::vector<Input> inputs;
    for (const std::string& chunk : GetParam().chunks) reader.Feed(chunk, inputs);
    ASSERT_EQ(inputs.size(), GetParam().expected.size());
    for (std::size_t i = 0; i < inputs.size(); ++i) {
        EXPECT_EQ(inputs[i].kind, GetParam().expected[i].kind) << i;
        EXPECT_EQ(inputs[i].payload, GetParam().expected[i].payload) << i;
    }
}

const std::string kLong(GdbRemote::kMostPayloadBytes + 1, 'a');
std::string LongFrame() {
    return GdbRemote::Frame(kLong);
}

INSTANTIATE_TEST_SUITE_P(
    Framing, PacketReaderTest,
    testing::Values(
        FramingCase{"Whole", {"$g#67"}, {{Kind::Packet, "g"}}},
        FramingCase{"UpperCaseChecksum", {"$qC#B4"}, {{Kind::Packet, "qC"}}},
        FramingCase{
            "SplitAnywhere", {"+$m0,", "4#", "f", "d"}, {{Kind::Ack, ""}, {Kind::Packet, "m0,4"}}},
        FramingCase{"WrongChecksum", {"$g#68$g#67"}, {{Kind::BadPacket, ""}, {Kind::Packet, "g"}}},
        FramingCase{"NoHexDigit", {"$g#x7$?#3f"}, {{Kind::BadPacket, ""}, {Kind::Packet, "?"}}},
        FramingCase{
            "CutShortByNextPacket", {"$m0,4$g#67"}, {{Kind::BadPacket, ""}, {Kind::Packet, "g"}}},
        FramingCase{"InterruptAndNakBetween",
                    {"\x03-x+"},
                    {{Kind::Interrupt, ""}, {Kind::Nak, ""}, {Kind::Ack, ""}}},
        // 0x03 inside a packet is a byte of it, not an interrupt.
        FramingCase{
            "InterruptByteInside", {GdbRemote::Frame("X0,1:\x03")}, {{Kind::Packet, "X0,1:\x03"}}},
        FramingCase{
            "TooLong", {LongFrame(), "$g#67"}, {{Kind::BadPacket, ""}, {Kind::Packet, "g"}}},
        FramingCase{"Empty", {"$#00"}, {{Kind::Packet, ""}}}),
    [](const testing::TestParamInfo<FramingCase>& row) { return std::string(row.param.name); });

TEST(FrameTest, ChecksumIsTheSumOfThePayloadModulo256) {
    EXPECT_EQ(GdbRemote::Frame("OK"), "$OK#9a");
    EXPECT_EQ(GdbRemote::Frame(""), "$#00");
    EXPECT_EQ(GdbRemote::Frame("S05"), "$S05#b8");
}

TEST(HexTest, ConvertsBothWaysAndRefusesBadDigits) {
    EXPECT_EQ(GdbRemote::ToHex({0x00, 0xAB, 0x7F}), "00ab7f");
    EXPECT_EQ(GdbRemote::FromHex("00aB7f"), (std::vector<std::uint8_t>{0x00, 0xAB, 0x7F}));
    EXPECT_FALSE(GdbRemote::FromHex("abc"));
    EXPECT_FALSE(GdbRemote::FromHex("0g"));
    EXPECT_EQ(GdbRemote::ParseHexNumber("800060"), 0x800060u);
    EXPECT_FALSE(GdbRemote::ParseHexNumber(""));
    EXPECT_FALSE(GdbRemote::ParseHexNumber("1ffffffff"));
    EXPECT_FALSE(GdbRemote::ParseHexNumber("23", 0x22));
}

TEST(UnescapeTest, EscapedBytesAreXoredAndATrailingEscapeRefused) {
    EXPECT_EQ(GdbRemote::Unescape("a}\x03}]"), (std::vector<std::uint8_t>{'a', '#', '}'}));
    EXPECT_FALSE(GdbRemote::Unescape("ab}"));
}

}  // namespace
