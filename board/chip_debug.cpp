/*
 * Debugger access to the simulated chip, as free functions that keep no core of their own. Each
 * operation on the core is wrapped in a lambda and handed through VirtualBoard::WithChip to the
 * board, which gets the current time along with it; reads carry their answer back in a captured
 * variable. Register writes take effect only while the core is halted. The halt listeners are kept
 * apart from the core, in a map by id, and are called only through TellHaltListeners.
 */
#include "chip_debug.h"

#include <map>
#include <utility>

#include "avr_core.h"
#include "chip_halts.h"
#include "learning_board.h"
#include "virtual_board.h"

namespace ChipDebug {

namespace {

void OnCore(const std::function<void(AvrCore&)>& operation) {
    VirtualBoard::WithChip(
        [&](LearningBoard& board, std::int64_t now) { board.DebugCore(now, operation); });
}

template <typename Result>
Result FromCore(const std::function<Result(AvrCore&)>& read) {
    // Value-initialised, so a read whose operation does not run gives false, 0 or an empty
    // optional, not an indeterminate value.
    Result result{};
    OnCore([&](AvrCore& core) { result = read(core); });
    return result;
}

std::map<int, HaltListener>& Listeners() {
    // Built on first use, so a listener can be added even while other files' statics are still
    // being initialised.
    static std::map<int, HaltListener> listeners;
    return listeners;
}

}  // namespace

std::optional<HaltEvent> CurrentHalt() {
    return FromCore<std::optional<HaltEvent>>([](AvrCore& core) { return core.CurrentHalt(); });
}

void Halt() {
    OnCore([](AvrCore& core) { core.Halt(); });
}

void Continue() {
    OnCore([](AvrCore& core) { core.Resume(); });
}

// Works on a running core too, as it halts first. TakeNewHalt also drops an earlier halt that
// nobody has taken yet.
void Step() {
    OnCore([](AvrCore& core) {
        core.Halt();
        // The halt of the step replaces the one just made.
        core.TakeNewHalt();
        core.StepInstruction();
    });
}

void StepOver() {
    OnCore([](AvrCore& core) {
        core.Halt();
        core.TakeNewHalt();
        core.StepOver();
    });
}

void RunTo(std::uint16_t address) {
    OnCore([address](AvrCore& core) {
        core.Halt();
        core.TakeNewHalt();
        core.RunToAddress(address);
    });
}

void SetBreakpoint(std::uint16_t address) {
    OnCore([address](AvrCore& core) { core.SetBreakpoint(address, true); });
}

void ClearBreakpoint(std::uint16_t address) {
    OnCore([address](AvrCore& core) { core.SetBreakpoint(address, false); });
}

bool HasBreakpoint(std::uint16_t address) {
    return FromCore<bool>([address](AvrCore& core) { return core.HasBreakpoint(address); });
}

std::vector<std::uint16_t> Breakpoints() {
    return FromCore<std::vector<std::uint16_t>>([](AvrCore& core) {
        std::vector<std::uint16_t> addresses;
        // Breakpoints belong to instruction words of two bytes, so only even addresses are asked.
        for (std::uint16_t address = 0; address < kFlashBytes; address += 2)
            if (core.HasBreakpoint(address)) addresses.push_back(address);
        return addresses;
    });
}

Registers ReadRegisters() {
    return FromCore<Registers>([](AvrCore& core) { return core.ReadRegisters(); });
}

namespace {

// Reads, changes and writes back the whole set within one operation, so the registers that change
// leaves alone keep their values. On a running core it does nothing and reports nothing.
void ChangeRegisters(const std::function<void(Registers&)>& change) {
    OnCore([&](AvrCore& core) {
        if (!core.CurrentHalt()) return;
        Registers registers = core.ReadRegisters();
        change(registers);
        core.WriteRegisters(registers);
    });
}

}  // namespace

void WriteRegister(int number, std::uint8_t value) {
    if (number < 0 || number >= kRegisterCount) return;
    ChangeRegisters(
        [&](Registers& registers) { registers.r[static_cast<std::size_t>(number)] = value; });
}

void WriteSreg(std::uint8_t value) {
    ChangeRegisters([&](Registers& registers) { registers.sreg = value; });
}

void WriteSp(std::uint16_t value) {
    ChangeRegisters([&](Registers& registers) { registers.sp = value; });
}

void WritePc(std::uint16_t address) {
    ChangeRegisters([&](Registers& registers) { registers.pc = address; });
}

std::uint8_t ReadData(std::uint16_t address) {
    return FromCore<std::uint8_t>([address](AvrCore& core) { return core.ReadData(address); });
}

bool WriteData(std::uint16_t address, std::uint8_t value) {
    return FromCore<bool>([=](AvrCore& core) { return core.WriteData(address, value); });
}

std::uint8_t ReadFlash(std::uint16_t address) {
    if (address >= kFlashBytes) return 0;
    return FromCore<std::uint8_t>([address](AvrCore& core) { return core.Program()[address]; });
}

bool WriteFlash(std::uint16_t address, std::uint8_t value) {
    if (address >= kFlashBytes) return false;
    // Goes through the board, unlike the other writes here, which call the core. The true below
    // says only that the address was in range.
    VirtualBoard::WithChip(
        [=](LearningBoard& board, std::int64_t now) { board.WriteFlashByte(address, value, now); });
    return true;
}

std::array<std::uint8_t, kDataEnd> ReadDataSpace() {
    return FromCore<std::array<std::uint8_t, kDataEnd>>([](AvrCore& core) {
        std::array<std::uint8_t, kDataEnd> data{};
        for (std::uint16_t address = 0; address < kDataEnd; ++address)
            data[address] = core.ReadData(address);
        return data;
    });
}

std::array<std::uint8_t, kFlashBytes> ReadProgram() {
    return FromCore<std::array<std::uint8_t, kFlashBytes>>(
        [](AvrCore& core) { return core.Program(); });
}

std::uint64_t Cycle() {
    return FromCore<std::uint64_t>([](AvrCore& core) { return core.Cycle(); });
}

// The core's count runs on through a reset: reset at cycle 5000 and now at 5600 gives 600. Both
// values come from one operation, so no reset can fall between them.
std::uint64_t CyclesSinceReset() {
    return FromCore<std::uint64_t>([](AvrCore& core) { return core.Cycle() - core.ResetCycle(); });
}

// Ids start at 1 and count up, so the id of a removed listener is not handed out again.
int AddHaltListener(HaltListener listener) {
    static int lastId = 0;
    Listeners().emplace(++lastId, std::move(listener));
    return lastId;
}

void RemoveHaltListener(int id) {
    Listeners().erase(id);
}

void TellHaltListeners(const HaltEvent& halt) {
    // A listener may add or remove listeners.
    const std::map<int, HaltListener> listeners = Listeners();
    // Runs over the copy in id order, but looks each id up in the live map before the call. With
    // listeners 1, 2 and 3, if 1 removes 2 and adds 4, this halt reaches 1 and 3; 4 waits for the
    // next.
    for (const auto& [id, listener] : listeners)
        if (Listeners().count(id) != 0) listener(halt);
}

}  // namespace ChipDebug
