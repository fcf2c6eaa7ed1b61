#pragma once

// The terminal's line keeping without widgets: the two receive boxes as line models, the
// rules by which received bytes fill them, decimal entry of bytes to send, the backlog
// rule of the receive tick, and Windows-1252 for the bytes 128 to 255.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

namespace TerminalLines {

// Index of the line of MemoBinIn that received bytes are appended to.
extern std::int32_t BinInLine;
// Index of the line of MemoTextIn that received characters are appended to.
extern std::int32_t TextInLine;
// The decimal number typed so far in MemoBinOut.
extern std::int64_t BinOutValue;

// A byte line is closed once it is longer than this; so is a text line.
inline constexpr std::size_t kByteLineLength = 40;
inline constexpr std::size_t kTextLineLength = 25;
// Bytes that may arrive during one receive tick before the input is thrown away.
inline constexpr std::uint32_t kBacklogLimit = 500;
// A typed number above this is sent as this.
inline constexpr std::int64_t kLargestByte = 255;
// Read time-out constant after a baud change, so that a read returns within 3 ms.
inline constexpr std::uint32_t kTimeoutConstantMs = 2;
// Lines a receive box keeps; older ones are dropped so that a long session stays bounded.
inline constexpr std::size_t kMaxReceiveLines = 5000;

inline constexpr std::uint8_t kCarriageReturn = 13;
inline constexpr std::uint8_t kLineFeed = 10;
inline constexpr std::uint8_t kBackspace = 8;

// The lines of a receive box. Lines are read and extended by index and added at the end;
// Count leaves out a trailing empty line. There is always a last line, empty at first.
// The box remembers how much of itself its widget shows, so that the widget is updated
// by what changed instead of being rewritten.
class ReceiveLines {
  public:
    explicit ReceiveLines(std::size_t maxLines = kMaxReceiveLines);

    std::int32_t Count() const;
    // Empty for an index that names no line.
    std::string_view Line(std::int32_t index) const;
    void AppendText(std::int32_t index, std::string_view text);
    // Adds an empty line at the end; beyond the line limit the first line is dropped,
    // so every later line's index goes down by one.
    void AddEmptyLine();
    // One empty line; the widget is taken to be emptied as well.
    void Clear();

    // What the widget has to drop from its top and append at its end to show the lines
    // again, its characters as ShownCharacter gives them, lines joined by '\n'.
    struct WidgetUpdate {
        std::int32_t droppedLines = 0;
        std::u16string appendedText;
    };
    WidgetUpdate TakeWidgetUpdate();

  private:
    std::size_t maxLines_;
    std::deque<std::string> lines_;
    // Where the widget's text ends: line and column, counted in lines not yet dropped.
    std::int32_t shownLine_ = 0;
    std::size_t shownColumn_ = 0;
    std::int32_t droppedSinceShown_ = 0;
};

// The models behind MemoBinIn and MemoTextIn.
extern ReceiveLines BinInLines;
extern ReceiveLines TextInLines;

// The byte box: the decimal value and a blank; a line longer than kByteLineLength is
// closed after the value that made it so. `line` names the box's last line.
void TakeIntoByteBox(ReceiveLines& box, std::int32_t& line, std::uint8_t value);
// The text box: 10 and 0 are never shown; 13 is shown and ends its line; a line longer
// than kTextLineLength is closed.
void TakeIntoTextBox(ReceiveLines& box, std::int32_t& line, std::uint8_t value);
// Both boxes and their indices emptied.
void ClearReceiveBoxes();
// The terminal's state as at the start: the boxes emptied and no number typed.
void Reset();

// What the receive tick needs of the port.
class ReceivePort {
  public:
    virtual ~ReceivePort() = default;
    virtual std::uint32_t PendingInput() = 0;
    virtual int ReadByte() = 0;
    virtual void Purge() = 0;
};

// Takes every waiting byte into both boxes. The input is purged only when more than
// kBacklogLimit bytes arrived beyond those already waiting when the tick began: a burst
// that was waiting is shown whole, while a stream faster than the boxes stays bounded.
void ReceiveWaiting(ReceivePort& port);

// Decimal entry: a digit extends BinOutValue, which never wraps (once above kLargestByte
// it stays there); Enter gives the byte to send and starts a new number.
std::optional<std::uint8_t> DecimalEntryKey(std::uint8_t key);

// Windows-1252. The five codes it leaves undefined (0x81, 0x8D, 0x8F, 0x90, 0x9D) stand
// for the C1 control characters of the same number.
char16_t Windows1252ToUnicode(std::uint8_t byte);
// No value for a character outside the code page.
std::optional<std::uint8_t> UnicodeToWindows1252(char16_t character);
// Text in the code page; a character outside it becomes '?'.
std::string ToWindows1252(std::u16string_view text);
// How a receive box shows a byte: control characters as their visible symbols
// (13 as U+240D), so that they take one place in their line as they count.
char16_t ShownCharacter(std::uint8_t byte);

}  // namespace TerminalLines
