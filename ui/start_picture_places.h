#pragma once

// Where the LEDs and push-buttons lie in the start picture, in its pixels. The drawing
// tool draws them here and the window lights and presses them here, so both read one set
// of numbers.

namespace StartPicture {

inline constexpr int kWidth = 417;
inline constexpr int kHeight = 291;

// Rows of the chip's pins; the lines of the drivers and LEDs run along them.
inline constexpr int kRow0 = 76;   // PB0, GND
inline constexpr int kRow1 = 116;  // PB1, PB4
inline constexpr int kRow2 = 156;  // PB2, PB3
inline constexpr int kRow3 = 196;  // VCC, RES

// An LED's triangle points from its anode along (dx, dy), one of the four axis directions.
struct LedPlace {
    int anodeX;
    int anodeY;
    int dx;
    int dy;
};
inline constexpr int kLedLength = 12;                // anode to the cathode bar
inline constexpr int kLedHalfWidth = 7;              // across the current
inline constexpr LedPlace kLed1{176, kRow1, -1, 0};  // green, from PB1, leftwards
inline constexpr LedPlace kLed2{340, 198, 0, 1};     // red, from PB3, downwards

// A push-button across a vertical line: contacts at top and bottom, its lever to the right.
struct ButtonPlace {
    int x;
    int top;
    int bottom;
};
inline constexpr int kButtonLeverReach = 12;      // from the line to the end of the lever
inline constexpr ButtonPlace kS1{122, 86, 104};   // PB0 to ground
inline constexpr ButtonPlace kS2{122, 166, 184};  // PB2 to ground

}  // namespace StartPicture
