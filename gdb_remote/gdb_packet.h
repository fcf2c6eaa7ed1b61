#pragma once

// The framing of the GDB remote protocol: "$payload#cs" with a two-digit checksum, the
// acknowledgements '+' and '-', and the interrupt byte 0x03 that stops a running target.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace GdbRemote {

// What the debugger sent, one piece at a time.
struct Input {
    enum class Kind {
        Packet,     // a whole packet with a right checksum; payload holds it as sent
        BadPacket,  // a packet with a wrong checksum, a bad digit or too long: answer '-'
        Interrupt,  // 0x03 outside a packet
        Ack,
        Nak,
    };
    Kind kind;
    std::string payload;
};

// The longest payload taken; the debugger learns it from qSupported.
inline constexpr std::size_t kMostPayloadBytes = 4096;

class PacketReader {
  public:
    // Splits bytes into inputs, also across calls; bytes outside a packet that mean nothing
    // are passed over, as the debugger's own line noise is.
    void Feed(std::string_view bytes, std::vector<Input>& inputs);

  private:
    enum class State { Between, Payload, FirstDigit, SecondDigit };
    State state_ = State::Between;
    std::string payload_;
    std::uint8_t sum_ = 0;
    bool tooLong_ = false;
    int sentSum_ = 0;
};

// The frame of a reply. payload is plain text without '$', '#', '*' or '}'.
std::string Frame(std::string_view payload);

std::string ToHex(const std::vector<std::uint8_t>& bytes);
// Pairs of hex digits (either case) to bytes; nullopt for an odd count or another character.
std::optional<std::vector<std::uint8_t>> FromHex(std::string_view digits);
// A hex number such as "800060"; nullopt when empty, not hex or above limit.
std::optional<std::uint32_t> ParseHexNumber(std::string_view digits,
                                            std::uint32_t limit = 0xFFFF'FFFF);
// The binary data of an X packet: '}' and the next byte xor 0x20 stand for one byte;
// nullopt when '}' ends the data.
std::optional<std::vector<std::uint8_t>> Unescape(std::string_view data);

}  // namespace GdbRemote
