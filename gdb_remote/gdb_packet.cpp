/*
 * Turns the debugger's byte stream into Input values and packs replies into frames, with the hex
 * and binary decoding that packet arguments need. PacketReader::Feed is a state machine that goes
 * from Between through Payload and the two checksum digits back to Between; its state lives in
 * members, so a packet may be cut anywhere between two calls. The other functions keep no state,
 * and the decoders among them report bad text as nullopt. Feed checks a payload against its
 * checksum but leaves '}' escapes in it for Unescape.
 */
#include "gdb_packet.h"

namespace GdbRemote {
namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

void PacketReader::Feed(std::string_view bytes, std::vector<Input>& inputs) {
    for (const char c : bytes) {
        // A '$' always begins a packet: one cut short by a lost byte is dropped as bad.
        if (c == '$') {
            // The broken packet is reported before the new one starts, so inputs keep the order of
            // arrival: "$g$g#67" gives a BadPacket, then a Packet holding "g".
            if (state_ != State::Between) inputs.push_back({Input::Kind::BadPacket, {}});
            state_ = State::Payload;
            payload_.clear();
            sum_ = 0;
            tooLong_ = false;
            continue;
        }
        switch (state_) {
            case State::Between:
                if (c == '+') inputs.push_back({Input::Kind::Ack, {}});
                if (c == '-') inputs.push_back({Input::Kind::Nak, {}});
                if (c == '\x03') inputs.push_back({Input::Kind::Interrupt, {}});
                break;
            case State::Payload:
                if (c == '#') {
                    state_ = State::FirstDigit;
                    break;
                }
                // The sum runs modulo 256 over the bytes as sent, escapes included. It goes on
                // past the size limit while the payload stops growing, so an overlong packet is
                // consumed up to its checksum and then reported once.
                sum_ = static_cast<std::uint8_t>(sum_ + static_cast<std::uint8_t>(c));
                if (payload_.size() < kMostPayloadBytes) {
                    payload_.push_back(c);
                } else {
                    tooLong_ = true;
                }
                break;
            case State::FirstDigit:
                sentSum_ = HexDigit(c);
                if (sentSum_ < 0) {
                    inputs.push_back({Input::Kind::BadPacket, {}});
                    state_ = State::Between;
                    break;
                }
                state_ = State::SecondDigit;
                break;
            case State::SecondDigit: {
                state_ = State::Between;
                const int low = HexDigit(c);
                // For "$OK#9a" the bytes 0x4F and 0x4B add up to 0x9A, and the digits give 9 * 16
                // + 10 = 154, the same value.
                if (low < 0 || tooLong_ || sentSum_ * 16 + low != sum_) {
                    inputs.push_back({Input::Kind::BadPacket, {}});
                } else {
                    inputs.push_back({Input::Kind::Packet, std::move(payload_)});
                }
                payload_.clear();
                break;
            }
        }
    }
}

std::string Frame(std::string_view payload) {
    std::uint8_t sum = 0;
    for (const char c : payload)
        sum = static_cast<std::uint8_t>(sum + static_cast<std::uint8_t>(c));
    std::string frame;
    frame.reserve(payload.size() + 4);
    frame += '$';
    frame += payload;
    frame += '#';
    frame += kDigits[sum >> 4];
    frame += kDigits[sum & 0xF];
    return frame;
}

std::string ToHex(const std::vector<std::uint8_t>& bytes) {
    std::string text;
    text.reserve(bytes.size() * 2);
    for (const std::uint8_t byte : bytes) {
        text += kDigits[byte >> 4];
        text += kDigits[byte & 0xF];
    }
    return text;
}

std::optional<std::vector<std::uint8_t>> FromHex(std::string_view digits) {
    if (digits.size() % 2 != 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    bytes.reserve(digits.size() / 2);
    for (std::size_t i = 0; i < digits.size(); i += 2) {
        const int high = HexDigit(digits[i]);
        const int low = HexDigit(digits[i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    return bytes;
}

std::optional<std::uint32_t> ParseHexNumber(std::string_view digits, std::uint32_t limit) {
    if (digits.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (const char c : digits) {
        const int digit = HexDigit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint64_t>(digit);
        // Checked after each digit, so value is at most limit * 16 + 15 here and 64 bits cannot
        // overflow, however many digits come.
        if (value > limit) return std::nullopt;
    }
    return static_cast<std::uint32_t>(value);
}

std::optional<std::vector<std::uint8_t>> Unescape(std::string_view data) {
    std::vector<std::uint8_t> bytes;
    bytes.reserve(data.size());
    for (std::size_t i = 0; i < data.size(); ++i) {
        if (data[i] != '}') {
            bytes.push_back(static_cast<std::uint8_t>(data[i]));
            continue;
        }
        if (++i == data.size()) return std::nullopt;
        // The bytes '}' and 0x03 give 0x23, a '#', which could not stand in a payload unescaped
        // because it would end it.
        bytes.push_back(static_cast<std::uint8_t>(static_cast<std::uint8_t>(data[i]) ^ 0x20));
    }
    return bytes;
}

}  // namespace GdbRemote
