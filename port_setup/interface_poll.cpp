#include "interface_poll.h"

#include "serial_line.h"

namespace InterfacePoll {
namespace {

constexpr int kPinb0Mask = 1 << 0;
constexpr int kPinb3Mask = 1 << 3;
constexpr int kPinb4Mask = 1 << 4;
constexpr int kFullScaleReading = 1023;
constexpr int kFullScaleHundredths = 500;

int ReadByteOrZero() {
    const int value = SerialLine::PortReadByte();
    return value < 0 ? 0 : value;
}

std::string ReadVoltageText(std::int32_t command, std::string_view decimalSeparator) {
    SerialLine::WaitMillis(kCommandPauseMillis);
    SerialLine::PortWriteByte(command);
    const int high = ReadByteOrZero();
    const int low = ReadByteOrZero();
    return VoltageText(high * 256 + low, decimalSeparator);
}

}  // namespace

PinLevels PinLevelsFromAnswer(int answer) {
    const int levels = answer < 0 ? 0 : answer;
    return {(levels & kPinb0Mask) != 0, (levels & kPinb3Mask) != 0, (levels & kPinb4Mask) != 0};
}

std::string VoltageText(int reading, std::string_view decimalSeparator) {
    const int hundredths = reading * kFullScaleHundredths / kFullScaleReading;
    // Built by appending: GCC 12 warns wrongly of overlap in " " + std::to_string(...).
    std::string text(1, ' ');
    text += std::to_string(hundredths / 100);
    const int decimals = hundredths % 100;
    if (decimals != 0) {
        text += decimalSeparator;
        text += static_cast<char>('0' + decimals / 10);
        if (decimals % 10 != 0) text += static_cast<char>('0' + decimals % 10);
    }
    return text + " V";
}

TickResult RunTick(std::string_view decimalSeparator) {
    TickResult result;
    SerialLine::PortWriteByte(kPinLevelsCommand);
    result.pins = PinLevelsFromAnswer(SerialLine::PortReadByte());
    result.adc2Text = ReadVoltageText(kAdc2Command, decimalSeparator);
    result.adc3Text = ReadVoltageText(kAdc3Command, decimalSeparator);
    return result;
}

}  // namespace InterfacePoll
