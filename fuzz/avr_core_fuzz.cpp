// libFuzzer target: the virtual board's core runs any program from any register state for a
// million cycles, with the board's inputs changing under it, its promises as traps.
#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string>

#include "avr_core.h"

namespace {

using Flash = std::array<std::uint8_t, AvrCore::kFlashBytes>;

constexpr std::uint64_t kRunCycles = 1'000'000;
constexpr int kPinCount = 6;
constexpr int kInputChanges = 16;
// The input's first bytes: r0 to r31, SREG, SPL, then a byte for each change of an input.
constexpr std::size_t kRegisterBytes = 34;
constexpr std::size_t kStateBytes = kRegisterBytes + kInputChanges;
// The longest instruction (a return into a sleep's wake-up) and an interrupt's entry.
constexpr std::uint64_t kLongestOvershoot = 8;

void Require(bool promise) {
    if (!promise) __builtin_trap();
}

void Put(Flash& flash, std::size_t& at, std::uint16_t word) {
    flash[at++] = static_cast<std::uint8_t>(word);
    flash[at++] = static_cast<std::uint8_t>(word >> 8);
}

std::uint16_t Ldi(int reg, std::uint8_t value) {
    return static_cast<std::uint16_t>(0xE000 | (value & 0xF0) << 4 | (reg - 16) << 4 |
                                      (value & 0x0F));
}

// A start that loads the registers, SPL and SREG from the input, then the input as the
// program, the rest of the flash erased; the program may jump anywhere, back into the start too.
Flash Program(const std::uint8_t* data, std::size_t size) {
    Flash flash;
    flash.fill(0xFF);
    std::size_t at = 0;
    const auto state = [&](std::size_t index) -> std::uint8_t {
        return index < size ? data[index] : 0;
    };
    for (int reg = 0; reg < 16; ++reg) {
        Put(flash, at, Ldi(16, state(static_cast<std::size_t>(reg))));
        Put(flash, at, static_cast<std::uint16_t>(0x2E00 | reg << 4));  // mov reg,r16
    }
    Put(flash, at, Ldi(16, state(33)));
    Put(flash, at, 0xBF0D);  // out SPL,r16
    Put(flash, at, Ldi(16, state(32)));
    Put(flash, at, 0xBF0F);  // out SREG,r16
    for (int reg = 16; reg < 32; ++reg)
        Put(flash, at, Ldi(reg, state(static_cast<std::size_t>(reg))));
    if (size > kStateBytes)
        std::copy_n(data + kStateBytes, std::min(size - kStateBytes, flash.size() - at),
                    flash.begin() + static_cast<std::ptrdiff_t>(at));
    return flash;
}

}  // namespace

// The word a stop for a word the chip does not have names, checked against the flash.
std::size_t ForeignWordAt(const std::string& reason, const Flash& flash) {
    unsigned word = 0;
    unsigned address = 0;  // a byte address, as the listing gives it
    Require(std::sscanf(reason.c_str(), "ungültiger Befehl %4X an Adresse %4X", &word, &address) ==
            2);
    Require(address % 2 == 0 && address < flash.size());
    Require((flash[address] | flash[address + 1] << 8) == static_cast<int>(word));
    return address / 2;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    Flash flash = Program(data, size);
    // One core for every input, as the board keeps its one through every program it is given
    // (simavr's end of a core does not free all it made for it: the one core lives on).
    static AvrCore& core = *new AvrCore;
    for (int pin = 0; pin < kPinCount; ++pin) core.SetInput(pin, false);
    for (int channel = 0; channel < 4; ++channel) core.SetAnalogInput(channel, 0);
    std::uint64_t lastChange = core.Cycle();
    core.SetOutputListener([&](int pin, AvrCore::Drive, std::uint64_t cycle) {
        Require(pin >= 0 && pin < kPinCount);
        Require(cycle >= lastChange && cycle <= core.Cycle());
        lastChange = cycle;
    });
    core.Reset(flash);
    const std::uint64_t start = core.Cycle();  // the core counts on through resets

    // The inputs change at even steps through the run: a pin's level or an analog voltage. A
    // word the chip does not have becomes a NOP and the program starts again, so that random
    // programs run on for the whole run; a crash of the core ends it.
    for (int change = 0; change <= kInputChanges; ++change) {
        const std::uint64_t until =
            start + kRunCycles * static_cast<std::uint64_t>(change + 1) / (kInputChanges + 1);
        core.RunTo(until);
        while (core.Stopped() && core.StopReason() != "Absturz des Kerns") {
            const std::size_t word = ForeignWordAt(core.StopReason(), flash);
            flash[2 * word] = 0;
            flash[2 * word + 1] = 0;
            core.Reset(flash);
            core.RunTo(until);
        }
        if (core.Stopped()) break;
        Require(core.Cycle() >= until && core.Cycle() <= until + kLongestOvershoot);
        if (change == kInputChanges) break;
        const std::size_t index = kRegisterBytes + static_cast<std::size_t>(change);
        const std::uint8_t input = index < size ? data[index] : 0;
        if ((input & 0x80) != 0)
            core.SetAnalogInput(input & 0x03, (input & 0x7C) * 40u);
        else
            core.SetInput(input % kPinCount, (input & 0x40) != 0);
    }
    return 0;
}
