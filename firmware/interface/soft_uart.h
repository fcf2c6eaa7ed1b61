// A software UART for the learning board: 9600 baud, 8 data bits, no parity, 1 stop bit, on
// PB2 (in) and PB4 (out) of an ATtiny13 at 1.2 MHz. The board's driver inverts the line: a
// pin high is the line at its positive level (start bit, 0 bit, break), a pin low is the line
// idle (1 bit, stop bit). Sending and receiving run at the same time, so bytes that arrive
// back to back at the full line rate are all taken while answers go out.
// Takes Timer 0, the pin change interrupt and the pins PB2 and PB4; every other pin stays an input.
#ifndef SOFT_UART_H
#define SOFT_UART_H

#include <stdint.h>

// Sets up the pins, Timer 0 and INT0 and enables interrupts.
void uart_start(void);

// The next received byte; sleeps until one has arrived. One byte waits to be taken; a byte
// that arrives before it was taken takes its place.
uint8_t uart_receive(void);

// Hands a byte to be sent; waits while the one handed before still waits for the line.
void uart_send(uint8_t byte);

#endif
