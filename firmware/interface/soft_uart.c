#include "soft_uart.h"

#include <avr/interrupt.h>
#include <avr/io.h>
#include <avr/sleep.h>

#define UART_RX_BIT PB2
#define UART_TX_BIT PB4
#define UART_RX _BV(UART_RX_BIT)
#define UART_TX _BV(UART_TX_BIT)

// One bit at 9600 baud is F_CPU / 9600 = 125 cycles. Timer 0 runs free at clk/1 and its
// compare match A serves two schedules in turn. The ticks of the sending side come a bit
// apart on a schedule that no received byte moves: each sets the output and readies the next
// bit. The samples of a received byte come a bit apart as well, placed by its start edge (pin
// change interrupt) in the middle of its bits, each after a tick. A sample too near a tick
// for a handler of its own is the tick's reading of the input, or it is taken as near its
// place as a handler can come. While nothing is being sent a start edge moves the ticks onto
// the samples, and with nothing to do the ticks stop.
#define BIT_CYCLES 125

// Measured on the code as built: cycles from a compare match to the reading of PINB in its
// handler, and from a start edge to the reading of TCNT0 in PCINT0_vect, with the program
// awake, as it is while the ticks run.
#define MATCH_TO_SAMPLE 4
#define EDGE_TO_COUNT_READ 4
// From the start edge to the middle of data bit 0; the start bit itself is checked by the
// edge's handler, which passes over spikes that have gone by the time it looks.
#define FIRST_SAMPLE (BIT_CYCLES + BIT_CYCLES / 2)

// Where a sample may have a handler of its own after its tick: from the end of the tick's
// handler to the latest at which it ends before the next tick.
#define EARLIEST_SAMPLE 50
#define LATEST_SAMPLE 84
// A tick whose bit's sample falls before EARLIEST_SAMPLE reads the input twice: as its handler
// begins, and LATE_READING cycles later, as if a sample's handler had been armed there.
#define LATE_READING 24

// uart_flags
#define UART_FLAG_SAMPLE_NEXT 0   // the armed compare match is a sample, not a tick
#define UART_FLAG_RECEIVING 1     // a frame is being received
#define UART_FLAG_STOP_NEXT 2     // its data bits are in: the stop bit comes next
#define UART_FLAG_BYTE_WAITING 3  // uart_to_send waits for the line
#define UART_FLAG_PLACE 4         // a frame has begun: the next tick places its samples

// The simulator misses a match in the first cycles after the counter wraps when it handles the
// overflow late, as after an interrupt's entry; such a match comes a few cycles later.
#define UART_AFTER_WRAP 6
// A handler held up by another may find the match it arms already passed or too near: then
// the match comes as soon as it can, a little late rather than a count of the timer later.
#define UART_ARM_AHEAD 8

// Writes the compare value in r17.
#define UART_ARM_R17             \
    "cpi r17, %[after_wrap]\n\t" \
    "brsh 59f\n\t"               \
    "ldi r17, %[after_wrap]\n\t" \
    "59: out %[ocr], r17\n\t"
// The same for a match less than half a timer count ahead, using r16.
#define UART_ARM_SOON_R17     \
    "in r16, %[tcnt]\n\t"     \
    "sub r16, r17\n\t"        \
    "subi r16, -%[ahead]\n\t" \
    "brmi 58f\n\t"            \
    "in r17, %[tcnt]\n\t"     \
    "subi r17, -%[ahead]\n\t" \
    "58: " UART_ARM_R17

// Takes the sample in r9 into uart_rx_bits, which start as 0x80: the 1 coming out at the end
// marks data bit 7. At the stop bit the byte goes to uart_received. Uses r16.
#define UART_TAKE_SAMPLE \
    "add r3, r13\n\t"                                                                        \
    "sbrc r10, %[f_stop]\n\t"                                                                \
    "rjmp 24f\n\t"                                                                           \
    "clc\n\t"                                                                                \
    "sbrs r9, %[rx_bit]\n\t"                                                                 \
    "sec\n\t" /* the line idle: a 1 bit */                                                   \
    "ror r12\n\t"                                                                            \
    "brcc 29f\n\t"                                                                           \
    /* The stop bit next, and the next start edge may come from its end on; the edge's */    \
    /* handler passes over the one from data bit 7 into the stop bit. */                     \
    "set\n\t"                                                                                \
    "bld r10, %[f_stop]\n\t"                                                                 \
    "ldi r16, %[rx]\n\t"                                                                     \
    "out %[pcmsk], r16\n\t"                                                                  \
    "rjmp 29f\n\t"                                                                           \
    "24: clt\n\t"                                                                            \
    "bld r10, %[f_stop]\n\t"                                                                 \
    "bld r10, %[f_receiving]\n\t"                                                            \
    "sbrc r9, %[rx_bit]\n\t" /* a stop bit not idle: a broken frame, dropped */              \
    "rjmp 29f\n\t"                                                                           \
    "sts uart_received, r12\n\t"                                                             \
    "ldi r16, 1\n\t"                                                                         \
    "sts uart_received_full, r16\n\t"                                                        \
    "29:\n\t"

#define UART_OPERANDS                                                                              \
    [pinb] "I"(_SFR_IO_ADDR(PINB)), [portb] "I"(_SFR_IO_ADDR(PORTB)),                              \
        [ocr] "I"(_SFR_IO_ADDR(OCR0A)), [tcnt] "I"(_SFR_IO_ADDR(TCNT0)),                           \
        [tifr] "I"(_SFR_IO_ADDR(TIFR0)), [timsk] "I"(_SFR_IO_ADDR(TIMSK0)),                        \
        [gifr] "I"(_SFR_IO_ADDR(GIFR)), [pcmsk] "I"(_SFR_IO_ADDR(PCMSK)),                          \
        [rx_bit] "I"(UART_RX_BIT), [rx] "M"(UART_RX), [pcif_bit] "I"(PCIF), [ocf] "M"(_BV(OCF0A)), \
        [bit] "M"(BIT_CYCLES), [f_sample] "I"(UART_FLAG_SAMPLE_NEXT),                              \
        [f_receiving] "I"(UART_FLAG_RECEIVING), [f_stop] "I"(UART_FLAG_STOP_NEXT),                 \
        [f_waiting] "I"(UART_FLAG_BYTE_WAITING), [f_place] "I"(UART_FLAG_PLACE),                   \
                                                                                                   \
        [after_wrap] "M"(UART_AFTER_WRAP), [ahead] "M"(UART_ARM_AHEAD),                            \
        [edge_to_read] "M"(EDGE_TO_COUNT_READ),                                                    \
        [read_to_first] "M"((uint8_t)(EDGE_TO_COUNT_READ - (FIRST_SAMPLE - MATCH_TO_SAMPLE))),     \
        [earliest] "M"(EARLIEST_SAMPLE), [latest] "M"(LATEST_SAMPLE), [late] "M"(LATE_READING)

// One byte each way waits beside the frame on the line: enough for the answers of one
// command while the next arrives. Not static: the handlers' assembly names them.
volatile uint8_t uart_received;
volatile uint8_t uart_received_full;
volatile uint8_t uart_to_send;
// Where a start edge that waited on a compare handler is taken to have come, as if its
// counter had been read on time.
volatile uint8_t uart_held_edge;
// The match for the middle of data bit 0 of a frame whose samples are still to be placed.
volatile uint8_t uart_first;

// The compare handler: a tick, or a sample with a handler of its own.
ISR(TIM0_COMPA_vect, ISR_NAKED) {
    __asm__ volatile(
        "in r9, %[pinb]\n\t"  // first, to keep the reading on time
        "in r2, __SREG__\n\t"
        "in r11, %[ocr]\n\t"
        "sbrc r10, %[f_sample]\n\t"
        "rjmp 20f\n\t"

        // A tick: the bit readied by the tick before goes out.
        "out %[portb], r5\n\t"
        "mov r17, r4\n\t"  // r17: this tick
        "add r4, r13\n\t"
        "sbrs r10, %[f_place]\n\t"
        "rjmp 1f\n\t"
        // The samples of a frame just begun: r16 is how far the first lies after this tick,
        // less whole bits; it is moved to where a handler can take it.
        "lds r15, uart_first\n\t"
        "mov r16, r15\n\t"
        "sub r16, r17\n\t"
        "cp r16, r13\n\t"
        "brlo 41f\n\t"
        "sub r16, r13\n\t"
        "41: sub r15, r16\n\t"  // r15: the tick before it
        "cpi r16, %[late] / 2\n\t"
        "brsh 42f\n\t"
        "clr r16\n\t"  // nearest to that tick's first reading
        "rjmp 45f\n\t"
        "42: cpi r16, (%[late] + %[earliest]) / 2\n\t"
        "brsh 43f\n\t"
        "ldi r16, 1\n\t"  // nearest to its second reading
        "rjmp 45f\n\t"
        "43: cpi r16, %[earliest]\n\t"
        "brsh 46f\n\t"
        "ldi r16, %[earliest]\n\t"
        "rjmp 45f\n\t"
        "46: cpi r16, %[latest] + 1\n\t"
        "brlo 45f\n\t"  // where it belongs
        "cpi r16, (%[latest] + %[bit]) / 2\n\t"
        "brsh 44f\n\t"
        "ldi r16, %[latest]\n\t"
        "rjmp 45f\n\t"
        "44: mov r16, r13\n\t"  // nearest to the tick after: its first reading
        "45: add r16, r15\n\t"
        "mov r3, r16\n\t"
        "clt\n\t"
        "bld r10, %[f_place]\n\t"
        "set\n\t"
        "bld r10, %[f_receiving]\n\t"
        "1:\n\t"
        // Next comes this bit's sample, if it has a handler of its own, else the next tick.
        "sbrs r10, %[f_receiving]\n\t"
        "rjmp 2f\n\t"
        "mov r16, r3\n\t"
        "sub r16, r17\n\t"
        "breq 4f\n\t"  // the sample is the reading this handler began with
        "cpi r16, 1\n\t"
        "breq 5f\n\t"  // the sample is a reading further on in this handler
        "cp r16, r13\n\t"
        "brsh 2f\n\t"
        "set\n\t"
        "bld r10, %[f_sample]\n\t"
        "mov r17, r3\n\t" UART_ARM_SOON_R17
        "rjmp 10f\n\t"
        "2: mov r17, r4\n\t" UART_ARM_R17
        "rjmp 10f\n\t"
        "5: mov r17, r4\n\t" UART_ARM_R17
        "in r9, %[pinb]\n\t"
        "rjmp 6f\n\t"
        "4: mov r17, r4\n\t" UART_ARM_R17 "6: " UART_TAKE_SAMPLE

        // The bit for the next tick.
        "10: mov r16, r7\n\t"
        "cpi r16, 3\n\t"
        "brlo 12f\n\t"
        "dec r7\n\t"
        "clr r5\n\t"  // a data bit: 1 leaves the line idle, 0 sets it to its positive level
        "lsr r6\n\t"
        "brcs 30f\n\t"
        "mov r5, r14\n\t"
        "rjmp 30f\n\t"
        "12: clr r5\n\t"
        "cpi r16, 2\n\t"
        "brne 13f\n\t"
        "dec r7\n\t"  // the stop bit
        "rjmp 30f\n\t"
        "13: clr r7\n\t"  // the stop bit on the line, or the line idle: a byte may go
        "sbrs r10, %[f_waiting]\n\t"
        "rjmp 14f\n\t"
        "clt\n\t"
        "bld r10, %[f_waiting]\n\t"
        "lds r6, uart_to_send\n\t"
        "mov r5, r14\n\t"  // the start bit
        "ldi r16, 10\n\t"  // ticks: start, 8 data bits, stop
        "mov r7, r16\n\t"
        "rjmp 30f\n\t"
        // Nothing to send: once the stop bit has lasted and nothing is being received, the
        // ticks stop.
        "14: tst r16\n\t"
        "brne 30f\n\t"
        "sbrs r10, %[f_receiving]\n\t"
        "out %[timsk], __zero_reg__\n\t"

        // A start edge that came during this handler is taken to have come halfway through.
        "30: in r16, %[gifr]\n\t"
        "sbrs r16, %[pcif_bit]\n\t"
        "rjmp 31f\n\t"
        "in r16, %[tcnt]\n\t"
        "sub r16, r11\n\t"
        "lsr r16\n\t"
        "add r16, r11\n\t"
        "subi r16, -%[edge_to_read]\n\t"
        "sts uart_held_edge, r16\n\t"
        "ldi r16, 1\n\t"
        "mov r8, r16\n\t"
        "31: out __SREG__, r2\n\t"
        "reti\n\t"

        // A sample with a handler of its own.
        "20: clt\n\t"
        "bld r10, %[f_sample]\n\t"
        "mov r17, r4\n\t" UART_ARM_SOON_R17 UART_TAKE_SAMPLE "rjmp 30b\n\t"
        :
        : UART_OPERANDS);
}

// The start edge of a frame: it places the frame's samples.
ISR(PCINT0_vect, ISR_NAKED) {
    __asm__ volatile(
        "in r16, %[tcnt]\n\t"
        "sbis %[pinb], %[rx_bit]\n\t"  // a falling edge: nothing to do
        "rjmp 91f\n\t"
        "in r2, __SREG__\n\t"
        "sbrc r8, 0\n\t"
        "lds r16, uart_held_edge\n\t"
        "subi r16, %[read_to_first]\n\t"  // r16: the match for the middle of data bit 0
        "ldi r17, 0x80\n\t"
        "sbis %[pinb], %[rx_bit]\n\t"  // a spike, gone by now
        "rjmp 9f\n\t"
        "out %[pcmsk], __zero_reg__\n\t"
        "mov r12, r17\n\t"
        "clt\n\t"
        "bld r10, %[f_stop]\n\t"
        "tst r7\n\t"
        "brne 2f\n\t"

        // Nothing on the line out: the ticks move onto the samples.
        "mov r4, r16\n\t"
        "mov r3, r16\n\t"
        "bld r10, %[f_sample]\n\t"
        "set\n\t"
        "bld r10, %[f_receiving]\n\t"
        "mov r17, r16\n\t" UART_ARM_R17
        "ldi r17, %[ocf]\n\t"
        "out %[tifr], r17\n\t"  // a match of the value before
        "out %[timsk], r17\n\t"
        "rjmp 9f\n\t"

        // A frame is going out: its ticks keep their time, and the next one places the
        // samples. A sample armed for a frame cut short gives way to the tick.
        "2: sts uart_first, r16\n\t"
        "bld r10, %[f_receiving]\n\t"
        "sbrs r10, %[f_sample]\n\t"
        "rjmp 3f\n\t"
        "bld r10, %[f_sample]\n\t"
        "mov r17, r4\n\t" UART_ARM_R17
        "3: set\n\t"
        "bld r10, %[f_place]\n\t"

        "9: out __SREG__, r2\n\t"
        "91: mov r8, __zero_reg__\n\t"
        "reti\n\t"
        :
        : UART_OPERANDS);
}

void uart_start(void) {
    uart_bit_cycles = BIT_CYCLES;
    uart_tx_pin = UART_TX;
    uart_port_next = 0;
    uart_tx_left = 0;
    uart_edge_waited = 0;
    uart_flags = 0;
    DDRB = UART_TX;
    PORTB = 0;
    TCCR0B = _BV(CS00);
    // The mask is cleared during a frame, so that its edges leave the flag alone: the flag is
    // never written, as the simulator sets it on a write that clears it on the chip.
    PCMSK = UART_RX;
    GIMSK = _BV(PCIE);
    sleep_enable();  // idle mode: the timer runs on
    sei();
}

// Waits until the condition holds. While the ticks run it spins with interrupts on, since a
// start edge's handler that waits on code with interrupts off takes the edge for later than
// it came. With the ticks stopped it sleeps: the condition is tested with interrupts off then,
// so that the interrupt that makes it hold cannot come between the test and the sleep (the
// instruction after sei always runs before an interrupt).
#define WAIT_UNTIL(condition)          \
    while (!(condition)) {             \
        if (TIMSK0) continue;          \
        cli();                         \
        if (!(condition) && !TIMSK0) { \
            sei();                     \
            sleep_cpu();               \
        }                              \
        sei();                         \
    }

uint8_t uart_receive(void) {
    WAIT_UNTIL(uart_received_full);
    uint8_t byte = uart_received;
    uart_received_full = 0;  // the next byte is a frame away
    return byte;
}

void uart_send(uint8_t byte) {
    WAIT_UNTIL(!(uart_flags & _BV(UART_FLAG_BYTE_WAITING)));
    uart_to_send = byte;
    // Set in one instruction: the handlers change the other flags at any time.
    __asm__ volatile("set\n\tbld r10, %[waiting]" ::[waiting] "I"(UART_FLAG_BYTE_WAITING));
    // Ticks that still ran once the byte waited take it; stopped ones start anew.
    if (!TIMSK0) {
        cli();
        uint8_t first = (uint8_t)(TCNT0 + BIT_CYCLES / 4);
        uart_tick_at = first < UART_AFTER_WRAP ? UART_AFTER_WRAP : first;
        OCR0A = uart_tick_at;
        TIFR0 = _BV(OCF0A);
        TIMSK0 = _BV(OCIE0A);
        sei();
    }
}
