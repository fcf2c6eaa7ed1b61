#pragma once

// What monitor shows of the bytes that come in: text as it is (control bytes and bytes above
// 0x7E as "<1B>", CR, LF and CR LF each end a line), or hex pairs, 16 to a line and a line
// ended by a pause; each line with its time since the start when asked.

#include <cstdint>
#include <string>

class MonitorLines {
  public:
    static constexpr double kHexPauseMillis = 100;

    MonitorLines(bool hex, bool time) : hex_(hex), time_(time) {}

    // What to show for a byte that came millis after the start.
    std::string Take(std::uint8_t byte, double millis);
    // A hex line open since its last byte for kHexPauseMillis ends.
    std::string Idle(double millis);
    // The open line ends, as at the end of the program.
    std::string Finish();

  private:
    std::string Open(double millis);

    bool hex_;
    bool time_;
    bool lineOpen_ = false;
    bool afterCr_ = false;
    int lineBytes_ = 0;
    double lastMillis_ = 0;
};
