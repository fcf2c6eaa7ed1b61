#include "isp_link.h"

#include <algorithm>

#include "serial_line.h"

IspInstruction ProgrammingEnable() {
    return {0xAC, 0x53, 0x00, 0x00};
}

IspInstruction ChipErase() {
    return {0xAC, 0x80, 0x00, 0x00};
}

IspInstruction LoadProgramMemoryPageLow(std::uint8_t wordIndex, std::uint8_t lowByte) {
    return {0x40, 0x00, wordIndex, lowByte};
}

IspInstruction LoadProgramMemoryPageHigh(std::uint8_t wordIndex, std::uint8_t highByte) {
    return {0x48, 0x00, wordIndex, highByte};
}

IspInstruction WriteProgramMemoryPage(int page) {
    const auto wordAddress = static_cast<unsigned>(kPageWords * page);
    return {0x4C, static_cast<std::uint8_t>((wordAddress >> 8) & 0xFF),
            static_cast<std::uint8_t>(wordAddress & 0xFF), 0x00};
}

double IspShiftByte(std::uint8_t value) {
    double longest = 0.0;
    for (int bit = kBitsPerByte - 1; bit >= 0; --bit) {
        const int data = (value >> bit) & 1;
        // Read before the call: a stall right after the line changed counts too.
        const double dtrOnFrom = data ? SerialLine::ClockMillis() : 0.0;
        SerialLine::LineDtr(data);
        SerialLine::WaitMillis(kPhaseMillis);
        SerialLine::LineTxd(1);  // rising clock edge: the chip samples the data bit
        SerialLine::WaitMillis(kPhaseMillis);
        SerialLine::LineTxd(0);
        SerialLine::WaitMillis(kPhaseMillis);
        // Also after a 0 bit: the chip's timing rests on this exact call sequence.
        SerialLine::LineDtr(0);
        // Read after the call: a hold-up inside it may have come before the line moved. This
        // reading also starts the bit's last wait, at no cost to the phases.
        const double dtrCleared = SerialLine::ClockMillis();
        if (data) longest = std::max(longest, dtrCleared - dtrOnFrom);
        SerialLine::RestIfDue();  // the lines are at rest here
        SerialLine::WaitUntilMillis(dtrCleared + kPhaseMillis);
    }
    return longest;
}
