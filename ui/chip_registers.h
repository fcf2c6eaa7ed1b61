/*
 * Holds two constant tables that put names to raw bytes of the chip: registers with their address
 * and eight bit names, and the letters of the status flags. Both run from the highest bit down, so
 * the name at index i belongs to bit 7 - i. The chip window walks them by index, giving each
 * register entry a table row and reading its value at the entry's data-space address.
 */
#pragma once

// The ATtiny13's I/O registers as its data sheet names them, with their bits from bit 7 down
// to bit 0 (empty where a bit is reserved). SREG and SPL are shown apart, as flags and SP.

#include <array>
#include <cstdint>

namespace ChipRegisters {

struct IoRegister {
    const char* name;
    std::uint16_t address;  // in the data space (the I/O address plus 0x20)
    // Index 2 is bit 5, as with PORTB5. The window looks at the first character of a name, so a
    // nameless bit needs an empty string here, not a null pointer.
    std::array<const char*, 8> bits;
};

// The order here is the order of the window's rows, not that of the addresses; an entry added here
// gets its row without a change there.
inline constexpr IoRegister kIoRegisters[] = {
    {"PINB", 0x36, {"", "", "PINB5", "PINB4", "PINB3", "PINB2", "PINB1", "PINB0"}},
    {"DDRB", 0x37, {"", "", "DDB5", "DDB4", "DDB3", "DDB2", "DDB1", "DDB0"}},
    {"PORTB", 0x38, {"", "", "PORTB5", "PORTB4", "PORTB3", "PORTB2", "PORTB1", "PORTB0"}},
    {"TCCR0A", 0x4F, {"COM0A1", "COM0A0", "COM0B1", "COM0B0", "", "", "WGM01", "WGM00"}},
    {"TCCR0B", 0x53, {"FOC0A", "FOC0B", "", "", "WGM02", "CS02", "CS01", "CS00"}},
    {"TCNT0", 0x52, {"", "", "", "", "", "", "", ""}},
    {"OCR0A", 0x56, {"", "", "", "", "", "", "", ""}},
    {"OCR0B", 0x49, {"", "", "", "", "", "", "", ""}},
    {"TIMSK0", 0x59, {"", "", "", "", "OCIE0B", "OCIE0A", "TOIE0", ""}},
    {"TIFR0", 0x58, {"", "", "", "", "OCF0B", "OCF0A", "TOV0", ""}},
    {"GTCCR", 0x48, {"TSM", "", "", "", "", "", "", "PSR10"}},
    {"GIMSK", 0x5B, {"", "INT0", "PCIE", "", "", "", "", ""}},
    {"GIFR", 0x5A, {"", "INTF0", "PCIF", "", "", "", "", ""}},
    {"PCMSK", 0x35, {"", "", "PCINT5", "PCINT4", "PCINT3", "PCINT2", "PCINT1", "PCINT0"}},
    {"MCUCR", 0x55, {"", "PUD", "SE", "SM1", "SM0", "", "ISC01", "ISC00"}},
    {"MCUSR", 0x54, {"", "", "", "", "WDRF", "BORF", "EXTRF", "PORF"}},
    {"WDTCR", 0x41, {"WDTIF", "WDTIE", "WDP3", "WDCE", "WDE", "WDP2", "WDP1", "WDP0"}},
    {"CLKPR", 0x46, {"CLKPCE", "", "", "", "CLKPS3", "CLKPS2", "CLKPS1", "CLKPS0"}},
    {"PRR", 0x45, {"", "", "", "", "", "", "PRTIM0", "PRADC"}},
    {"OSCCAL", 0x51, {"", "", "", "", "", "", "", ""}},
    {"ADMUX", 0x27, {"", "REFS0", "ADLAR", "", "", "", "MUX1", "MUX0"}},
    {"ADCSRA", 0x26, {"ADEN", "ADSC", "ADATE", "ADIF", "ADIE", "ADPS2", "ADPS1", "ADPS0"}},
    {"ADCSRB", 0x23, {"", "ACME", "", "", "", "ADTS2", "ADTS1", "ADTS0"}},
    {"ADCH", 0x25, {"", "", "", "", "", "", "", ""}},
    {"ADCL", 0x24, {"", "", "", "", "", "", "", ""}},
    {"DIDR0", 0x34, {"", "", "ADC0D", "ADC2D", "ADC3D", "ADC1D", "AIN1D", "AIN0D"}},
    {"ACSR", 0x28, {"ACD", "ACBG", "ACO", "ACI", "ACIE", "", "ACIS1", "ACIS0"}},
    {"EECR", 0x3C, {"", "", "EEPM1", "EEPM0", "EERIE", "EEMPE", "EEPE", "EERE"}},
    {"EEARL", 0x3E, {"", "", "", "", "", "", "", ""}},
    {"EEDR", 0x3D, {"", "", "", "", "", "", "", ""}},
    {"SPMCSR", 0x57, {"", "", "", "CTPB", "RFLB", "PGWRT", "PGERS", "SPMEN"}},
};

// Z at index 6 is bit 1.
inline constexpr const char* kSregFlags[8] = {"I", "T", "H", "S", "V", "N", "Z", "C"};

}  // namespace ChipRegisters
