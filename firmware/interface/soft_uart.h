// A software UART for the learning board: 9600 baud, 8 data bits, no parity, 1 stop bit, on
// PB2 (in) and PB4 (out) of an ATtiny13 at 1.2 MHz. The board's driver inverts the line: a
// pin high is the line at its positive level (start bit, 0 bit, break), a pin low is the line
// idle (1 bit, stop bit). Sending and receiving run at the same time, each on its own bit
// schedule, so bytes that arrive with any gap between them are all taken while answers go out.
// Takes Timer 0, the pin change interrupt and the pins PB2 and PB4; every other pin stays an
// input.
//
// Its handlers keep their state in the registers below: with their state in memory, the
// handlers of the two schedules took more than a bit between them. Every file of a program
// that uses the UART includes this header, so the compiler leaves these registers alone; a
// library compiled without it (printf, for one) may use them and must not be linked in.
#ifndef SOFT_UART_H
#define SOFT_UART_H

#include <stdint.h>

register uint8_t uart_sreg asm("r2");         // SREG of the code a handler interrupted
register uint8_t uart_sample_at asm("r3");    // counter value of the next sample
register uint8_t uart_tick_at asm("r4");      // counter value of the next tick
register uint8_t uart_port_next asm("r5");    // PORTB for the next tick
register uint8_t uart_tx_bits asm("r6");      // data bits still to be sent, lowest first
register uint8_t uart_tx_left asm("r7");      // ticks left of the frame being sent
register uint8_t uart_edge_waited asm("r8");  // 1: a start edge waited on a compare handler
register uint8_t uart_reading asm("r9");      // PINB as the running compare handler found it
register uint8_t uart_flags asm("r10");       // UART_FLAG_* bits
register uint8_t uart_match asm("r11");       // compare value of the running handler
register uint8_t uart_rx_bits asm("r12");     // data bits received so far, newest highest
register uint8_t uart_bit_cycles asm("r13");  // 125, for the handlers
register uint8_t uart_tx_pin asm("r14");      // PORTB with the output high, for the handlers
register uint8_t uart_scratch3 asm("r15");    // free for the handlers
register uint8_t uart_scratch asm("r16");     // free for the handlers
register uint8_t uart_scratch2 asm("r17");    // free for the handlers

// Sets up the pins, Timer 0 and the pin change interrupt and enables interrupts.
void uart_start(void);

// The next received byte; sleeps until one has arrived. One byte waits to be taken; a byte
// that arrives before it was taken takes its place.
uint8_t uart_receive(void);

// Hands a byte to be sent; waits while the one handed before still waits for the line.
void uart_send(uint8_t byte);

#endif
