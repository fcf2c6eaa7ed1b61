/*
 * Runs a HEX image in simavr's ATtiny13 core, records its port B pin changes as timed edges, and
 * builds a serial line on them. Levels driven from outside raise the same pin irqs as the
 * program's output, so PinChanged logs both. DriveAt and Send only queue levels; one cycle timer
 * plays the queue while RunUntil advances the core, so nothing is sent before it runs. Received
 * works afterwards on the recorded edges.
 */
#include "simulated_tiny13.h"

#include <simavr/avr_adc.h>
#include <simavr/avr_ioport.h>
#include <simavr/sim_avr.h>
#include <simavr/sim_cycle_timers.h>
#include <simavr/sim_hex.h>
#include <simavr/sim_irq.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

namespace {
// The simulated chip never waits in real time while it sleeps.
void SleepNot(avr_t*, avr_cycle_count_t) {}
}  // namespace

SimulatedTiny13::SimulatedTiny13(const std::string& hexPath)
    : core_(avr_make_mcu_by_name("attiny13")) {
    if (!core_) throw std::runtime_error("simavr has no attiny13 core");
    avr_init(core_);
    // avr_init sets a default frequency, so the chip's own has to be put in after it.
    core_->frequency = kFrequency;
    core_->vcc = core_->avcc = core_->aref = 5000;
    core_->sleep = SleepNot;
    std::uint32_t size = 0;
    std::uint32_t start = 0;
    std::uint8_t* image = read_ihex_file(hexPath.c_str(), &size, &start);
    // flashend is the last address, so an image may end exactly at flashend + 1. After a failed
    // read the pointer is null, which free accepts.
    if (!image || start + size > core_->flashend + 1u) {
        std::free(image);
        throw std::runtime_error("cannot load " + hexPath);
    }
    std::memcpy(core_->flash + start, image, size);
    std::free(image);
    core_->codeend = core_->flashend;
    for (int pin = 0; pin < 6; ++pin) {
        pins_[pin] = avr_io_getirq(core_, AVR_IOCTL_IOPORT_GETIRQ('B'), pin);
        // The callback gets this pointer, which stays valid because the object can be neither
        // copied nor moved.
        avr_irq_register_notify(pins_[pin], PinChanged, this);
    }
}

SimulatedTiny13::~SimulatedTiny13() {
    avr_terminate(core_);
    // avr_terminate releases what the core holds, but not the core struct itself.
    std::free(core_);
}

std::uint64_t SimulatedTiny13::Now() const {
    return core_->cycle;
}

// May stop slightly past the cycle, since an instruction can take several; a cycle already reached
// returns true at once.
bool SimulatedTiny13::RunUntil(std::uint64_t cycle) {
    while (core_->cycle < cycle) {
        int state = avr_run(core_);
        if (state == cpu_Done || state == cpu_Crashed) return false;
    }
    return true;
}

void SimulatedTiny13::Drive(int pin, bool high) {
    avr_raise_irq(pins_[pin], high ? 1 : 0);
}

void SimulatedTiny13::DriveAt(int pin, std::uint64_t cycle, bool high) {
    // One timer serves the whole queue, so it is registered only for the first entry. The delay is
    // an unsigned difference: the cycle must not lie before Now(), and later calls must go on to
    // rising cycles, as nothing sorts them.
    if (scheduled_.empty())
        avr_cycle_timer_register(core_, cycle - core_->cycle, ApplyScheduled, this);
    scheduled_.push_back({cycle, pin, high});
}

// Returns the absolute cycle of the next entry, at which simavr calls again; 0 ends the timer, and
// the next DriveAt registers a new one.
std::uint64_t SimulatedTiny13::ApplyScheduled(avr_t*, std::uint64_t, void* param) {
    auto* chip = static_cast<SimulatedTiny13*>(param);
    Scheduled next = chip->scheduled_.front();
    chip->scheduled_.pop_front();
    chip->Drive(next.pin, next.high);
    return chip->scheduled_.empty() ? 0 : chip->scheduled_.front().cycle;
}

void SimulatedTiny13::SetMillivolts(int adcChannel, std::uint32_t millivolts) {
    avr_raise_irq(avr_io_getirq(core_, AVR_IOCTL_ADC_GETIRQ, ADC_IRQ_ADC0 + adcChannel),
                  millivolts);
}

void SimulatedTiny13::PinChanged(avr_irq_t* irq, std::uint32_t value, void* param) {
    auto* chip = static_cast<SimulatedTiny13*>(param);
    auto& edges = chip->edges_[irq->irq];
    bool high = value != 0;
    // A pin without edges counts as low and a repeated level is skipped, so edges alternate,
    // starting high: the values 0, 1, 1, 0 leave two edges.
    if (edges.empty() ? high : edges.back().high != high)
        edges.push_back({chip->core_->cycle, high});
}

bool SimulatedTiny13::Level(int pin) const {
    return !edges_[pin].empty() && edges_[pin].back().high;
}

namespace SerialPins {

// For 'K' (0x4B) from cycle 1000 with 125-cycle bits, the pin goes high at 1000, low for bit 0 (a
// 1) at 1125, high for bit 2 (a 0) at 1375, low for the stop bit at 2125, and 2250 is returned.
std::uint64_t Send(SimulatedTiny13& chip, std::uint64_t from,
                   const std::vector<std::uint8_t>& bytes, std::uint64_t bitCycles) {
    std::uint64_t at = from;
    for (std::uint8_t byte : bytes) {
        chip.DriveAt(kIn, at, true);  // start bit
        for (unsigned bit = 0; bit < 8; ++bit)
            chip.DriveAt(kIn, at + (1 + bit) * bitCycles, !((byte >> bit) & 1));
        chip.DriveAt(kIn, at + 9 * bitCycles, false);  // stop bit
        at += 10 * bitCycles;
    }
    return at;
}

namespace {
// The last edge at or before the cycle gives the level; before the first edge the pin is low.
bool LevelAt(const std::vector<SimulatedTiny13::Edge>& edges, std::uint64_t cycle) {
    auto after = std::upper_bound(
        edges.begin(), edges.end(), cycle,
        [](std::uint64_t c, const SimulatedTiny13::Edge& e) { return c < e.cycle; });
    return after != edges.begin() && std::prev(after)->high;
}
}  // namespace

std::vector<std::uint8_t> Received(const SimulatedTiny13& chip, std::uint64_t from) {
    const auto& edges = chip.Edges(kOut);
    std::vector<std::uint8_t> bytes;
    std::uint64_t searchFrom = from;
    for (;;) {
        auto start = std::find_if(edges.begin(), edges.end(), [&](const SimulatedTiny13::Edge& e) {
            return e.high && e.cycle >= searchFrom;
        });
        if (start == edges.end()) return bytes;
        // A start edge at 1000 gives 1062, so bit 0 is read at 1187 and the stop bit at 2187.
        std::uint64_t middle = start->cycle + kBitCycles / 2;
        if (middle + 9 * kBitCycles > chip.Now()) return bytes;  // not complete yet
        std::uint8_t byte = 0;
        for (unsigned bit = 0; bit < 8; ++bit) {
            if (!LevelAt(edges, middle + (1 + bit) * kBitCycles))
                byte = static_cast<std::uint8_t>(byte | (1u << bit));
        }
        if (!LevelAt(edges, middle + 9 * kBitCycles)) bytes.push_back(byte);
        // The middle of the stop bit lies past the frame's data edges but before a start edge that
        // follows back to back.
        searchFrom = middle + 9 * kBitCycles;
    }
}

}  // namespace SerialPins
