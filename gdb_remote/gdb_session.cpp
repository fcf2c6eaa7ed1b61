/*
 * Answers GDB's packets for an AVR chip reached through Target: Handle chooses by the first
 * letter, and the methods behind it parse the arguments, act on the target and return the reply
 * text, still unframed. running_ decides what is answered: after a continue, Handle stays silent
 * until Poll or Interrupt gives the stop reply. breakpoints_ holds the addresses set in the
 * target, so that repeats do no harm and the destructor can clear them. An empty reply tells GDB
 * that a packet is not supported, while nullopt means that nothing is sent.
 */
#include "gdb_session.h"

#include <vector>

#include "gdb_packet.h"

namespace GdbRemote {
namespace {

constexpr char kMalformed[] = "E01";
constexpr char kNoMemory[] = "E0e";  // EFAULT, as gdb knows it
// Numbers 0 to 31 are r0 to r31, then come SREG, SP and PC. Together they take 39 bytes, so a g
// reply or a G packet carries 78 hex digits.
constexpr int kRegisterCount = 35;
constexpr int kSregNumber = 32;
constexpr int kSpNumber = 33;
constexpr int kPcNumber = 34;
constexpr std::size_t kRegisterBytes = 32 + 1 + 2 + 4;

constexpr int kSigint = 2;
constexpr int kSigill = 4;
constexpr int kSigtrap = 5;

int Signal(Stop stop) {
    return stop == Stop::UnknownInstruction ? kSigill : kSigtrap;
}

// The protocol sends registers in the target's byte order: 0x08FF in two bytes becomes FF 08, sent
// as "ff08".
std::vector<std::uint8_t> LittleEndian(std::uint32_t value, int bytes) {
    std::vector<std::uint8_t> out;
    for (int i = 0; i < bytes; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
    return out;
}

// Starts at the highest byte: FF 08 gives 0x08 first, then 0x08 << 8 | 0xFF = 0x08FF. The caller
// must make sure that count bytes follow at.
std::uint32_t FromLittleEndian(const std::vector<std::uint8_t>& bytes, std::size_t at, int count) {
    std::uint32_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = value << 8 | bytes[at + static_cast<std::size_t>(i)];
    return value;
}

// Must agree with the bytes that RegisterBytes yields and SetRegister reads, and the sizes must
// add up to kRegisterBytes, or WriteAllRegisters would cut the packet in the wrong places.
int RegisterSize(int number) {
    if (number == kSpNumber) return 2;
    if (number == kPcNumber) return 4;
    return 1;
}

// Expects a number from 0 to 34; whatever is left after the other cases is taken for the PC.
std::vector<std::uint8_t> RegisterBytes(const Registers& registers, int number) {
    if (number < 32) return {registers.r[static_cast<std::size_t>(number)]};
    if (number == kSregNumber) return {registers.sreg};
    if (number == kSpNumber) return LittleEndian(registers.sp, 2);
    return LittleEndian(registers.pc, 4);
}

// Reads bytes without checking their count, so both callers compare it with the register's size
// first.
void SetRegister(Registers& registers, int number, const std::vector<std::uint8_t>& bytes) {
    if (number < 32) {
        registers.r[static_cast<std::size_t>(number)] = bytes[0];
    } else if (number == kSregNumber) {
        registers.sreg = bytes[0];
    } else if (number == kSpNumber) {
        registers.sp = static_cast<std::uint16_t>(FromLittleEndian(bytes, 0, 2));
    } else {
        registers.pc = FromLittleEndian(bytes, 0, 4);
    }
}

std::string HexByte(int value) {
    return ToHex({static_cast<std::uint8_t>(value)});
}

// The do loop gives "0" for zero, where a plain while would give an empty text. 4096 becomes
// "1000".
std::string HexNumber(std::size_t value) {
    std::string digits;
    do {
        digits.insert(digits.begin(), "0123456789abcdef"[value % 16]);
        value /= 16;
    } while (value != 0);
    return digits;
}

// "addr,length" and what follows it after ':' (nullopt for a malformed pair).
struct Span {
    std::uint32_t address;
    std::uint32_t length;
    // A view into the packet's own text, valid only as long as that text lives.
    std::string_view rest;
};
// With data, "100,2:abcd" gives address 0x100, length 2 and rest "abcd". Whether rest really holds
// length bytes is left to the caller, as that depends on its encoding.
std::optional<Span> ParseSpan(std::string_view arguments, bool withData) {
    const std::size_t comma = arguments.find(',');
    if (comma == std::string_view::npos) return std::nullopt;
    std::size_t end = arguments.size();
    if (withData) {
        // The first ':' after the comma ends the length, so a ':' among binary data stays part of
        // the data.
        end = arguments.find(':', comma);
        if (end == std::string_view::npos) return std::nullopt;
    }
    const auto address = ParseHexNumber(arguments.substr(0, comma));
    const auto length = ParseHexNumber(arguments.substr(comma + 1, end - comma - 1));
    if (!address || !length) return std::nullopt;
    return Span{*address, *length, withData ? arguments.substr(end + 1) : std::string_view{}};
}

}  // namespace

Session::Session(Target& target) : target_(target) {
    target_.Halt();
}

// Breakpoints are cleared before a halted chip runs on, or it could stop at one with no debugger
// left to continue it. A chip that is already running is not resumed again.
Session::~Session() {
    for (const std::uint32_t address : breakpoints_) target_.ClearBreakpoint(address);
    if (!running_) target_.Resume();
}

// For signal 5 with SREG 0x80, SP 0x08FF and PC 0x100 the reply is
// "T0520:80;21:ff08;22:00010000;", the register numbers in hex too. It also marks the chip as
// halted, which lets Handle answer again.
std::string Session::StopReply(int signal) {
    running_ = false;
    // SREG, SP and PC ride along, so that a step needs no second round trip.
    const Registers registers = target_.ReadRegisters();
    // Appended piece by piece: GCC 12 warns wrongly of an overlap in "T" + text.
    std::string reply = "T";
    reply += HexByte(signal);
    for (const int number : {kSregNumber, kSpNumber, kPcNumber}) {
        reply += HexByte(number);
        reply += ':';
        reply += ToHex(RegisterBytes(registers, number));
        reply += ';';
    }
    return reply;
}

std::string Session::ReadAllRegisters() {
    const Registers registers = target_.ReadRegisters();
    std::string reply;
    for (int number = 0; number < kRegisterCount; ++number)
        reply += ToHex(RegisterBytes(registers, number));
    return reply;
}

std::string Session::WriteAllRegisters(std::string_view digits) {
    const auto bytes = FromHex(digits);
    // The exact size is checked before any register is cut out, so the loop below stays inside
    // bytes and a malformed packet changes nothing on the chip.
    if (!bytes || bytes->size() != kRegisterBytes) return kMalformed;
    // Nothing is read from the target first, unlike in WriteRegister, because the packet sets all
    // 35 registers.
    Registers registers;
    std::size_t at = 0;
    for (int number = 0; number < kRegisterCount; ++number) {
        const int size = RegisterSize(number);
        SetRegister(registers, number,
                    std::vector<std::uint8_t>(bytes->begin() + static_cast<long>(at),
                                              bytes->begin() + static_cast<long>(at) + size));
        at += static_cast<std::size_t>(size);
    }
    target_.WriteRegisters(registers);
    return "OK";
}

std::string Session::ReadRegister(std::string_view number) {
    // The limit of 34 keeps the number in the range that RegisterBytes expects.
    const auto parsed = ParseHexNumber(number, kRegisterCount - 1);
    if (!parsed) return kMalformed;
    return ToHex(RegisterBytes(target_.ReadRegisters(), static_cast<int>(*parsed)));
}

std::string Session::WriteRegister(std::string_view assignment) {
    const std::size_t equals = assignment.find('=');
    if (equals == std::string_view::npos) return kMalformed;
    const auto number = ParseHexNumber(assignment.substr(0, equals), kRegisterCount - 1);
    const auto bytes = FromHex(assignment.substr(equals + 1));
    if (!number || !bytes ||
        bytes->size() != static_cast<std::size_t>(RegisterSize(static_cast<int>(*number))))
        return kMalformed;
    // The target takes its registers as one set, so the others are read and written back
    // unchanged.
    Registers registers = target_.ReadRegisters();
    SetRegister(registers, static_cast<int>(*number), *bytes);
    target_.WriteRegisters(registers);
    return "OK";
}

namespace {

// Where a span of avr-gdb's addresses lies; nullopt when it leaves its memory.
struct Place {
    Memory memory;
    std::uint32_t address;
};
// Addresses below kDataBase are flash; those from there up to kDataEnd are data memory and become
// offsets, so kDataBase + 0x60 is address 0x60 of Memory::Data.
std::optional<Place> Locate(const Target& target, std::uint32_t address, std::uint32_t length) {
    Place place{Memory::Flash, address};
    if (address >= kDataBase) {
        if (address >= kDataEnd) return std::nullopt;
        place = {Memory::Data, address - kDataBase};
    }
    // Added in 64 bits: in 32 bits, address 0x10 with length 0xFFFFFFFF would wrap to 0x0F and
    // pass the check.
    const std::uint64_t end = std::uint64_t{place.address} + length;
    if (end > target.MemorySize(place.memory)) return std::nullopt;
    return place;
}

}  // namespace

std::string Session::ReadMemory(std::string_view arguments) {
    const auto span = ParseSpan(arguments, false);
    // A longer read is refused, not shortened, and before a byte is read. This also bounds the
    // reply at two digits for each of kMostReadBytes.
    if (!span || span->length > kMostReadBytes) return kMalformed;
    const auto place = Locate(target_, span->address, span->length);
    if (!place) return kNoMemory;
    std::vector<std::uint8_t> bytes;
    for (std::uint32_t i = 0; i < span->length; ++i)
        bytes.push_back(target_.ReadByte(place->memory, place->address + i));
    return ToHex(bytes);
}

std::string Session::WriteMemory(std::string_view arguments, bool binary) {
    const auto span = ParseSpan(arguments, true);
    if (!span) return kMalformed;
    const auto bytes = binary ? Unescape(span->rest) : FromHex(span->rest);
    // The length counts decoded bytes, so an X packet with escapes is compared after Unescape. A
    // length of 0 without data passes and writes nothing, which is how GDB asks whether X is
    // supported.
    if (!bytes || bytes->size() != span->length) return kMalformed;
    const auto place = Locate(target_, span->address, span->length);
    if (!place) return kNoMemory;
    for (std::uint32_t i = 0; i < span->length; ++i) {
        // Bytes before a refused one stay written; the error does not undo them.
        if (!target_.WriteByte(place->memory, place->address + i, (*bytes)[i])) return kNoMemory;
    }
    return "OK";
}

std::string Session::Breakpoint(std::string_view arguments, bool set) {
    // "type,addr,kind": software (0) and hardware (1) breakpoints are the same to the core.
    if (arguments.size() < 2 || arguments[1] != ',') return kMalformed;
    // The empty reply tells GDB that watchpoints, types 2 to 4, are not supported; an error would
    // mean that setting one had failed.
    if (arguments[0] != '0' && arguments[0] != '1') return "";
    const std::size_t comma = arguments.find(',', 2);
    if (comma == std::string_view::npos) return kMalformed;
    const auto address = ParseHexNumber(arguments.substr(2, comma - 2));
    if (!address || !ParseHexNumber(arguments.substr(comma + 1))) return kMalformed;
    // AVR instructions are 16-bit words, so none starts at an odd byte address.
    if (*address >= target_.MemorySize(Memory::Flash) || *address % 2 != 0) return kNoMemory;
    if (!set) {
        // Clearing an address that is not set is still OK, as the protocol wants these packets to
        // be repeatable. The target is called only for one that was set.
        if (breakpoints_.erase(*address) != 0) target_.ClearBreakpoint(*address);
        return "OK";
    }
    if (breakpoints_.contains(*address)) return "OK";
    if (!target_.SetBreakpoint(*address)) return kNoMemory;
    // Recorded only after the target took it, so the set names no breakpoint that was refused.
    breakpoints_.insert(*address);
    return "OK";
}

// An empty address means going on from the present PC. For one that is malformed or beyond the
// flash it returns false before any register is written.
bool Session::MoveTo(std::string_view address) {
    if (address.empty()) return true;
    const auto pc = ParseHexNumber(address);
    if (!pc || *pc >= target_.MemorySize(Memory::Flash)) return false;
    Registers registers = target_.ReadRegisters();
    registers.pc = *pc;
    target_.WriteRegisters(registers);
    return true;
}

// A step is over when Step returns, so its stop reply goes out at once. A continue returns
// nullopt, and its reply comes later from Poll or Interrupt.
Session::Reply Session::Go(std::string_view arguments, bool step) {
    if (!MoveTo(arguments)) return {kMalformed};
    if (step) return {StopReply(Signal(target_.Step()))};
    running_ = true;
    target_.Resume();
    return {std::nullopt};
}

Session::Reply Session::Handle(std::string_view packet) {
    if (running_) return {std::nullopt};  // the debugger waits for the stop reply first
    if (packet.empty()) return {""};
    const std::string_view arguments = packet.substr(1);
    switch (packet[0]) {
        case '?':
            return {StopReply(kSigtrap)};
        case 'g':
            return {ReadAllRegisters()};
        case 'G':
            return {WriteAllRegisters(arguments)};
        case 'p':
            return {ReadRegister(arguments)};
        case 'P':
            return {WriteRegister(arguments)};
        case 'm':
            return {ReadMemory(arguments)};
        case 'M':
            return {WriteMemory(arguments, false)};
        case 'X':
            return {WriteMemory(arguments, true)};
        case 'Z':
            return {Breakpoint(arguments, true)};
        case 'z':
            return {Breakpoint(arguments, false)};
        case 'c':
            return Go(arguments, false);
        case 's':
            return Go(arguments, true);
        case 'C':
        case 'S': {
            // The signal is dropped: the chip has none to take.
            const std::size_t semicolon = arguments.find(';');
            // In "C05;1a0" the signal "05" is checked and "1a0" is where to go on. Without a ';'
            // substr takes the whole text as the signal and the PC stays as it is.
            if (!ParseHexNumber(arguments.substr(0, semicolon), 0xFF)) return {kMalformed};
            return Go(semicolon == std::string_view::npos ? std::string_view{}
                                                          : arguments.substr(semicolon + 1),
                      packet[0] == 'S');
        }
        // The H packet chooses a thread, and the chip has just one flow of control, so every
        // choice is accepted.
        case 'H':
            return {"OK"};
        case 'D':
            return {"OK", true};
        // GDB expects no reply to a kill, so only the end of the session is signalled.
        case 'k':
            return {std::nullopt, true};
        case 'q':
            if (packet.starts_with("qSupported"))
                return {std::string("PacketSize=").append(HexNumber(kMostPayloadBytes))};
            if (packet == "qAttached") return {"1"};
            if (packet.starts_with("qSymbol")) return {"OK"};
            return {""};
        default:
            return {""};
    }
}

// Gives at most one stop reply for each continue, since StopReply clears running_ and later calls
// return at the first line.
std::optional<std::string> Session::Poll() {
    if (!running_) return std::nullopt;
    const std::optional<Stop> stop = target_.TakeStop();
    if (!stop) return std::nullopt;
    return StopReply(Signal(*stop));
}

// Does nothing while the chip is halted, so an interrupt that crosses a stop reply on its way does
// not cause a second one.
std::optional<std::string> Session::Interrupt() {
    if (!running_) return std::nullopt;
    target_.Halt();
    // A stop that came first counts; else the debugger hears of its own SIGINT.
    const std::optional<Stop> stop = target_.TakeStop();
    return StopReply(stop ? Signal(*stop) : kSigint);
}

}  // namespace GdbRemote
