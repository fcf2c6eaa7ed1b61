/*
 * Checks on the simulated board how a byte is clocked out over the serial port's DTR and TXD break
 * lines, and checks the four-byte instructions separately as plain data. The shift tests send one
 * byte, then read back the line changes the board recorded with their counter values: one test
 * compares the sequence and spacing of the calls, the other the DTR level that results. The
 * instruction tests compare builder results with literal bytes and send nothing.
 */
#include "isp_link.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "serial_line.h"
#include "sim_board.h"
#include "sim_port_fixture.h"

namespace {

using Line = PortPlatform::Line;

// A clock reading of the virtual counter is 5 us; a wait overshoots by at most two, and the
// reading that times a 1 bit's DTR pulse from before its call adds one.
constexpr double kSlackMillis = 0.016;

using IspLinkTest = SimPortFixture;

double MillisBetween(const SimBoard::LineChange& from, const SimBoard::LineChange& to) {
    return SimBoard::CounterToMillis(to.counter - from.counter);
}

// Both shift tests read exactly eight characters of bits, so a shorter string would be read past
// its end.
struct ShiftCase {
    std::uint8_t value;
    const char* bits;  // as DTR carries them, first bit first
};

void PrintTo(const ShiftCase& shift, std::ostream* out) {
    *out << shift.bits;
}

class IspShiftByteTest : public IspLinkTest, public ::testing::WithParamInterface<ShiftCase> {};

TEST_P(IspShiftByteTest, ClocksEachBitInFourPhasesMsbFirst) {
    const std::int64_t start = SimBoard::Now();
    IspShiftByte(GetParam().value);
    const std::int64_t end = SimBoard::Now();

    const std::vector<SimBoard::LineChange>& changes = SimBoard::LineChanges();
    // A 0 bit also counts four changes, since setting DTR off is recorded even when it is off
    // already. The assertion ends the test before a shorter list could be indexed.
    ASSERT_EQ(changes.size(), 32u);
    for (std::size_t bit = 0; bit < 8; ++bit) {
        SCOPED_TRACE("bit " + std::to_string(bit));
        const bool one = GetParam().bits[bit] == '1';
        const SimBoard::LineChange* phase = &changes[4 * bit];
        EXPECT_EQ(phase[0].line, Line::Dtr);
        EXPECT_EQ(phase[0].on, one);
        EXPECT_EQ(phase[1].line, Line::TxdBreak);
        EXPECT_TRUE(phase[1].on);
        EXPECT_EQ(phase[2].line, Line::TxdBreak);
        EXPECT_FALSE(phase[2].on);
        EXPECT_EQ(phase[3].line, Line::Dtr);
        EXPECT_FALSE(phase[3].on);
    }
    for (std::size_t i = 0; i + 1 < changes.size(); ++i) {
        EXPECT_GE(MillisBetween(changes[i], changes[i + 1]), 0.15) << "phase " << i;
        EXPECT_LE(MillisBetween(changes[i], changes[i + 1]), 0.15 + kSlackMillis) << "phase " << i;
    }
    // No change follows the last DTR-off, so its wait is measured up to the return. The whole byte
    // takes at least 32 * 0.15 = 4.8 ms.
    EXPECT_GE(SimBoard::CounterToMillis(end - changes.back().counter), 0.15);
    EXPECT_GE(SimBoard::CounterToMillis(end - start), 4.8);
    EXPECT_FALSE(SimBoard::State().dtr);
    EXPECT_FALSE(SimBoard::State().txdBreak);
}

TEST_P(IspShiftByteTest, GivesOneSeparateDtrPulseOf045MsForEachOneBit) {
    IspShiftByte(GetParam().value);
    std::vector<double> pulses;
    const SimBoard::LineChange* rise = nullptr;
    bool dtr = false;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges()) {
        // Skips calls that leave DTR as it was, such as both DTR calls of a 0 bit. As dtr starts
        // off, the first change kept is a rise, so rise is set before a pulse ends.
        if (change.line != Line::Dtr || change.on == dtr) continue;
        dtr = change.on;
        if (dtr)
            rise = &change;
        else
            pulses.push_back(MillisBetween(*rise, change));
    }
    const char* bits = GetParam().bits;
    // Neighbouring 1 bits must not merge: 0xFF has to give eight pulses, because DTR drops for the
    // fourth phase of each bit. Two merged bits would last about 1.05 ms and also break the upper
    // bound below.
    EXPECT_EQ(pulses.size(), static_cast<std::size_t>(std::count(bits, bits + 8, '1')));
    for (const double pulse : pulses) {
        EXPECT_GE(pulse, 0.45);
        EXPECT_LE(pulse, 0.45 + 3 * kSlackMillis);
    }
}

INSTANTIATE_TEST_SUITE_P(Bytes, IspShiftByteTest,
                         ::testing::Values(ShiftCase{0xAC, "10101100"}, ShiftCase{0x53, "01010011"},
                                           ShiftCase{0x00, "00000000"},
                                           ShiftCase{0xFF, "11111111"}));

struct EncodingCase {
    const char* name;
    IspInstruction instruction;
    IspInstruction bytes;
};

void PrintTo(const EncodingCase& encoding, std::ostream* out) {
    *out << encoding.name;
}

class IspEncodingTest : public ::testing::TestWithParam<EncodingCase> {};

TEST_P(IspEncodingTest, SendsTheBytesOfTheInstructionSet) {
    EXPECT_EQ(GetParam().instruction, GetParam().bytes);
}

// The page cases follow the word address, 16 words a page, high byte first: page 15 gives 0x00F0,
// page 16 carries into the second byte as 0x0100, and page 156 gives 2496 = 0x09C0.
INSTANTIATE_TEST_SUITE_P(
    Instructions, IspEncodingTest,
    ::testing::Values(
        EncodingCase{"ProgrammingEnable", ProgrammingEnable(), {0xAC, 0x53, 0x00, 0x00}},
        EncodingCase{"ChipErase", ChipErase(), {0xAC, 0x80, 0x00, 0x00}},
        EncodingCase{"LoadLowWord5", LoadProgramMemoryPageLow(5, 0x9A), {0x40, 0x00, 0x05, 0x9A}},
        EncodingCase{
            "LoadHighWord15", LoadProgramMemoryPageHigh(15, 0xC1), {0x48, 0x00, 0x0F, 0xC1}},
        EncodingCase{"WritePage0", WriteProgramMemoryPage(0), {0x4C, 0x00, 0x00, 0x00}},
        EncodingCase{"WritePage1", WriteProgramMemoryPage(1), {0x4C, 0x00, 0x10, 0x00}},
        EncodingCase{"WritePage15", WriteProgramMemoryPage(15), {0x4C, 0x00, 0xF0, 0x00}},
        EncodingCase{"WritePage16", WriteProgramMemoryPage(16), {0x4C, 0x01, 0x00, 0x00}},
        EncodingCase{"WritePage31", WriteProgramMemoryPage(31), {0x4C, 0x01, 0xF0, 0x00}},
        EncodingCase{"WritePage156", WriteProgramMemoryPage(156), {0x4C, 0x09, 0xC0, 0x00}}),
    [](const ::testing::TestParamInfo<EncodingCase>& encoding) {
        // GoogleTest accepts only unique names of letters, digits and underscores here.
        return std::string(encoding.param.name);
    });

}  // namespace
