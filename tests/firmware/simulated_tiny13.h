#pragma once

#include <cstdint>
#include <deque>
#include <string>
#include <utility>
#include <vector>

struct avr_t;
struct avr_irq_t;

// An ATtiny13 core of simavr at 1.2 MHz running a HEX file, with its port B pins driven and
// watched on the core's own cycle count.
class SimulatedTiny13 {
  public:
    static constexpr std::uint64_t kFrequency = 1200000;

    struct Edge {
        std::uint64_t cycle;
        bool high;
    };

    explicit SimulatedTiny13(const std::string& hexPath);
    ~SimulatedTiny13();
    SimulatedTiny13(const SimulatedTiny13&) = delete;
    SimulatedTiny13& operator=(const SimulatedTiny13&) = delete;

    std::uint64_t Now() const;
    // Runs the core up to the cycle; false when it crashed or stopped on the way.
    bool RunUntil(std::uint64_t cycle);
    bool RunFor(double seconds) { return RunUntil(Now() + Cycles(seconds)); }
    static std::uint64_t Cycles(double seconds) {
        return static_cast<std::uint64_t>(seconds * kFrequency);
    }

    // Drives the pin from outside now, or at the given cycle (in the order of the calls).
    void Drive(int pin, bool high);
    void DriveAt(int pin, std::uint64_t cycle, bool high);
    void SetMillivolts(int adcChannel, std::uint32_t millivolts);

    // Every level change of the pin, driven by the program or from outside.
    const std::vector<Edge>& Edges(int pin) const { return edges_[pin]; }
    bool Level(int pin) const;

  private:
    static void PinChanged(avr_irq_t* irq, std::uint32_t value, void* param);
    static std::uint64_t ApplyScheduled(avr_t* core, std::uint64_t when, void* param);

    avr_t* core_;
    avr_irq_t* pins_[6];
    std::vector<Edge> edges_[6];
    struct Scheduled {
        std::uint64_t cycle;
        int pin;
        bool high;
    };
    std::deque<Scheduled> scheduled_;
};

// The serial line of the learning board at 9600 baud on the chip's pins: PB2 in, PB4 out; a
// pin high is the line at its positive level (start bit, 0 bit), a pin low the line idle.
namespace SerialPins {
inline constexpr int kIn = 2;
inline constexpr int kOut = 4;
inline constexpr std::uint64_t kBitCycles = SimulatedTiny13::kFrequency / 9600;
inline constexpr std::uint64_t kByteCycles = 10 * kBitCycles;

// Puts the bytes on PB2 from the cycle on, back to back, at bits of the given length; returns
// the cycle the last stop bit ends.
std::uint64_t Send(SimulatedTiny13& chip, std::uint64_t from,
                   const std::vector<std::uint8_t>& bytes, std::uint64_t bitCycles = kBitCycles);
// The bytes the chip sent on PB4 from the cycle on: a rising edge starts a frame, each bit is
// read in its middle, a frame whose stop bit is not idle is dropped.
std::vector<std::uint8_t> Received(const SimulatedTiny13& chip, std::uint64_t from = 0);
}  // namespace SerialPins
