// The board's interface firmware: answers the start-up poll of the program and echoes every
// other byte, so that text typed in the terminal comes back.
#include <avr/io.h>

#include "soft_uart.h"

enum {
    COMMAND_PINS = 0x20,
    COMMAND_ADC2 = 0x38,
    COMMAND_ADC3 = 0x39,
};

// A 10-bit reading of the channel against VCC, with the ADC clocked at F_CPU / 8 = 150 kHz.
static uint16_t read_adc(uint8_t channel) {
    ADMUX = channel;
    ADCSRA = _BV(ADEN) | _BV(ADSC) | _BV(ADPS1) | _BV(ADPS0);
    while (ADCSRA & _BV(ADSC)) {
    }
    return ADC;
}

static void send_reading(uint8_t channel) {
    uint16_t reading = read_adc(channel);
    uart_send((uint8_t)(reading >> 8));
    uart_send((uint8_t)reading);
}

int main(void) {
    uart_start();
    for (;;) {
        uint8_t command = uart_receive();
        switch (command) {
            case COMMAND_PINS:
                uart_send(PINB);
                break;
            case COMMAND_ADC2:
                send_reading(2);
                break;
            case COMMAND_ADC3:
                send_reading(3);
                break;
            default:
                uart_send(command);
        }
    }
}
