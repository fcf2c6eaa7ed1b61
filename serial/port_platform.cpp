#include "port_platform.h"

#include <chrono>

namespace PortPlatform {
namespace {

class NoPorts final : public Platform {
  public:
    std::unique_ptr<Device> Open(const std::string&, SerialLine::PortFailure& failure) override {
        failure = {SerialLine::FailureReason::NotFound, 0};
        return nullptr;
    }
    std::string DevicePath(const std::string&) override { return {}; }
    std::int64_t CounterFrequency() override { return 1'000'000'000; }
    std::int64_t CounterNow() override {
        return std::chrono::duration_cast<std::chrono::nanoseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
    }
    void SetRealtimePriority(bool) override {}
};

Platform* installed = nullptr;

}  // namespace

void Install(Platform& platform) {
    installed = &platform;
}

Platform& Installed() {
    static NoPorts none;
    return installed != nullptr ? *installed : none;
}

}  // namespace PortPlatform
