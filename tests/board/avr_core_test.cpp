// The board's core beside simavr stepping the same core with avr_run: the same program with
// the same inputs at the same cycles drives its pins the same way at the same cycles, through
// its timers, its interrupts and its sleeps.

#include "avr_core.h"

#include <gtest/gtest.h>
#include <simavr/avr_extint.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>

#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace {

using Flash = std::array<std::uint8_t, AvrCore::kFlashBytes>;
using Drive = AvrCore::Drive;

constexpr int kPinCount = 6;
constexpr int kRxPin = 2;  // the interface firmware's serial input
constexpr std::uint64_t kBitCycles = 125;

struct PinChange {
    int pin;
    Drive drive;
    std::uint64_t cycle;
    bool operator==(const PinChange&) const = default;
};

void PrintTo(const PinChange& change, std::ostream* out) {
    *out << "PB" << change.pin << " -> " << static_cast<int>(change.drive) << " at cycle "
         << change.cycle;
}

// srec_cat's reading of a program.
Flash Image(const std::string& path) {
    Flash flash{};
    std::ifstream file(path, std::ios::binary);
    file.read(reinterpret_cast<char*>(flash.data()), static_cast<std::streamsize>(flash.size()));
    EXPECT_EQ(file.gcount(), static_cast<std::streamsize>(flash.size())) << path;
    return flash;
}

avr_cycle_count_t EndSleep(avr_t*, avr_cycle_count_t, void*) {
    return 0;
}

void NoSleep(avr_t*, avr_cycle_count_t) {}

// simavr's own step, avr_run, on a core set up as the board sets up its own, which sleeps no
// further than the cycle it is run to.
class SteppedCore {
  public:
    explicit SteppedCore(const Flash& flash) : core_(avr_make_mcu_by_name("attiny13")) {
        avr_init(core_);
        core_->frequency = AvrCore::kClockHz;
        core_->sleep = NoSleep;
        core_->log = 0;
        core_->codeend = core_->flashend;
        std::memcpy(core_->flash, flash.data(), flash.size());
        std::memset(core_->data, 0, core_->ramend + 1u);
        avr_reset(core_);
        avr_extint_set_strict_lvl_trig(core_, EXTINT_IRQ_OUT_INT0, 0);
        for (int irq = 0; irq < IOPORT_IRQ_COUNT; ++irq)
            avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), irq)->value = 0;
        for (int pin = 0; pin < kPinCount; ++pin) avr_irq_register_notify(Pin(pin), Notified, this);
        avr_irq_register_notify(
            avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), IOPORT_IRQ_DIRECTION_ALL), Notified,
            this);
    }
    ~SteppedCore() {
        avr_terminate(core_);
        std::free(core_);
    }
    SteppedCore(const SteppedCore&) = delete;
    SteppedCore& operator=(const SteppedCore&) = delete;

    void RunTo(std::uint64_t cycle) {
        bool endArmed = false;
        while (core_->cycle < cycle) {
            if (core_->state == cpu_Sleeping && !endArmed) {
                avr_cycle_timer_register(core_, cycle - core_->cycle, EndSleep, this);
                endArmed = true;
            }
            if (noted_ && core_->state == cpu_Running && core_->pc == *noted_)
                starts_.push_back(core_->cycle);
            const int state = avr_run(core_);
            ASSERT_NE(state, cpu_Crashed);
            ASSERT_NE(state, cpu_Done);
            // The chip's program counter has as many bits as its flash needs.
            core_->pc %= core_->flashend + 1;
        }
        if (endArmed) avr_cycle_timer_cancel(core_, EndSleep, this);
    }
    // One step of avr_run: an instruction, the timers due and an interrupt due after it.
    void StepOnce() {
        ASSERT_NE(avr_run(core_), cpu_Crashed);
        if (core_->pc > core_->flashend) core_->pc -= core_->flashend + 1;
    }
    // The cycle of every instruction run from now on that starts at address.
    void NoteStartsAt(std::uint16_t address) { noted_ = address; }
    const std::vector<std::uint64_t>& Starts() const { return starts_; }
    void SetInput(int pin, bool high) { avr_raise_irq(Pin(pin), high ? 1 : 0); }
    std::uint64_t Cycle() const { return core_->cycle; }
    std::uint16_t Pc() const { return static_cast<std::uint16_t>(core_->pc); }
    const std::vector<PinChange>& Changes() const { return changes_; }

  private:
    avr_irq_t* Pin(int pin) { return avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), pin); }

    static void Notified(avr_irq_t*, std::uint32_t, void* param) {
        auto* const self = static_cast<SteppedCore*>(param);
        avr_ioport_state_t port{};
        avr_ioctl(self->core_, AVR_IOCTL_IOPORT_GETSTATE('B'), &port);
        for (int pin = 0; pin < kPinCount; ++pin) {
            const unsigned bit = 1u << pin;
            const Drive drive = (port.ddr & bit) == 0    ? Drive::None
                                : (port.port & bit) != 0 ? Drive::High
                                                         : Drive::Low;
            Drive& known = self->drives_[static_cast<std::size_t>(pin)];
            if (drive == known) continue;
            known = drive;
            self->changes_.push_back({pin, drive, self->core_->cycle});
        }
    }

    avr_t* core_;
    std::optional<std::uint16_t> noted_;
    std::vector<std::uint64_t> starts_;
    std::array<Drive, kPinCount> drives_{};
    std::vector<PinChange> changes_;
};

struct InputEdge {
    std::uint64_t cycle;
    bool high;
};

// Serial frames into the interface firmware's input, a pin high being a start bit or a 0 bit:
// some back to back, some a few cycles apart, so that edges fall on every phase of its ticks.
std::vector<InputEdge> Frames(const std::string& text, std::uint64_t from) {
    std::vector<InputEdge> edges;
    std::uint64_t start = from;
    for (std::size_t index = 0; index < text.size(); ++index) {
        const auto value = static_cast<std::uint8_t>(text[index]);
        for (std::uint64_t bit = 0; bit < 10; ++bit) {
            const bool high = bit == 0 || (bit < 9 && ((value >> (bit - 1)) & 1) == 0);
            edges.push_back({start + bit * kBitCycles, high});
        }
        start += 10 * kBitCycles + (index % 3) * 41;
    }
    return edges;
}

struct CoreCase {
    const char* name;
    const char* image;                 // none: erased flash, or the words below
    std::vector<std::uint16_t> words;  // a program from address 0 in erased flash
    // A word the chip does not have as an instruction (MUL) where the program never runs.
    bool foreignWordAtTheEnd;
    std::vector<InputEdge> inputs;
    std::uint64_t runCycles;
    std::uint64_t sliceCycles;  // how far each run goes between inputs
    std::size_t fewestChanges;  // the program has driven its pins, not idled
};

void PrintTo(const CoreCase& shown, std::ostream* out) {
    *out << shown.name;
}

Flash FlashOf(const CoreCase& shown) {
    Flash flash;
    flash.fill(0xFF);
    if (shown.image != nullptr)
        flash = Image(std::string(TM_BOARD_IMAGES) + "/" + shown.image + ".bin");
    for (std::size_t word = 0; word < shown.words.size(); ++word) {
        flash[2 * word] = static_cast<std::uint8_t>(shown.words[word]);
        flash[2 * word + 1] = static_cast<std::uint8_t>(shown.words[word] >> 8);
    }
    if (shown.foreignWordAtTheEnd) {
        flash[flash.size() - 2] = 0x00;
        flash[flash.size() - 1] = 0x9C;
    }
    return flash;
}

// The case's runs on both cores: runs end at every input edge and, between them, at slices of
// the run. runCore runs the board's core to a cycle.
template <typename RunCore>
void RunBoth(const CoreCase& shown, AvrCore& core, SteppedCore& stepped, RunCore runCore) {
    std::vector<std::uint64_t> ends;
    for (std::uint64_t cycle = 0; cycle < shown.runCycles; cycle += shown.sliceCycles)
        ends.push_back(cycle);
    ends.push_back(shown.runCycles);
    auto input = shown.inputs.begin();
    auto slice = ends.begin();
    while (input != shown.inputs.end() || slice != ends.end()) {
        const bool edge =
            slice == ends.end() || (input != shown.inputs.end() && input->cycle <= *slice);
        const std::uint64_t end = edge ? input->cycle : *slice++;
        runCore(end);
        stepped.RunTo(end);
        ASSERT_EQ(core.Cycle(), stepped.Cycle()) << "run to cycle " << end;
        if (!edge) continue;
        core.SetInput(kRxPin, input->high);
        stepped.SetInput(kRxPin, input->high);
        ++input;
    }
}

using ChipDebug::HaltReason;

class CoreTest : public ::testing::TestWithParam<CoreCase> {};

TEST_P(CoreTest, DrivesThePinsAtTheCyclesThatSimavrsOwnStepDoes) {
    const CoreCase& shown = GetParam();
    const Flash flash = FlashOf(shown);
    AvrCore core;
    std::vector<PinChange> changes;
    core.SetOutputListener([&](int pin, Drive drive, std::uint64_t cycle) {
        changes.push_back({pin, drive, cycle});
    });
    core.Reset(flash);
    SteppedCore stepped(flash);

    RunBoth(shown, core, stepped, [&](std::uint64_t end) { core.RunTo(end); });

    EXPECT_FALSE(core.Stopped()) << core.StopReason();
    EXPECT_EQ(core.Cycle(), stepped.Cycle());
    EXPECT_EQ(changes, stepped.Changes());
    EXPECT_GE(changes.size(), shown.fewestChanges);
}

// Each pass through address 0 turns PB0 over (sbi DDRB,0; ldi r18,1; in r17,PORTB;
// eor r17,r18; out PORTB,r17), so that every wrap back to the start shows on the pin.
std::vector<std::uint16_t> TogglingPass(std::vector<std::uint16_t> jump) {
    std::vector<std::uint16_t> words{0x9AB8, 0xE021, 0xB318, 0x2712, 0xBB18};
    words.insert(words.end(), jump.begin(), jump.end());
    return words;
}

// The same behind a word the chip does not have (MUL), which the jump never reaches: the core
// runs the program an instruction at a time.
std::vector<std::uint16_t> StepByStep(std::vector<std::uint16_t> words) {
    words.push_back(0x9C00);
    return words;
}

// Halted at the end of every run and run on: no cycle passes while halted, and the pins change
// at the cycles simavr's own step changes them.
TEST_P(CoreTest, HaltedAtEveryRunsEndRunsOnAsSimavrsOwnStepDoes) {
    const CoreCase& shown = GetParam();
    const Flash flash = FlashOf(shown);
    AvrCore core;
    std::vector<PinChange> changes;
    core.SetOutputListener([&](int pin, Drive drive, std::uint64_t cycle) {
        changes.push_back({pin, drive, cycle});
    });
    core.Reset(flash);
    SteppedCore stepped(flash);

    RunBoth(shown, core, stepped, [&](std::uint64_t end) {
        core.Resume();
        core.RunTo(end);
        core.Halt();
        ASSERT_EQ(core.CurrentHalt()->reason, HaltReason::Requested);
        const std::uint64_t cycle = core.Cycle();
        const std::size_t changed = changes.size();
        core.RunTo(end + 50'000);
        ASSERT_EQ(core.Cycle(), cycle);
        ASSERT_EQ(changes.size(), changed);
    });

    EXPECT_EQ(changes, stepped.Changes());
    EXPECT_GE(changes.size(), shown.fewestChanges);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, CoreTest,
    ::testing::Values(
        // Compare-match ticks, pin-change interrupts and idle sleep between bytes; "0x20" is
        // answered with the levels of the pins.
        CoreCase{"InterfaceFirmwareEchoing",
                 "interface",
                 {},
                 false,
                 Frames("Echo, ok\x20zZ", 12'000),
                 40'000,
                 997,
                 40},
        // The same, run an instruction at a time as the chip checks each.
        CoreCase{"InterfaceFirmwareBesideAForeignWord",
                 "interface",
                 {},
                 true,
                 Frames("Echo, ok\x20zZ", 12'000),
                 40'000,
                 997,
                 40},
        // Asleep between timer overflows, woken by each.
        CoreCase{"SleeperWakingOnItsTimer", "sleeper", {}, false, {}, 1'400'000, 9'973, 5},
        // Through the flash and past its end, again and again.
        CoreCase{"ErasedFlashRunningThroughItsEnd", nullptr, {}, false, {}, 20'000, 1'999, 0},
        // A delay, two pushes of 0xFF and a return: back to word FFFF, far past the end.
        CoreCase{"ReturnToFFFFAfterADelay",
                 nullptr,
                 {0xE021, 0x9701, 0xF7F1, 0x952A, 0xF7E1, 0xEF0F, 0x930F, 0x930F, 0x9508},
                 false,
                 {},
                 1'100'000,
                 99'991,
                 0},
        // ldi r16,0x7F; push r16; push r16; ret
        CoreCase{"ReturnTo7F7F",
                 nullptr,
                 TogglingPass({0xE70F, 0x930F, 0x930F, 0x9508}),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        // ldi r30,0xFF; ldi r31,0xFF; ijmp
        CoreCase{"IndirectJumpToFFFF",
                 nullptr,
                 TogglingPass({0xEFEF, 0xEFFF, 0x9409}),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        // ldi r16,0x9F; out SPL,r16 (the stack as after a reset); ldi r30,0xFF; ldi r31,0xFF;
        // icall
        CoreCase{"IndirectCallToFFFF",
                 nullptr,
                 TogglingPass({0xE90F, 0xBF0D, 0xEFEF, 0xEFFF, 0x9509}),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        // sez; breq .-128: a branch from near the start to before it
        CoreCase{"BranchBackPastTheStart",
                 nullptr,
                 TogglingPass({0x9418, 0xF201}),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        CoreCase{"ReturnTo7F7FStepByStep",
                 nullptr,
                 StepByStep(TogglingPass({0xE70F, 0x930F, 0x930F, 0x9508})),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        CoreCase{"IndirectJumpToFFFFStepByStep",
                 nullptr,
                 StepByStep(TogglingPass({0xEFEF, 0xEFFF, 0x9409})),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        CoreCase{"IndirectCallToFFFFStepByStep",
                 nullptr,
                 StepByStep(TogglingPass({0xE90F, 0xBF0D, 0xEFEF, 0xEFFF, 0x9509})),
                 false,
                 {},
                 30'000,
                 2'999,
                 20},
        CoreCase{"BranchBackPastTheStartStepByStep",
                 nullptr,
                 StepByStep(TogglingPass({0x9418, 0xF201})),
                 false,
                 {},
                 30'000,
                 2'999,
                 20}),
    [](const ::testing::TestParamInfo<CoreCase>& param) { return std::string(param.param.name); });

// What the chip does where simavr alone does otherwise: each small program runs for a while
// and is judged by the levels it drives on the pins or by where and why the core stopped.
struct ChipCase {
    const char* name;
    std::vector<std::uint16_t> words;  // from address 0 in erased flash
    std::uint64_t runCycles;
    std::array<Drive, kPinCount> drives;  // with no stop
    const char* stopReason;               // none: runs on
    std::uint64_t stopCycle;
};

void PrintTo(const ChipCase& shown, std::ostream* out) {
    *out << shown.name;
}

class ChipTest : public ::testing::TestWithParam<ChipCase> {};

TEST_P(ChipTest, RunsAsTheChipDoes) {
    const ChipCase& shown = GetParam();
    Flash flash;
    flash.fill(0xFF);
    for (std::size_t word = 0; word < shown.words.size(); ++word) {
        flash[2 * word] = static_cast<std::uint8_t>(shown.words[word]);
        flash[2 * word + 1] = static_cast<std::uint8_t>(shown.words[word] >> 8);
    }
    AvrCore core;
    core.Reset(flash);
    core.RunTo(shown.runCycles);
    if (shown.stopReason != nullptr) {
        EXPECT_EQ(core.StopReason(), shown.stopReason);
        EXPECT_EQ(core.Cycle(), shown.stopCycle);
        return;
    }
    EXPECT_FALSE(core.Stopped()) << core.StopReason();
    for (int pin = 0; pin < kPinCount; ++pin)
        EXPECT_EQ(core.PinDrive(pin), shown.drives[static_cast<std::size_t>(pin)]) << "PB" << pin;
}

constexpr Drive kL = Drive::Low;
constexpr Drive kH = Drive::High;

INSTANTIATE_TEST_SUITE_P(
    Programs, ChipTest,
    ::testing::Values(
        // ldi r16,0xFF; out DDRB,r16; ldi r30,0x00; ldi r31,0x04; lpm r17,Z; out PORTB,r17;
        // rjmp .-2: Z one flash size on reads the first byte (0x0F, from ldi r16,0xFF).
        ChipCase{"LpmPastTheFlashEndReadsItsStart",
                 {0xEF0F, 0xBB07, 0xE0E0, 0xE0F4, 0x9114, 0xBB18, 0xCFFF},
                 200,
                 {kH, kH, kH, kH, kL, kL},
                 nullptr,
                 0},
        // An interrupt taken as an indirect jump lands on word FFFF pushes the wrapped return
        // address, 01FF: its high byte 01 goes out on PB0 to PB4. rjmp main; rjmp isr;
        // main: sbi DDRB,1; ldi r16,0x40; out GIMSK,r16; ldi r16,0x1F; out DDRB,r16;
        // ldi r30,0xFF; ldi r31,0xFF; sei; nop; ijmp; isr: pop r16; pop r17; out GIMSK,r1;
        // out PORTB,r16; rjmp .-2
        ChipCase{"InterruptAsAJumpLandsPastTheFlashEnd",
                 {0xC001, 0xC00A, 0x9AB9, 0xE400, 0xBF0B, 0xE10F, 0xBB07, 0xEFEF, 0xEFFF, 0x9478,
                  0x0000, 0x9409, 0x910F, 0x911F, 0xBE1B, 0xBB08, 0xCFFF},
                 200,
                 {kH, kL, kL, kL, kL, Drive::None},
                 nullptr,
                 0},
        // INT0 at its reset setting, the low level, while the program drives PB1 (LED1) low:
        // entered again after every return as long as the level lasts (PB0 high at the third
        // entry). rjmp main; rjmp isr; main: sbi DDRB,1; sbi DDRB,0; ldi r16,0x40;
        // out GIMSK,r16; ldi r20,0; sei; rjmp .-2; isr: inc r20; cpi r20,3; brne .+2;
        // sbi PORTB,0; reti
        ChipCase{"LowLevelInt0EnteredWhileTheLevelLasts",
                 {0xC001, 0xC007, 0x9AB9, 0x9AB8, 0xE400, 0xBF0B, 0xE040, 0x9478, 0xCFFF, 0x9543,
                  0x3043, 0xF409, 0x9AC0, 0x9518},
                 2'000,
                 {kH, kL, Drive::None, Drive::None, Drive::None, Drive::None},
                 nullptr,
                 0},
        // The same with sbi PORTB,1 first in the handler: the level ends, no second entry
        // (PB0 would go high at it).
        ChipCase{"LowLevelInt0EndsWithTheLevel",
                 {0xC001, 0xC007, 0x9AB9, 0x9AB8, 0xE400, 0xBF0B, 0xE040, 0x9478, 0xCFFF, 0x9AC1,
                  0x9543, 0x3042, 0xF409, 0x9AC0, 0x9518},
                 2'000,
                 {kL, kH, Drive::None, Drive::None, Drive::None, Drive::None},
                 nullptr,
                 0},
        // The same with ldi r17,0x02; out MCUCR,r17 first in the handler: INT0 on the falling
        // edge from then on, no second entry while PB1 stays low.
        ChipCase{"LowLevelInt0GivesWayToTheFallingEdge",
                 {0xC001, 0xC007, 0x9AB9, 0x9AB8, 0xE400, 0xBF0B, 0xE040, 0x9478, 0xCFFF, 0xE012,
                  0xBF15, 0x9543, 0x3042, 0xF409, 0x9AC0, 0x9518},
                 2'000,
                 {kL, kL, Drive::None, Drive::None, Drive::None, Drive::None},
                 nullptr,
                 0},
        // lds r16,0x0060; rjmp .-4 into the LDS's address word, which as an instruction the chip
        // does not have: stopped there, after the two instructions' four cycles.
        ChipCase{"JumpIntoTheAddressOfAnLds",
                 {0x9100, 0x0060, 0xCFFE},
                 200,
                 {},
                 "ungültiger Befehl 0060 an Adresse 0002",
                 4},
        // The same, the core checking every instruction because of a word the chip does not
        // have (MUL) that the program never reaches.
        ChipCase{"JumpIntoTheAddressOfAnLdsStepByStep",
                 {0x9100, 0x0060, 0xCFFE, 0x9C00},
                 200,
                 {},
                 "ungültiger Befehl 0060 an Adresse 0002",
                 4},
        // ldi r16,0x05; push r16; ldi r16,0x00; push r16; sts 0x0060,r16; ret: a return into
        // the STS's address word, after twelve cycles.
        ChipCase{"ReturnIntoTheAddressOfAnSts",
                 {0xE005, 0x930F, 0xE000, 0x930F, 0x9300, 0x0060, 0x9508},
                 200,
                 {},
                 "ungültiger Befehl 0060 an Adresse 000A",
                 12}),
    [](const ::testing::TestParamInfo<ChipCase>& param) { return std::string(param.param.name); });

}  // namespace

// Breakpoints and halts on the board's core, against simavr's own step of the same program.
namespace {

struct BreakCase {
    CoreCase program;
    std::uint16_t address;
    std::size_t fewestHalts;
};

void PrintTo(const BreakCase& shown, std::ostream* out) {
    *out << shown.program.name;
}

class BreakpointTest : public ::testing::TestWithParam<BreakCase> {};

TEST_P(BreakpointTest, HaltsWhereSimavrStartsTheInstructionAndRunsOnAlike) {
    const BreakCase& shown = GetParam();
    const Flash flash = FlashOf(shown.program);
    AvrCore core;
    std::vector<PinChange> changes;
    core.SetOutputListener([&](int pin, Drive drive, std::uint64_t cycle) {
        changes.push_back({pin, drive, cycle});
    });
    core.Reset(flash);
    core.SetBreakpoint(shown.address, true);
    SteppedCore stepped(flash);
    stepped.NoteStartsAt(shown.address);

    std::vector<std::uint64_t> halts;
    RunBoth(shown.program, core, stepped, [&](std::uint64_t end) {
        core.RunTo(end);
        while (const std::optional<ChipDebug::HaltEvent> halt = core.CurrentHalt()) {
            ASSERT_EQ(halt->reason, HaltReason::Breakpoint);
            ASSERT_EQ(halt->pc, shown.address);
            ASSERT_EQ(core.TakeNewHalt()->pc, shown.address);
            halts.push_back(core.Cycle());
            // Halted, the core's time stands.
            core.RunTo(end + 100'000);
            ASSERT_EQ(core.Cycle(), halts.back());
            core.Resume();
            core.RunTo(end);
        }
    });

    EXPECT_EQ(halts, stepped.Starts());
    EXPECT_EQ(changes, stepped.Changes());
    EXPECT_GE(changes.size(), shown.program.fewestChanges);
    EXPECT_GE(halts.size(), shown.fewestHalts);
    // Read back as written, without the breakpoint's mark.
    EXPECT_EQ(core.Program(), flash);
}

INSTANTIATE_TEST_SUITE_P(
    Programs, BreakpointTest,
    ::testing::Values(
        // The compare-match interrupt's vector, run on inside simavr between its ticks.
        BreakCase{{"InterfaceFirmwareTicks",
                   "interface",
                   {},
                   false,
                   Frames("Echo, ok\x20zZ", 12'000),
                   40'000,
                   997,
                   40},
                  0x000C,
                  20},
        // The same, one instruction at a time.
        BreakCase{{"InterfaceFirmwareTicksBesideAForeignWord",
                   "interface",
                   {},
                   true,
                   Frames("Echo, ok\x20zZ", 12'000),
                   40'000,
                   997,
                   40},
                  0x000C,
                  20},
        // The overflow vector of a sleeping program.
        BreakCase{{"SleeperWaking", "sleeper", {}, false, {}, 1'400'000, 9'973, 5}, 0x0006, 5},
        // On the text the program reads with LPM to blink it: never run, and the text read as
        // written.
        BreakCase{{"LargeReadingItsText", "large", {}, false, {}, 3'000'000, 9'973, 4}, 0x0014, 0},
        // Inside a delay loop, every few cycles.
        BreakCase{{"BlinkDelayLoop", "blink", {}, false, {}, 60'000, 1'999, 2}, 0x0032, 1'000}),
    [](const ::testing::TestParamInfo<BreakCase>& param) {
        return std::string(param.param.program.name);
    });

// Single steps against avr_run, one call a step: the same addresses at the same cycles,
// through interrupts and sleep.
TEST(CoreStepTest, StepsAsSimavrsOwnStepDoes) {
    for (const char* image : {"interface", "sleeper", "blink"}) {
        SCOPED_TRACE(image);
        const Flash flash = Image(std::string(TM_BOARD_IMAGES) + "/" + image + ".bin");
        AvrCore core;
        core.Reset(flash);
        SteppedCore stepped(flash);
        core.Halt();
        for (int step = 0; step < 5'000; ++step) {
            core.StepInstruction();
            stepped.StepOnce();
            ASSERT_EQ(core.CurrentHalt()->reason, HaltReason::Stepped);
            ASSERT_EQ(core.CurrentHalt()->pc, stepped.Pc()) << "step " << step;
            ASSERT_EQ(core.Cycle(), stepped.Cycle()) << "step " << step;
        }
    }
}

// A small program from its instruction words, the rest of the flash erased.
Flash Program(std::initializer_list<std::uint16_t> words) {
    Flash flash;
    flash.fill(0xFF);
    std::size_t address = 0;
    for (const std::uint16_t word : words) {
        flash[address++] = static_cast<std::uint8_t>(word);
        flash[address++] = static_cast<std::uint8_t>(word >> 8);
    }
    return flash;
}

constexpr std::uint16_t kInc16 = 0x9503;  // inc r16
constexpr std::uint16_t kInc17 = 0x9513;  // inc r17
constexpr std::uint16_t kRet = 0x9508;

// 0x00 rcall 0x06; 0x02 inc r17; 0x04 rjmp 0x00; 0x06 inc r16; 0x08 ret.
const Flash kCallLoop = Program({0xD002, kInc17, 0xCFFD, kInc16, kRet});

struct StepOverCase {
    const char* name;
    Flash flash;
    std::uint16_t callAt;
    bool call;
    std::optional<std::uint16_t> breakpoint;
    HaltReason reason;
    std::uint16_t haltAt;
};

void PrintTo(const StepOverCase& shown, std::ostream* out) {
    *out << shown.name;
}

class StepOverTest : public ::testing::TestWithParam<StepOverCase> {};

TEST_P(StepOverTest, RunsTheCallUntilItReturns) {
    const StepOverCase& shown = GetParam();
    AvrCore core;
    core.Reset(shown.flash);
    core.Halt();
    while (core.CurrentHalt()->pc != shown.callAt) core.StepInstruction();
    const std::uint8_t r16 = core.ReadRegisters().r[16];
    if (shown.breakpoint) core.SetBreakpoint(*shown.breakpoint, true);
    core.TakeNewHalt();

    core.StepOver();
    // A call runs only as the board runs the core.
    EXPECT_EQ(core.CurrentHalt().has_value(), !shown.call);
    core.RunTo(core.Cycle() + 1'000);

    ASSERT_TRUE(core.CurrentHalt());
    EXPECT_EQ(core.CurrentHalt()->reason, shown.reason);
    EXPECT_EQ(core.CurrentHalt()->pc, shown.haltAt);
    EXPECT_TRUE(core.TakeNewHalt());
    EXPECT_EQ(core.ReadRegisters().r[16],
              shown.reason == HaltReason::Stepped && shown.call ? r16 + 1 : r16);
}

INSTANTIATE_TEST_SUITE_P(
    Calls, StepOverTest,
    ::testing::Values(
        StepOverCase{"Rcall", kCallLoop, 0x00, true, std::nullopt, HaltReason::Stepped, 0x02},
        // ldi r30, 5; ldi r31, 0; icall (to 0x0A); inc r17; rjmp 0x06; inc r16; ret
        StepOverCase{"Icall", Program({0xE0E5, 0xE0F0, 0x9509, kInc17, 0xCFFD, kInc16, kRet}), 0x04,
                     true, std::nullopt, HaltReason::Stepped, 0x06},
        StepOverCase{"BreakpointInsideTheCall", kCallLoop, 0x00, true, 0x06, HaltReason::Breakpoint,
                     0x06},
        // A step over anything else is a step.
        StepOverCase{"NoCall", kCallLoop, 0x02, false, std::nullopt, HaltReason::Stepped, 0x04}),
    [](const ::testing::TestParamInfo<StepOverCase>& param) {
        return std::string(param.param.name);
    });

// A step over the recursive call of a function ends when that call has returned, not at an
// earlier return of a deeper call to the same address.
TEST(CoreDebugTest, AStepOverARecursiveCallEndsWhereItsOwnCallReturns) {
    // 0x00 ldi r16, 3; 0x02 rcall 0x08; 0x04 inc r17; 0x06 rjmp 0x06;
    // 0x08 dec r16; 0x0A breq 0x0E; 0x0C rcall 0x08; 0x0E ret
    AvrCore core;
    core.Reset(Program({0xE003, 0xD002, kInc17, 0xCFFF, 0x950A, 0xF009, 0xDFFD, kRet}));
    core.RunToAddress(0x0C);
    core.RunTo(1'000);
    ASSERT_EQ(core.CurrentHalt()->pc, 0x0C);
    const ChipDebug::Registers atCall = core.ReadRegisters();
    EXPECT_EQ(atCall.r[16], 2);

    core.StepOver();
    core.RunTo(core.Cycle() + 1'000);
    ASSERT_TRUE(core.CurrentHalt());
    EXPECT_EQ(core.CurrentHalt()->reason, HaltReason::Stepped);
    EXPECT_EQ(core.CurrentHalt()->pc, 0x0E);
    EXPECT_EQ(core.ReadRegisters().sp, atCall.sp);
    EXPECT_EQ(core.ReadRegisters().r[16], 0);
}

TEST(CoreDebugTest, RunsToAnAddressOnceAndKeepsNoTarget) {
    AvrCore core;
    core.Reset(kCallLoop);
    core.RunToAddress(0x08);
    core.RunTo(1'000);
    ASSERT_TRUE(core.CurrentHalt());
    EXPECT_EQ(core.CurrentHalt()->reason, HaltReason::RunToReached);
    EXPECT_EQ(core.CurrentHalt()->pc, 0x08);
    EXPECT_EQ(core.ReadRegisters().r[16], 1);

    core.Resume();
    core.RunTo(2'000);
    EXPECT_FALSE(core.CurrentHalt());
    EXPECT_EQ(core.Cycle(), 2'000u);
}

TEST(CoreDebugTest, AnInstructionTheChipDoesNotHaveHaltsAgainOnEveryResume) {
    struct ForeignCase {
        const char* name;
        Flash flash;
        std::uint16_t pc;
    };
    const ForeignCase cases[] = {
        // inc r16; mul r0, r0
        {"Multiplication", Program({kInc16, 0x9C00}), 0x02},
        // lds r16, 0x0060; rjmp .-4 into the address word, which simavr reports as it runs it
        {"JumpIntoTheAddressOfAnLds", Program({0x9100, 0x0060, 0xCFFE}), 0x02},
    };
    for (const ForeignCase& shown : cases) {
        SCOPED_TRACE(shown.name);
        AvrCore core;
        core.Reset(shown.flash);
        core.RunTo(100);
        ASSERT_TRUE(core.CurrentHalt());
        EXPECT_EQ(core.CurrentHalt()->reason, HaltReason::InvalidInstruction);
        EXPECT_EQ(core.CurrentHalt()->pc, shown.pc);
        EXPECT_TRUE(core.Stopped());
        const std::uint64_t cycle = core.Cycle();

        for (int resume = 0; resume < 2; ++resume) {
            core.TakeNewHalt();
            core.Resume();
            core.RunTo(200);
            ASSERT_TRUE(core.CurrentHalt());
            EXPECT_EQ(core.CurrentHalt()->reason, HaltReason::InvalidInstruction);
            EXPECT_TRUE(core.TakeNewHalt());
            EXPECT_EQ(core.Cycle(), cycle);
        }
        core.StepInstruction();
        EXPECT_EQ(core.CurrentHalt()->reason, HaltReason::InvalidInstruction);
        EXPECT_EQ(core.Cycle(), cycle);
    }
}

TEST(CoreDebugTest, AResetRunsAHaltedCoreAndKeepsItsBreakpoints) {
    AvrCore core;
    core.Reset(kCallLoop);
    core.SetBreakpoint(0x06, true);
    core.RunTo(1'000);
    ASSERT_EQ(core.CurrentHalt()->pc, 0x06);

    core.Reset(kCallLoop);
    EXPECT_FALSE(core.CurrentHalt());
    EXPECT_TRUE(core.HasBreakpoint(0x06));
    core.RunTo(core.Cycle() + 1'000);
    ASSERT_TRUE(core.CurrentHalt());
    EXPECT_EQ(core.CurrentHalt()->pc, 0x06);

    core.SetBreakpoint(0x06, false);
    core.Resume();
    core.RunTo(core.Cycle() + 1'000);
    EXPECT_FALSE(core.CurrentHalt());
}

// A breakpoint on the word after an LDS or on an STS cannot carry its mark: the core then
// runs an instruction at a time and still halts there.
TEST(CoreDebugTest, BreakpointsOnTwoWordInstructionsHalt) {
    // 0x00 lds r16, 0x0060; 0x04 inc r16; 0x06 sts 0x0060, r16; 0x0A rjmp 0x00
    const Flash flash = Program({0x9100, 0x0060, kInc16, 0x9300, 0x0060, 0xCFFA});
    for (const std::uint16_t address :
         {std::uint16_t{0x00}, std::uint16_t{0x04}, std::uint16_t{0x06}}) {
        SCOPED_TRACE(address);
        AvrCore core;
        core.Reset(flash);
        core.SetBreakpoint(address, true);
        for (int round = 1; round <= 3; ++round) {
            core.RunTo(core.Cycle() + 1'000);
            ASSERT_TRUE(core.CurrentHalt());
            EXPECT_EQ(core.CurrentHalt()->pc, address);
            EXPECT_EQ(core.ReadData(0x60), round - 1);
            core.Resume();
        }
    }
}

// A breakpoint on a table the program reads with LPM leaves the table as it is, and one in
// its code still halts there.
TEST(CoreDebugTest, AProgramReadsItsFlashAsWrittenWhereBreakpointsAreSet) {
    // 0x00 ldi r30, 0x0C; 0x02 ldi r31, 0; 0x04 lpm r16, Z+; 0x06 lpm r17, Z; 0x08 rjmp 0x00;
    // 0x0A nop; 0x0C the table, 0x34 0x12
    const Flash flash = Program({0xE0EC, 0xE0F0, 0x9105, 0x9114, 0xCFFB, 0x0000, 0x1234});
    AvrCore core;
    core.Reset(flash);
    core.SetBreakpoint(0x0C, true);
    core.SetBreakpoint(0x08, true);
    core.RunTo(1'000);
    ASSERT_TRUE(core.CurrentHalt());
    EXPECT_EQ(core.CurrentHalt()->pc, 0x08);
    EXPECT_EQ(core.ReadRegisters().r[16], 0x34);
    EXPECT_EQ(core.ReadRegisters().r[17], 0x12);
}

TEST(CoreDebugTest, RegistersAndDataAreReadAndWrittenAsTheProgramSeesThem) {
    // 0x00 mov r17, r16; 0x02 out PORTB, r17; 0x04 rjmp 0x04
    AvrCore core;
    std::vector<PinChange> changes;
    core.SetOutputListener([&](int pin, Drive drive, std::uint64_t cycle) {
        changes.push_back({pin, drive, cycle});
    });
    core.Reset(Program({0x2F10, 0xBB18, 0xCFFF}));
    core.Halt();
    ChipDebug::Registers registers = core.ReadRegisters();
    EXPECT_EQ(registers.pc, 0);
    EXPECT_EQ(registers.sp, 0x9F);
    registers.r[16] = 0x08;
    registers.sreg = 0x83;  // I, Z... C
    core.WriteRegisters(registers);
    EXPECT_TRUE(core.WriteData(0x37, 0x08));  // DDRB: PB3 an output
    EXPECT_TRUE(core.WriteData(0x9F, 0x5A));
    EXPECT_FALSE(core.WriteData(0xA0, 1));

    core.StepInstruction();
    core.StepInstruction();
    EXPECT_EQ(core.ReadRegisters().r[17], 0x08);
    EXPECT_EQ(core.ReadRegisters().sreg, 0x83);
    EXPECT_EQ(core.ReadData(0x5F), 0x83);
    EXPECT_EQ(core.ReadData(0x38), 0x08);  // PORTB
    EXPECT_EQ(core.ReadData(0x9F), 0x5A);
    EXPECT_EQ(core.ReadData(0xA0), 0);
    ASSERT_FALSE(changes.empty());
    EXPECT_EQ(changes.back().pin, 3);
    EXPECT_EQ(changes.back().drive, Drive::High);

    // A written program runs at once, read back as written.
    core.WriteProgram(0x04, 0x03);  // inc r16 (0x9503)
    core.WriteProgram(0x05, 0x95);
    core.StepInstruction();
    EXPECT_EQ(core.ReadRegisters().r[16], 0x09);
    EXPECT_EQ(core.Program()[0x04], 0x03);
}

}  // namespace
