// The disassembler beside avr-objdump: every 16-bit word as the first word of an instruction,
// and the ATtiny13 programs as avr-gcc builds them.

#include "avr_disassembler.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Checks AvrDisassembler::Disassemble against what avr-objdump prints. Objdump runs the tool and
// turns its listing into Listed entries keyed by byte address, which the tests look up or walk.
// One test writes every 16-bit word to a temporary file and compares the two readings word by
// word; the other, built only when TM_AVR_ELF_DIR is defined, does so for whole programs. Texts
// are compared exactly, so the parser must bring operands to the same spacing that the
// disassembler uses.
struct Listed {
    std::string text;  // mnemonic and operands, one blank between
    std::string comment;
    std::vector<std::uint16_t> words;  // the instruction's words as listed
};

// Text that is empty or all blanks is answered early, since substr would throw if it were given
// npos as its start.
std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) return "";
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// avr-objdump's lines "  addr:\tbytes\tmnemonic\toperands\t; comment", by address.
std::map<std::uint32_t, Listed> Objdump(const std::string& arguments) {
    std::map<std::uint32_t, Listed> listed;
    // The arguments go through the shell as they are, so a path with blanks in it would be split.
    FILE* const pipe = popen((std::string(TM_AVR_OBJDUMP) + " " + arguments).c_str(), "r");
    EXPECT_NE(pipe, nullptr);
    // The expectation above only records the failure and lets the function go on, so reading from
    // a null pipe has to be prevented here.
    if (pipe == nullptr) return listed;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) {
        std::string line(buffer);
        if (!line.empty() && line.back() == '\n') line.pop_back();
        // Instruction lines have a colon and a tab after the address. Headings and labels such as
        // "00000000 <main>:" do not, and are passed over.
        const std::size_t colon = line.find(":\t");
        if (colon == std::string::npos) continue;
        std::istringstream fields(line.substr(colon + 2));
        std::string bytes, mnemonic, operands;
        std::getline(fields, bytes, '\t');
        std::getline(fields, mnemonic, '\t');
        // Reads to the end of the line instead of the next tab, because the comment follows after
        // another tab. An instruction without operands leaves this empty.
        std::getline(fields, operands);
        std::string comment;
        if (const std::size_t semicolon = operands.find(';'); semicolon != std::string::npos) {
            comment = Trimmed(operands.substr(semicolon + 1));
            operands = operands.substr(0, semicolon);
        }
        operands = Trimmed(operands);
        std::vector<std::uint16_t> instructionWords;
        std::istringstream hexBytes(bytes);
        // Bytes are listed low one first, so "ab 0f" becomes 0x0FAB. The shift binds tighter than
        // the or, and the loop ends when no full pair is left.
        for (unsigned low = 0, high = 0; hexBytes >> std::hex >> low >> high;)
            instructionWords.push_back(static_cast<std::uint16_t>(low | high << 8));
        const std::uint32_t address =
            static_cast<std::uint32_t>(std::stoul(line.substr(0, colon), nullptr, 16));
        // The blank is added only when there are operands, so "nop" carries none at its end.
        listed[address] = {operands.empty() ? mnemonic : mnemonic + " " + operands, comment,
                           instructionWords};
    }
    pclose(pipe);
    return listed;
}

// Writes the words low byte first, the order in which avr-objdump reads them. mkstemp fills in the
// name and creates the file; its descriptor is closed at once because the stream opens the file
// again by name. The caller removes the file.
std::string TemporaryFile(const std::vector<std::uint16_t>& words) {
    char name[] = "/tmp/avr_disassembler_test_XXXXXX";
    const int descriptor = mkstemp(name);
    EXPECT_GE(descriptor, 0);
    close(descriptor);
    std::ofstream file(name, std::ios::binary);
    for (const std::uint16_t word : words) {
        const char bytes[2] = {static_cast<char>(word & 0xFF), static_cast<char>(word >> 8)};
        file.write(bytes, 2);
    }
    return name;
}

// The instructions avr-objdump knows that the ATtiny13 does not have.
const std::set<std::string> kNotOnTheChip = {"mul", "muls", "mulsu", "fmul",   "fmuls", "fmulsu",
                                             "jmp", "call", "eijmp", "eicall", "elpm",  "des",
                                             "xch", "las",  "lac",   "lat",    "spm",   ".word"};

// Without a blank, find gives npos and the whole text is the mnemonic, as for "ret".
std::string Mnemonic(const std::string& text) {
    return text.substr(0, text.find(' '));
}

TEST(DisassemblerTest, ReadsEveryWordAsAvrObjdumpDoes) {
    // Each word followed by an address with letters in it, for LDS and STS; every instruction
    // two words apart.
    constexpr std::uint16_t kAddressWord = 0x0FAB;
    std::vector<std::uint16_t> words;
    // The counter is wider than 16 bits because a 16-bit one would wrap from 0xFFFF to 0 and never
    // end the loop.
    for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
        words.push_back(static_cast<std::uint16_t>(word));
        words.push_back(kAddressWord);
    }
    const std::string file = TemporaryFile(words);
    const std::map<std::uint32_t, Listed> listed = Objdump("-D -b binary -m avr25 " + file);
    // Objdump has read the listing to its end and closed the pipe by now, so the file is no longer
    // needed.
    std::remove(file.c_str());
    // Two words of two bytes for each of the 0x10000 first words, 262144 bytes in all.
    constexpr std::uint32_t kFileBytes = 4 * 0x10000;

    std::set<std::string> mnemonics;
    for (std::uint32_t word = 0; word <= 0xFFFF; ++word) {
        // Word 0x0010 stands at byte 0x40. After a one-word instruction the listing also has an
        // entry for the address word, at 0x42 here, which is never looked up.
        const std::uint32_t address = 4 * word;
        const auto found = listed.find(address);
        // Stops the test here, as the entry is dereferenced below.
        ASSERT_NE(found, listed.end()) << std::hex << word;
        const AvrDisassembler::Instruction shown = AvrDisassembler::Disassemble(
            address, static_cast<std::uint16_t>(word), kAddressWord, kFileBytes);
        const Listed& expected = found->second;
        // A word the chip lacks must be one that avr-objdump reads as a listed foreign mnemonic,
        // and must be shown as data, such as ".word 0x0010" for 0x0010. It skips the comparison of
        // texts.
        if (!shown.chipHas) {
            EXPECT_EQ(kNotOnTheChip.count(Mnemonic(expected.text)), 1u)
                << std::hex << word << ": avr-objdump reads \"" << expected.text << "\"";
            char data[16];
            std::snprintf(data, sizeof data, ".word 0x%04x", word);
            EXPECT_EQ(shown.text, data);
            continue;
        }
        mnemonics.insert(Mnemonic(shown.text));
        ASSERT_EQ(shown.text, expected.text) << std::hex << "word " << word;
        // rfind with position 0 matches only at the start of the text, so this asks whether the
        // mnemonic begins with lds or sts, the two that take the address word along.
        EXPECT_EQ(shown.words,
                  expected.text.rfind("lds", 0) == 0 || expected.text.rfind("sts", 0) == 0 ? 2 : 1)
            << shown.text;
        if (shown.target) {
            char target[16];
            std::snprintf(target, sizeof target, "0x%x", *shown.target);
            // A raw binary has no symbols, so the whole comment must be the target's address.
            EXPECT_EQ(expected.comment, target) << shown.text;
        }
    }
    // Every instruction the ATtiny13 has (the branches by their flags, BSET and BCLR by theirs).
    const std::set<std::string> chipHas = {
        "adc",   "add",   "adiw", "and",  "andi", "asr",  "bld",  "brcc", "brcs", "break",
        "breq",  "brge",  "brhc", "brhs", "brid", "brie", "brlt", "brmi", "brne", "brpl",
        "brtc",  "brts",  "brvc", "brvs", "bst",  "cbi",  "clc",  "clh",  "cli",  "cln",
        "cls",   "clt",   "clv",  "clz",  "com",  "cp",   "cpc",  "cpi",  "cpse", "dec",
        "eor",   "icall", "ijmp", "in",   "inc",  "ld",   "ldd",  "ldi",  "lds",  "lpm",
        "lsr",   "mov",   "movw", "neg",  "nop",  "or",   "ori",  "out",  "pop",  "push",
        "rcall", "ret",   "reti", "rjmp", "ror",  "sbc",  "sbci", "sbi",  "sbic", "sbis",
        "sbiw",  "sbrc",  "sbrs", "sec",  "seh",  "sei",  "sen",  "ses",  "set",  "sev",
        "sez",   "sleep", "spm",  "st",   "std",  "sts",  "sub",  "subi", "swap", "wdr"};
    // Equality works both ways: an instruction that no word produced fails the test just as an
    // unexpected mnemonic does.
    EXPECT_EQ(mnemonics, chipHas);
}

}  // namespace

#ifdef TM_AVR_ELF_DIR
// The parameter is a program's file name without its folder and ".elf".
class ProgramTest : public ::testing::TestWithParam<const char*> {};

// As avr-objdump -d lists the program, its jumps' targets too; its flash is the ATtiny13's.
TEST_P(ProgramTest, ReadsTheProgramAsAvrObjdumpDoes) {
    const std::map<std::uint32_t, Listed> listed =
        Objdump(std::string("-d ") + TM_AVR_ELF_DIR + "/" + GetParam() + ".elf");
    // If avr-objdump could not read the program, the listing would be empty and the loop below
    // would pass without comparing anything.
    ASSERT_GT(listed.size(), 20u);
    for (const auto& [address, expected] : listed) {
        ASSERT_FALSE(expected.words.empty()) << std::hex << address;
        // A table in the flash, listed as bytes.
        if (expected.words.size() > 2) continue;
        // A one-word instruction has no second word in its entry, so 0 stands in for it.
        const std::uint16_t next = expected.words.size() > 1 ? expected.words[1] : 0;
        const AvrDisassembler::Instruction shown =
            AvrDisassembler::Disassemble(address, expected.words[0], next);
        EXPECT_EQ(shown.text, expected.text) << std::hex << "at 0x" << address;
        EXPECT_EQ(static_cast<std::size_t>(shown.words), expected.words.size()) << shown.text;
        EXPECT_EQ(shown.chipHas, Mnemonic(expected.text) != ".word") << shown.text;
        if (shown.target) {
            char target[16];
            std::snprintf(target, sizeof target, "0x%x", *shown.target);
            // With symbols in the file the address may be followed by a name, as in "0x3a
            // <main+0x4>", so only the part before the first blank is compared.
            EXPECT_EQ(expected.comment.substr(0, expected.comment.find(' ')), target) << shown.text;
        }
    }
}

// Each name needs its built .elf in TM_AVR_ELF_DIR, or its test fails at the size check.
INSTANTIATE_TEST_SUITE_P(Examples, ProgramTest,
                         ::testing::Values("interface", "blink", "button", "morse", "plus_one"));
#endif
