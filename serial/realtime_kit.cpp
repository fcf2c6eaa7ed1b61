/*
 * Asks RealtimeKit over the system D-Bus to raise the scheduling of a thread. Session::Open
 * connects and reads the service's three limits, and only when all of them arrive yields a
 * Session, which then owns the connection until it is destroyed. The two request methods wait for
 * the reply and reduce it to granted or not.
 */
#include "realtime_kit.h"

#include <systemd/sd-bus.h>

#include <cstdint>
#include <utility>

namespace RealtimeKit {
namespace {

constexpr char kService[] = "org.freedesktop.RealtimeKit1";
constexpr char kObject[] = "/org/freedesktop/RealtimeKit1";
constexpr char kInterface[] = "org.freedesktop.RealtimeKit1";
// The pass waits for the answer; a service that hangs must not hold it for the bus's 25 s.
constexpr std::uint64_t kCallTimeoutMicros = 2'000'000;

// type must match the width of Value, because sd-bus writes through an untyped pointer: 'i' is 32
// bits, 'x' is 64.
template <typename Value>
bool Property(sd_bus* bus, const char* name, char type, Value& value) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    const int result =
        sd_bus_get_property_trivial(bus, kService, kObject, kInterface, name, &error, type, &value);
    sd_bus_error_free(&error);
    return result >= 0;
}

}  // namespace

std::optional<Session> Session::Open() {
    sd_bus* bus = nullptr;
    if (sd_bus_open_system(&bus) < 0) return std::nullopt;
    sd_bus_set_method_call_timeout(bus, kCallTimeoutMicros);
    std::int32_t maxPriority = 0;
    std::int32_t minNice = 0;
    std::int64_t rtTimeMax = 0;
    if (!Property(bus, "MaxRealtimePriority", 'i', maxPriority) ||
        !Property(bus, "MinNiceLevel", 'i', minNice) ||
        !Property(bus, "RTTimeUSecMax", 'x', rtTimeMax)) {
        // No Session owns the connection yet, so it is closed here.
        sd_bus_flush_close_unref(bus);
        return std::nullopt;
    }
    return Session(bus, {maxPriority, minNice, rtTimeMax});
}

// Leaves the source with a null bus, so that only one destructor closes the connection.
Session::Session(Session&& other) noexcept
    : bus_(std::exchange(other.bus_, nullptr)), limits_(other.limits_) {}

Session::~Session() {
    if (bus_ != nullptr) sd_bus_flush_close_unref(bus_);
}

bool Session::MakeThreadRealtime(pid_t thread, int priority) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // "tu" makes sd-bus take a 64-bit and a 32-bit unsigned value from the variable arguments; the
    // casts supply exactly those widths.
    const int result = sd_bus_call_method(bus_, kService, kObject, kInterface, "MakeThreadRealtime",
                                          &error, nullptr, "tu", static_cast<std::uint64_t>(thread),
                                          static_cast<std::uint32_t>(priority));
    sd_bus_error_free(&error);
    return result >= 0;
}

bool Session::MakeThreadHighPriority(pid_t thread, int nice) {
    sd_bus_error error = SD_BUS_ERROR_NULL;
    // "ti": the nice level is signed, as raised levels are negative.
    const int result = sd_bus_call_method(
        bus_, kService, kObject, kInterface, "MakeThreadHighPriority", &error, nullptr, "ti",
        static_cast<std::uint64_t>(thread), static_cast<std::int32_t>(nice));
    sd_bus_error_free(&error);
    return result >= 0;
}

}  // namespace RealtimeKit
