#include "soft_uart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#define UART_RX_BIT PB2
#define UART_TX_BIT PB4
#define UART_RX _BV(UART_RX_BIT)
#define UART_TX _BV(UART_TX_BIT)

// One bit at 9600 baud is F_CPU / 9600 = 125 cycles. Timer 0 runs free at clk/1; its compare
// match A, moved on by a bit at every match, is a tick that samples the input and sets the
// output, so both directions share one bit clock. The start edge of a received byte places
// the ticks in the middle of its bits: freely while nothing is being sent, else by a quarter
// of a bit at most, so that the bit being sent is stretched or shortened by no more than
// that. Between bytes the ticks stop, so that a start edge usually meets no tick in progress.
// The tick is written in assembly: in C it takes most of a bit, and a start edge that comes
// during it would wait too long to be timed.
#define BIT_CYCLES 125

// Measured on the code as built: cycles from a compare match to the reading of PINB in the
// tick, and from a start edge to the reading of TCNT0 in PCINT0_vect.
#define MATCH_TO_SAMPLE 11
#define EDGE_TO_COUNT_READ 6
// A tick lets the start edge's handler in once it has set its pins, TICK_HOLD cycles after its
// match; an edge held back by a tick came between the tick's start and then, and is taken to
// have come in the middle.
#define TICK_HOLD 36

// Where the samples fall in each bit: centred when the bit clock is free to move, else kept
// within the middle half of the bit.
#define CENTRED_SAMPLE (BIT_CYCLES / 2)
#define EARLIEST_SAMPLE (BIT_CYCLES / 4)
#define LATEST_SAMPLE (BIT_CYCLES - BIT_CYCLES / 4)

// One byte each way waits beside the frame on the line: enough for the answers of one
// command while the next arrives.
volatile uint8_t uart_received;
volatile uint8_t uart_received_full;
volatile uint8_t uart_to_send;
volatile uint8_t uart_to_send_full;

// Owned by the tick, and read by the start edge's handler. Not static: the tick's assembly
// names them.
volatile uint8_t
    uart_receive_ticks;  // ticks left of the frame being received; 10: from the start bit
volatile uint8_t uart_receive_shift;
// Ticks left of the frame being sent: 10 to 3 set up a start or data bit for the next tick,
// 2 the stop bit, 1 sends the stop bit; 0 and 1 may take the next byte; 0: the line is idle.
volatile uint8_t uart_send_ticks;
volatile uint8_t uart_send_shift;
volatile uint8_t
    uart_next_port;             // PORTB for the next tick, set one tick ahead so edges come on time
volatile uint8_t uart_in_tick;  // a tick has set its pins and lets start edges in
// A tick that comes while the one before is still at work, held up by a start edge, sets its
// pins on time and leaves its work to that one.
volatile uint8_t uart_owed_tick;
volatile uint8_t uart_owed_pins;

__attribute__((always_inline)) static inline void await_start_edge(void) {
    GIFR = _BV(PCIF);  // forget the edges of the frame just taken
    GIMSK = _BV(PCIE);
}

// Starts the ticks, the first at the counter value `match`, well ahead.
__attribute__((always_inline)) static inline void start_ticks(uint8_t match) {
    OCR0A = match;
    TIFR0 = _BV(OCF0A);  // a match of the value before
    TIMSK0 = _BV(OCIE0A);
}

ISR(TIM0_COMPA_vect, ISR_NAKED) {
    __asm__ volatile(
        "push r24\n\t"
        "in r24, __SREG__\n\t"
        "push r24\n\t"
        "push r25\n\t"
        "in r25, %[pinb]\n\t"  // the sample
        "lds r24, uart_next_port\n\t"
        "out %[portb], r24\n\t"  // the bit sent
        "in r24, %[ocr]\n\t"
        "subi r24, -%[bit]\n\t"
        "brne 14f\n\t"
        "inc r24\n\t"  // a match at 0 the simulator can miss; a cycle later does no harm
        "14: out %[ocr], r24\n\t"
        "lds r24, uart_in_tick\n\t"
        "tst r24\n\t"
        "breq 0f\n\t"
        "sts uart_owed_pins, r25\n\t"  // a tick at work does this one's work after its own
        "sts uart_owed_tick, r24\n\t"
        "rjmp 10f\n\t"
        "0: ldi r24, 1\n\t"
        "sts uart_in_tick, r24\n\t"
        "11: bst r25, %[rx_bit]\n\t"  // T: the line at its positive level
        // r25: the samples left of the frame, taken down before a start edge may come in and
        // set the count for the next frame (from data bit 7 on); 255: none.
        "lds r25, uart_receive_ticks\n\t"
        "subi r25, 1\n\t"
        "brcs 16f\n\t"
        "sts uart_receive_ticks, r25\n\t"
        "16: sei\n\t"

        // First the bit to send at the next tick, which a tick that comes before this work
        // ends sends.
        "lds r24, uart_send_ticks\n\t"
        "cpi r24, 3\n\t"
        "brlo 2f\n\t"
        "dec r24\n\t"
        "sts uart_send_ticks, r24\n\t"
        "lds r24, uart_send_shift\n\t"
        "lsr r24\n\t"
        "sts uart_send_shift, r24\n\t"
        "ldi r24, 0\n\t"  // a 1 bit: the line idle
        "brcs 1f\n\t"
        "ldi r24, %[tx]\n\t"
        "1: sts uart_next_port, r24\n\t"
        "rjmp 5f\n\t"
        "2: cpi r24, 2\n\t"
        "brne 3f\n\t"
        "ldi r24, 1\n\t"
        "sts uart_send_ticks, r24\n\t"
        "sts uart_next_port, __zero_reg__\n\t"  // the stop bit
        "rjmp 5f\n\t"
        "3: sts uart_send_ticks, __zero_reg__\n\t"
        "lds r24, uart_to_send_full\n\t"
        "tst r24\n\t"
        "breq 5f\n\t"
        "lds r24, uart_to_send\n\t"
        "sts uart_send_shift, r24\n\t"
        "sts uart_to_send_full, __zero_reg__\n\t"
        "ldi r24, %[tx]\n\t"  // the start bit
        "sts uart_next_port, r24\n\t"
        "ldi r24, 10\n\t"
        "sts uart_send_ticks, r24\n\t"
        "5:\n\t"

        // Then the sample taken.
        "cpi r25, 255\n\t"
        "breq 9f\n\t"
        "tst r25\n\t"
        "breq 7f\n\t"
        "cpi r25, 9\n\t"
        "brne 6f\n\t"
        "brts 9f\n\t"                               // the start bit holds
        "sts uart_receive_ticks, __zero_reg__\n\t"  // it has gone: a spike
        "rjmp 8f\n\t"
        "6: lds r24, uart_receive_shift\n\t"
        "lsr r24\n\t"
        "brts 4f\n\t"
        "ori r24, 0x80\n\t"  // the line idle: a 1 bit
        "4: sts uart_receive_shift, r24\n\t"
        "cpi r25, 1\n\t"  // after data bit 7 the next start edge may come soon
        "brne 9f\n\t"
        "rjmp 8f\n\t"
        "7: brts 9f\n\t"  // a stop bit not idle: a broken frame, dropped
        "lds r24, uart_receive_shift\n\t"
        "sts uart_received, r24\n\t"
        "ldi r24, 1\n\t"
        "sts uart_received_full, r24\n\t"
        "rjmp 9f\n\t"
        // Await the next start edge; a falling edge into the stop bit before it is passed over.
        "8: ldi r24, %[pcif]\n\t"
        "out %[gifr], r24\n\t"
        "out %[gimsk], r24\n\t"
        "9:\n\t"

        "cli\n\t"
        "lds r24, uart_owed_tick\n\t"
        "tst r24\n\t"
        "breq 13f\n\t"
        "sts uart_owed_tick, __zero_reg__\n\t"
        "lds r25, uart_owed_pins\n\t"
        "rjmp 11b\n\t"
        "13: sts uart_in_tick, __zero_reg__\n\t"
        "sei\n\t"

        // With nothing to do, the ticks stop; tested again with interrupts off, as a start
        // edge may have come meanwhile.
        "lds r24, uart_receive_ticks\n\t"
        "lds r25, uart_send_ticks\n\t"
        "or r24, r25\n\t"
        "lds r25, uart_to_send_full\n\t"
        "or r24, r25\n\t"
        "brne 10f\n\t"
        "cli\n\t"
        "lds r24, uart_receive_ticks\n\t"
        "tst r24\n\t"
        "brne 10f\n\t"
        "out %[timsk], __zero_reg__\n\t"
        "10: pop r25\n\t"
        "pop r24\n\t"
        "out __SREG__, r24\n\t"
        "pop r24\n\t"
        "reti\n\t"
        :
        : [pinb] "I"(_SFR_IO_ADDR(PINB)), [portb] "I"(_SFR_IO_ADDR(PORTB)),
          [ocr] "I"(_SFR_IO_ADDR(OCR0A)), [gifr] "I"(_SFR_IO_ADDR(GIFR)),
          [gimsk] "I"(_SFR_IO_ADDR(GIMSK)), [timsk] "I"(_SFR_IO_ADDR(TIMSK0)),
          [bit] "M"(BIT_CYCLES), [tx] "M"(UART_TX), [rx_bit] "I"(UART_RX_BIT),
          [pcif] "M"(_BV(PCIF)));
}

// The start edge of a frame: it places the ticks so that they sample the frame within the
// middle half of each bit, by as little as that takes, or centred while nothing is being sent.
// The tick that is next (one that came after the edge and is still to be taken counts) is at
// OCR0A. Written in assembly as well, to keep a tick that waits behind it on time.
ISR(PCINT0_vect, ISR_NAKED) {
    __asm__ volatile(
        "push r24\n\t"
        "in r24, %[tcnt]\n\t"
        "push r25\n\t"
        "in r25, __SREG__\n\t"
        "push r25\n\t"
        "sbis %[pinb], %[rx_bit]\n\t"  // a falling edge, or a start bit gone already
        "rjmp 9f\n\t"
        "out %[gimsk], __zero_reg__\n\t"
        "subi r24, %[edge_to_read]\n\t"  // r24: the counter at the edge
        "lds r25, uart_in_tick\n\t"
        "tst r25\n\t"
        "breq 1f\n\t"
        "in r25, %[ocr]\n\t"
        "subi r25, %[bit]\n\t"  // r25: the match of the tick that is at work
        "sub r24, r25\n\t"
        "cpi r24, %[hold] + 2\n\t"
        "brlo 0f\n\t"
        "add r24, r25\n\t"
        "rjmp 1f\n\t"
        "0: mov r24, r25\n\t"  // held up by that tick: taken to have come in its middle
        "subi r24, -(%[hold] / 2)\n\t"
        "1: lds r25, uart_send_ticks\n\t"
        "tst r25\n\t"
        "brne 2f\n\t"
        // Nothing being sent: the first tick samples data bit 0 in its middle. One in the
        // start bit would come too soon after this handler to be sure to come at all.
        "subi r24, -(%[bit] + %[centred] - %[match_to_sample])\n\t"
        "out %[ocr], r24\n\t"
        "ldi r24, %[ocf]\n\t"  // forget a match of the value before
        "out %[tifr], r24\n\t"
        "out %[timsk], r24\n\t"
        "ldi r24, 9\n\t"
        "sts uart_receive_ticks, r24\n\t"
        "rjmp 9f\n\t"
        "2: in r25, %[ocr]\n\t"
        "sub r25, r24\n\t"
        "subi r25, -%[match_to_sample]\n\t"  // r25: where the next tick samples after the edge
        "ldi r24, 10\n\t"
        "cpi r25, %[bit]\n\t"
        "brlo 3f\n\t"
        "subi r25, %[bit]\n\t"  // in data bit 0
        "ldi r24, 9\n\t"
        "3: sts uart_receive_ticks, r24\n\t"
        "cpi r25, %[earliest]\n\t"
        "brsh 4f\n\t"
        "subi r25, %[earliest]\n\t"  // too early: later by the difference
        "in r24, %[ocr]\n\t"
        "sub r24, r25\n\t"
        "out %[ocr], r24\n\t"
        "rjmp 9f\n\t"
        "4: cpi r25, %[latest] + 1\n\t"
        "brlo 9f\n\t"
        "subi r25, %[latest]\n\t"  // too late: earlier by the difference, if not into the past
        "in r24, %[ocr]\n\t"
        "sub r24, r25\n\t"
        "in r25, %[tcnt]\n\t"
        "sub r25, r24\n\t"
        "neg r25\n\t"
        "cpi r25, %[bit]\n\t"
        "brsh 9f\n\t"
        "out %[ocr], r24\n\t"
        "9: pop r25\n\t"
        "out __SREG__, r25\n\t"
        "pop r25\n\t"
        "pop r24\n\t"
        "reti\n\t"
        :
        : [tcnt] "I"(_SFR_IO_ADDR(TCNT0)), [pinb] "I"(_SFR_IO_ADDR(PINB)),
          [ocr] "I"(_SFR_IO_ADDR(OCR0A)), [gimsk] "I"(_SFR_IO_ADDR(GIMSK)),
          [tifr] "I"(_SFR_IO_ADDR(TIFR0)), [timsk] "I"(_SFR_IO_ADDR(TIMSK0)),
          [rx_bit] "I"(UART_RX_BIT), [bit] "M"(BIT_CYCLES), [centred] "M"(CENTRED_SAMPLE),
          [match_to_sample] "M"(MATCH_TO_SAMPLE), [edge_to_read] "M"(EDGE_TO_COUNT_READ),
          [hold] "M"(TICK_HOLD), [earliest] "M"(EARLIEST_SAMPLE), [latest] "M"(LATEST_SAMPLE),
          [ocf] "M"(_BV(OCF0A)));
}

void uart_start(void) {
    DDRB = UART_TX;
    PORTB = 0;
    TCCR0B = _BV(CS00);
    PCMSK = _BV(PCINT2);
    await_start_edge();
    sleep_enable();  // idle mode: the timer runs on
    sei();
}

// Sleeps while the flag holds the value. It is tested with interrupts off, so that the
// interrupt that changes it cannot come between the test and the sleep: the instruction after
// sei always runs before an interrupt.
__attribute__((always_inline)) static inline void sleep_while(volatile uint8_t* flag,
                                                              uint8_t value) {
    for (;;) {
        cli();
        if (*flag != value) break;
        sei();
        sleep_cpu();
    }
    sei();
}

uint8_t uart_receive(void) {
    sleep_while(&uart_received_full, 0);  // a received byte wakes the chip
    uint8_t byte = uart_received;
    uart_received_full = 0;
    return byte;
}

void uart_send(uint8_t byte) {
    sleep_while(&uart_to_send_full, 1);  // the ticks that send wake the chip
    uart_to_send = byte;
    cli();
    uart_to_send_full = 1;
    if (!TIMSK0) start_ticks((uint8_t)(TCNT0 + BIT_CYCLES / 4));
    sei();
}
