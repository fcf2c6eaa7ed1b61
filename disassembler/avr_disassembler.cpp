/*
 * Turns one flash word of AVR code into assembler text, and a word it doesn't know into a .word
 * line. Disassemble picks a group by the top four bits, and the group's function cuts registers,
 * constants and offsets out of the word with Bits. The results carry the text, the length in
 * words, whether it is an instruction and, for relative jumps and branches, the target address.
 * Nothing is kept between calls, so the caller walks the flash and must step by the length
 * returned.
 */
#include "avr_disassembler.h"

#include <cstdio>
#include <utility>

namespace AvrDisassembler {

namespace {

// The buffer takes 47 characters and the end mark; snprintf would cut a longer text rather than
// overrun it.
std::string Format(const char* format, auto... values) {
    char text[48];
    std::snprintf(text, sizeof text, format, values...);
    return text;
}

// Takes count bits from bit low upward. count must stay below the width of unsigned, or the shift
// is undefined.
unsigned Bits(std::uint16_t word, int low, int count) {
    return (word >> low) & ((1u << count) - 1u);
}

// The destination register, bits 4 to 8: 0x0C12 gives 1, as in "add r1, r2".
unsigned Rd5(std::uint16_t word) {
    return Bits(word, 4, 5);
}

// The source register is split: its top bit is bit 9, the other four are bits 0 to 3. 0x0E1F gives
// 16 + 15 = 31, as in "add r1, r31".
unsigned Rr5(std::uint16_t word) {
    return Bits(word, 9, 1) << 4 | Bits(word, 0, 4);
}

Instruction Text(std::string text) {
    return {std::move(text), 1, true, std::nullopt};
}

Instruction Data(std::uint16_t word) {
    return {Format(".word 0x%04x", word), 1, false, std::nullopt};
}

// A relative jump of offset words from the word after the instruction.
Instruction Relative(const char* mnemonic, int offset, std::uint32_t address,
                     std::uint32_t flashBytes) {
    // Offsets count words, addresses bytes. The target wraps around the flash: from address 0 an
    // offset of -2 words gives 0 + 2 - 4 = -2, and in 1024 bytes that is 1022. The remainder of a
    // negative number is negative in C++, hence adding size and taking it again. flashBytes must
    // not be 0.
    const int bytes = 2 * offset;
    const auto size = static_cast<std::int64_t>(flashBytes);
    const std::int64_t target =
        ((static_cast<std::int64_t>(address) + 2 + bytes) % size + size) % size;
    return {Format("%s .%c%d", mnemonic, bytes < 0 ? '-' : '+', bytes < 0 ? -bytes : bytes), 1,
            true, static_cast<std::uint32_t>(target)};
}

int Signed(unsigned value, int bits) {
    // Two's complement of the given width: the sign bit counts negative. With 7 bits 0x7E is 62 -
    // 64 = -2.
    const unsigned sign = 1u << (bits - 1);
    return static_cast<int>(value & (sign - 1)) - static_cast<int>(value & sign);
}

// 0000 xxxx: the two-register group with MOVW and NOP; the ATtiny13 has no multiplication.
Instruction Group0(std::uint16_t word) {
    // Kind 0 has no name here, as it holds no plain two-register instruction and is split further
    // below.
    static constexpr const char* kTwoRegisters[] = {nullptr, "cpc", "sbc", "add"};
    const unsigned kind = Bits(word, 10, 2);
    if (kind != 0) return Text(Format("%s r%u, r%u", kTwoRegisters[kind], Rd5(word), Rr5(word)));
    if (word == 0) return Text("nop");
    // MOVW names even registers by half their number: 0x01CE has 12 and 14, so "movw r24, r28".
    if (Bits(word, 8, 2) == 1)
        return Text(Format("movw r%u, r%u", 2 * Bits(word, 4, 4), 2 * Bits(word, 0, 4)));
    return Data(word);
}

Instruction TwoRegisters(std::uint16_t word) {
    // 0001 00 cpse, 01 cp, 10 sub, 11 adc; 0010 00 and, 01 eor, 10 or, 11 mov
    static constexpr const char* kNames[] = {"cpse", "cp", "sub", "adc", "and", "eor", "or", "mov"};
    // The top four bits, 1 or 2, choose the half of the table and bits 10 and 11 the entry: 0x2C12
    // gives 4 + 3 = 7, "mov r1, r2". Aliases aren't recognized, so a clr appears as eor of a
    // register with itself.
    const unsigned index = (Bits(word, 12, 4) - 1) * 4 + Bits(word, 10, 2);
    return Text(Format("%s r%u, r%u", kNames[index], Rd5(word), Rr5(word)));
}

Instruction Immediate(std::uint16_t word) {
    // In order of the top four bits from 3 to 7; LDI with 0xE lies apart. Only four bits name the
    // register, so these reach r16 to r31: 0xE50A is "ldi r16, 0x5A".
    static constexpr const char* kNames[] = {"cpi", "sbci", "subi", "ori", "andi"};
    const unsigned k = Bits(word, 8, 4) << 4 | Bits(word, 0, 4);
    const char* name = Bits(word, 12, 4) == 0xE ? "ldi" : kNames[Bits(word, 12, 4) - 3];
    return Text(Format("%s r%u, 0x%02X", name, 16 + Bits(word, 4, 4), k));
}

// 10q0 qqsd dddd bqqq: LDD and STD with a displacement, LD and ST without.
Instruction Displaced(std::uint16_t word) {
    // The displacement, 0 to 63, lies in three pieces: bit 13, bits 10 and 11, bits 0 to 2. 0x8189
    // gives 1 with Y and register 24, "ldd r24, Y+1".
    const unsigned q = Bits(word, 13, 1) << 5 | Bits(word, 10, 2) << 3 | Bits(word, 0, 3);
    const char pointer = Bits(word, 3, 1) != 0 ? 'Y' : 'Z';
    const unsigned r = Rd5(word);
    const bool store = Bits(word, 9, 1) != 0;
    if (q == 0)
        return Text(store ? Format("st %c, r%u", pointer, r) : Format("ld r%u, %c", r, pointer));
    return Text(store ? Format("std %c+%u, r%u", pointer, q, r)
                      : Format("ldd r%u, %c+%u", r, pointer, q));
}

// 1001 00sd dddd mmmm: loads and stores through X, Y, Z, LDS, STS, LPM, PUSH, POP.
Instruction LoadStore(std::uint16_t word, std::uint16_t next) {
    // Indexed by the low four bits. Plain Y and Z are missing because they are displacements of 0,
    // which Displaced handles.
    static constexpr const char* kPointers[16] = {
        nullptr, "Z+", "-Z", nullptr, nullptr, nullptr, nullptr, nullptr,
        nullptr, "Y+", "-Y", nullptr, "X",     "X+",    "-X",    nullptr};
    const bool store = Bits(word, 9, 1) != 0;
    const unsigned r = Rd5(word);
    const unsigned mode = Bits(word, 0, 4);
    // The only two-word form: the data address is the next word, and the length 2 keeps the caller
    // from decoding that address as an instruction.
    if (mode == 0) {
        return {store ? Format("sts 0x%04X, r%u", next, r) : Format("lds r%u, 0x%04X", r, next), 2,
                true, std::nullopt};
    }
    if (mode == 0xF) return Text(Format(store ? "push r%u" : "pop r%u", r));
    // Only as loads are modes 4 and 5 LPM; with the store bit set they have no pointer name and
    // end as data.
    if (!store && (mode == 4 || mode == 5))
        return Text(Format("lpm r%u, %s", r, mode == 4 ? "Z" : "Z+"));
    if (kPointers[mode] == nullptr) return Data(word);
    return Text(store ? Format("st %s, r%u", kPointers[mode], r)
                      : Format("ld r%u, %s", r, kPointers[mode]));
}

// 1001 010x: one-register instructions, the SREG flags, the fixed words, ADIW and SBIW.
Instruction Group94(std::uint16_t word) {
    static constexpr const char* kOneRegister[8] = {"com",   "neg", "swap", "inc",
                                                    nullptr, "asr", "lsr",  "ror"};
    static constexpr const char* kSet[8] = {"sec", "sez", "sen", "sev", "ses", "seh", "set", "sei"};
    static constexpr const char* kClear[8] = {"clc", "clz", "cln", "clv",
                                              "cls", "clh", "clt", "cli"};
    const unsigned low = Bits(word, 0, 4);
    // Entry 4 is empty and falls through every test to the default of the switch, so it is shown
    // as data.
    if (low < 8 && kOneRegister[low] != nullptr)
        return Text(Format("%s r%u", kOneRegister[low], Rd5(word)));
    if (low == 0xA) return Text(Format("dec r%u", Rd5(word)));
    // Bit 8 clear means a flag instruction, set one of the fixed words below. Bits 4 to 6 number
    // the flag and bit 7 says clear: 0x9478 is sei, 0x94F8 cli.
    if (low == 0x8 && Bits(word, 8, 1) == 0) {
        const unsigned flag = Bits(word, 4, 3);
        return Text(Bits(word, 7, 1) != 0 ? kClear[flag] : kSet[flag]);
    }
    switch (word) {
        case 0x9409:
            return Text("ijmp");
        case 0x9509:
            return Text("icall");
        case 0x9508:
            return Text("ret");
        case 0x9518:
            return Text("reti");
        case 0x9588:
            return Text("sleep");
        case 0x9598:
            return Text("break");
        case 0x95A8:
            return Text("wdr");
        case 0x95C8:
            return Text("lpm");
        case 0x95E8:
            return Text("spm");
        default:
            return Data(word);
    }
}

Instruction Word(std::uint16_t word) {
    // The constant, 0 to 63, is split around the register bits, and two bits choose among the
    // pairs from r24, r26, r28 and r30: 0x9631 is "adiw r30, 0x01".
    const unsigned k = Bits(word, 6, 2) << 4 | Bits(word, 0, 4);
    const char* name = Bits(word, 8, 1) != 0 ? "sbiw" : "adiw";
    return Text(Format("%s r%u, 0x%02x", name, 24 + 2 * Bits(word, 4, 2), k));
}

Instruction IoBit(std::uint16_t word) {
    static constexpr const char* kNames[] = {"cbi", "sbic", "sbi", "sbis"};
    // Five address bits reach only I/O addresses 0 to 0x1F: 0x9AC0 is "sbi 0x18, 0".
    return Text(
        Format("%s 0x%02x, %u", kNames[Bits(word, 8, 2)], Bits(word, 3, 5), Bits(word, 0, 3)));
}

Instruction InOut(std::uint16_t word) {
    // Six address bits, the upper two from bits 9 and 10: 0xBF8F is "out 0x3f, r24".
    const unsigned a = Bits(word, 9, 2) << 4 | Bits(word, 0, 4);
    return Text(Bits(word, 11, 1) != 0 ? Format("out 0x%02x, r%u", a, Rd5(word))
                                       : Format("in r%u, 0x%02x", Rd5(word), a));
}

Instruction Branch(std::uint16_t word, std::uint32_t address, std::uint32_t flashBytes) {
    static constexpr const char* kIfSet[8] = {"brcs", "breq", "brmi", "brvs",
                                              "brlt", "brhs", "brts", "brie"};
    static constexpr const char* kIfClear[8] = {"brcc", "brne", "brpl", "brvc",
                                                "brge", "brhc", "brtc", "brid"};
    // The low three bits number the flag for both tables, bit 10 chooses between set and clear.
    // 0xF7F1 has flag 1 with bit 10 set and an offset of -2 words: "brne .-4".
    const unsigned flag = Bits(word, 0, 3);
    return Relative(Bits(word, 10, 1) != 0 ? kIfClear[flag] : kIfSet[flag],
                    Signed(Bits(word, 3, 7), 7), address, flashBytes);
}

// 1111 1xxx: BLD, BST, SBRC, SBRS; bit 3 set is no instruction.
Instruction RegisterBit(std::uint16_t word) {
    static constexpr const char* kNames[] = {"bld", "bst", "sbrc", "sbrs"};
    if (Bits(word, 3, 1) != 0) return Data(word);
    return Text(Format("%s r%u, %u", kNames[Bits(word, 9, 2)], Rd5(word), Bits(word, 0, 3)));
}

}  // namespace

// next matters only to LDS and STS; at the end of the flash the caller still has to pass some
// value. address and flashBytes serve the jump targets alone.
Instruction Disassemble(std::uint32_t address, std::uint16_t word, std::uint16_t next,
                        std::uint32_t flashBytes) {
    switch (Bits(word, 12, 4)) {
        case 0x0:
            return Group0(word);
        case 0x1:
        case 0x2:
            return TwoRegisters(word);
        case 0x3:
        case 0x4:
        case 0x5:
        case 0x6:
        case 0x7:
        case 0xE:
            return Immediate(word);
        case 0x8:
        case 0xA:
            return Displaced(word);
        case 0x9:
            // The top four bits don't settle this group; bits 9 to 11 divide it further.
            switch (Bits(word, 9, 3)) {
                case 0:
                case 1:
                    return LoadStore(word, next);
                case 2:
                    return Group94(word);
                case 3:
                    return Word(word);
                case 4:
                case 5:
                    return IoBit(word);
                default:
                    return Data(word);  // MUL
            }
        case 0xB:
            return InOut(word);
        case 0xC:
            // Twelve bits reach from -2048 to 2047 words, further than a small flash is long, so
            // Relative's wrap matters here.
            return Relative("rjmp", Signed(Bits(word, 0, 12), 12), address, flashBytes);
        case 0xD:
            return Relative("rcall", Signed(Bits(word, 0, 12), 12), address, flashBytes);
        case 0xF:
            return Bits(word, 11, 1) != 0 ? RegisterBit(word) : Branch(word, address, flashBytes);
    }
    return Data(word);
}

}  // namespace AvrDisassembler
