#pragma once

// RealtimeKit, the system bus service through which a desktop lets a user's programs raise
// their threads without root. Linux only.

#include <sys/types.h>

#include <optional>

struct sd_bus;

namespace RealtimeKit {

struct Limits {
    int maxRealtimePriority = 0;
    int minNiceLevel = 0;
    // A client whose hard RLIMIT_RTTIME is above this gets no real-time class.
    long long rtTimeUSecMax = 0;
};

// A connection to the service on the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else the usual
// socket); none when there is no bus or no service on it.
class Session {
  public:
    static std::optional<Session> Open();
    Session(Session&& other) noexcept;
    Session& operator=(Session&&) = delete;
    ~Session();

    const Limits& limits() const { return limits_; }
    // thread is a thread of the calling process; true when the service granted the request.
    bool MakeThreadRealtime(pid_t thread, int priority);
    bool MakeThreadHighPriority(pid_t thread, int nice);

  private:
    Session(sd_bus* bus, Limits limits) : bus_(bus), limits_(limits) {}
    sd_bus* bus_;
    Limits limits_;
};

}  // namespace RealtimeKit
