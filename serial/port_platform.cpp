/*
 * Keeps the one platform the process uses for ports and clock: Install sets it, and Installed
 * returns it or, before that, a fallback that finds no port but has a working clock.
 */
#include "port_platform.h"

#include <chrono>
#include <thread>

namespace PortPlatform {
namespace {

class NoPorts final : public Platform {
  public:
    std::unique_ptr<Device> Open(const std::string&, SerialLine::PortFailure& failure) override {
        failure = {SerialLine::FailureReason::NotFound, 0};
        return nullptr;
    }
    std::string DevicePath(const std::string&) override { return {}; }
    // Must match CounterNow, which counts nanoseconds.
    std::int64_t CounterFrequency() override { return 1'000'000'000; }
    std::int64_t CounterNow() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    SerialLine::PassPriority SetRealtimePriority(bool) override { return {}; }
};

Platform* installed = nullptr;

}  // namespace

void Platform::SleepUntil(std::int64_t counter) {
    const auto frequency = static_cast<double>(CounterFrequency());
    // Reads the counter again after each sleep, as the sleep may run on another clock; a time
    // already past returns at once.
    for (std::int64_t now = CounterNow(); now < counter; now = CounterNow())
        std::this_thread::sleep_for(
            std::chrono::duration<double>(static_cast<double>(counter - now) / frequency));
}

void Install(Platform& platform) {
    // Only the address is kept, so the platform must outlive its use.
    installed = &platform;
}

Platform& Installed() {
    static NoPorts none;
    return installed != nullptr ? *installed : none;
}

}  // namespace PortPlatform
