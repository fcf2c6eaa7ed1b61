/*
 * Moves received bytes from a port into two line models and works out what their widgets must drop
 * and append. ReceiveWaiting reads each byte and gives it to both boxes, which close their lines
 * by length or by carriage return. The global line indices must stay on the last line of their
 * boxes, so filling and clearing update both together. Decimal entry keeps its own number between
 * keys, and the conversions at the end hold no state.
 */
#include "terminal_lines.h"

#include <algorithm>
#include <array>
#include <charconv>

namespace TerminalLines {

std::int32_t BinInLine = 0;
std::int32_t TextInLine = 0;
std::int64_t BinOutValue = 0;

ReceiveLines BinInLines;
ReceiveLines TextInLines;

namespace {

// 0x80 to 0x9F, the only block where Windows-1252 differs from Latin-1.
constexpr std::array<char16_t, 32> kWindows1252Block80 = {
    u'\u20AC', u'\u0081', u'\u201A', u'\u0192', u'\u201E', u'\u2026', u'\u2020', u'\u2021',
    u'\u02C6', u'\u2030', u'\u0160', u'\u2039', u'\u0152', u'\u008D', u'\u017D', u'\u008F',
    u'\u0090', u'\u2018', u'\u2019', u'\u201C', u'\u201D', u'\u2022', u'\u2013', u'\u2014',
    u'\u02DC', u'\u2122', u'\u0161', u'\u203A', u'\u0153', u'\u009D', u'\u017E', u'\u0178',
};

constexpr char16_t kControlPictures = u'\u2400';
constexpr char16_t kDeletePicture = u'\u2421';
constexpr std::uint8_t kDelete = 0x7F;

}  // namespace

// At least one line is allowed, so that dropping the first line never leaves the box without a
// last one.
ReceiveLines::ReceiveLines(std::size_t maxLines)
    : maxLines_(std::max<std::size_t>(maxLines, 1)), lines_(1) {}

std::int32_t ReceiveLines::Count() const {
    const auto stored = static_cast<std::int32_t>(lines_.size());
    // With an empty last line the result is also that line's index: two stored lines, the second
    // empty, give 1.
    return lines_.back().empty() ? stored - 1 : stored;
}

// The view points into the stored line, so it must not be kept across a change to the box.
std::string_view ReceiveLines::Line(std::int32_t index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return {};
    return lines_[static_cast<std::size_t>(index)];
}

void ReceiveLines::AppendText(std::int32_t index, std::string_view text) {
    if (index < 0 || static_cast<std::size_t>(index) >= lines_.size()) return;
    lines_[static_cast<std::size_t>(index)].append(text);
}

void ReceiveLines::AddEmptyLine() {
    lines_.emplace_back();
    if (lines_.size() <= maxLines_) return;
    lines_.pop_front();
    // Lines the widget never showed count too, so the number can exceed the lines it holds.
    ++droppedSinceShown_;
    if (--shownLine_ < 0) {
        // Every line the widget held is gone; it starts again from the first line kept.
        shownLine_ = 0;
        shownColumn_ = 0;
    }
}

void ReceiveLines::Clear() {
    lines_.assign(1, std::string());
    shownLine_ = 0;
    shownColumn_ = 0;
    droppedSinceShown_ = 0;
}

ReceiveLines::WidgetUpdate ReceiveLines::TakeWidgetUpdate() {
    WidgetUpdate update;
    update.droppedLines = droppedSinceShown_;
    const auto last = static_cast<std::int32_t>(lines_.size()) - 1;
    for (std::int32_t index = shownLine_; index <= last; ++index) {
        // Only lines after the one where the widget's text ends need a break before them. If it
        // shows "12 " and the box now holds "12 7 " and "8 ", the text to append is "7 ", a break
        // and "8 ".
        if (index > shownLine_) update.appendedText.push_back(u'\n');
        const std::string& line = lines_[static_cast<std::size_t>(index)];
        const std::size_t from = index == shownLine_ ? shownColumn_ : 0;
        for (std::size_t column = from; column < line.size(); ++column) {
            update.appendedText.push_back(ShownCharacter(static_cast<std::uint8_t>(line[column])));
        }
    }
    shownLine_ = last;
    shownColumn_ = lines_.back().size();
    droppedSinceShown_ = 0;
    return update;
}

void TakeIntoByteBox(ReceiveLines& box, std::int32_t& line, std::uint8_t value) {
    std::array<char, 4> digits{};
    char* end = std::to_chars(digits.data(), digits.data() + 3, value).ptr;
    *end++ = ' ';
    box.AppendText(line,
                   std::string_view(digits.data(), static_cast<std::size_t>(end - digits.data())));
    // Three-digit values take four places each, so ten fill 40 and the line stays open; the
    // eleventh makes 44 and closes it.
    if (box.Line(line).size() > kByteLineLength) {
        box.AddEmptyLine();
        line = box.Count();  // the new empty last line, which Count leaves out
    }
}

void TakeIntoTextBox(ReceiveLines& box, std::int32_t& line, std::uint8_t value) {
    if (value != 0 && value != kLineFeed) {
        const char character = static_cast<char>(value);
        box.AppendText(line, std::string_view(&character, 1));
    }
    if (value == kCarriageReturn) {
        box.AddEmptyLine();
        // Asked of the box rather than counted up: once the box is full, adding a line drops the
        // first and the last line's index stays the same.
        line = box.Count();
    }
    // A carriage return has already moved line to an empty one, so a line it made too long is not
    // closed twice.
    if (box.Line(line).size() > kTextLineLength) {
        box.AddEmptyLine();
        line = box.Count();
    }
}

void ClearReceiveBoxes() {
    BinInLines.Clear();
    TextInLines.Clear();
    // An index left beyond the emptied box would name no line, and AppendText would silently
    // discard what is received.
    BinInLine = 0;
    TextInLine = 0;
}

void Reset() {
    ClearReceiveBoxes();
    BinOutValue = 0;
}

void ReceiveWaiting(ReceivePort& port) {
    std::uint32_t waiting = port.PendingInput();
    // Arrivals are counted from the tick's start, and again from each purge.
    std::int64_t waitingAtStart = waiting;
    std::int64_t taken = 0;
    while (waiting > 0) {
        const int value = port.ReadByte();
        if (value < 0) return;  // the port failed although it reported bytes
        TakeIntoByteBox(BinInLines, BinInLine, static_cast<std::uint8_t>(value));
        TakeIntoTextBox(TextInLines, TextInLine, static_cast<std::uint8_t>(value));
        ++taken;
        // Asked again after every byte, so bytes arriving meanwhile are taken in the same call.
        waiting = port.PendingInput();
        // Taken plus still waiting, less those waiting at the start, is what has arrived since.
        // With 300 at the start and 100 taken, 700 waiting gives 500 and goes on; 701 gives 501
        // and purges.
        if (taken + waiting - waitingAtStart > kBacklogLimit) {
            port.Purge();
            waiting = port.PendingInput();
            waitingAtStart = waiting;
            taken = 0;
        }
    }
}

// Typing 2, 5, 7 makes the number 2, 25 and then 256, where further digits leave it; Enter then
// gives 255. Enter with no digit typed gives 0, and other keys change nothing.
std::optional<std::uint8_t> DecimalEntryKey(std::uint8_t key) {
    if (key >= '0' && key <= '9') {
        // Held just above the largest byte, so that any number of digits stays above it.
        BinOutValue =
            std::min(std::min(BinOutValue, kLargestByte + 1) * 10 + (key - '0'), kLargestByte + 1);
        return std::nullopt;
    }
    if (key != kCarriageReturn) return std::nullopt;
    const auto value =
        static_cast<std::uint8_t>(std::clamp<std::int64_t>(BinOutValue, 0, kLargestByte));
    BinOutValue = 0;
    return value;
}

char16_t Windows1252ToUnicode(std::uint8_t byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kWindows1252Block80[byte - 0x80u];
    return byte;
}

std::optional<std::uint8_t> UnicodeToWindows1252(char16_t character) {
    if (character < 0x80 || (character >= 0xA0 && character <= 0xFF)) {
        return static_cast<std::uint8_t>(character);
    }
    // U+0080 to U+009F are searched for as well, not passed through: U+0081 gives 0x81, while
    // U+0080 is not in the table and gives no value.
    const auto found = std::find(kWindows1252Block80.begin(), kWindows1252Block80.end(), character);
    if (found == kWindows1252Block80.end()) return std::nullopt;
    return static_cast<std::uint8_t>(0x80 + (found - kWindows1252Block80.begin()));
}

std::string ToWindows1252(std::u16string_view text) {
    std::string bytes;
    bytes.reserve(text.size());
    for (char16_t character : text) {
        // Works on single UTF-16 units, so a character stored as a surrogate pair becomes two
        // question marks.
        bytes.push_back(static_cast<char>(UnicodeToWindows1252(character).value_or('?')));
    }
    return bytes;
}

char16_t ShownCharacter(std::uint8_t byte) {
    // The symbols follow the order of the codes, so 9 becomes U+2409; delete lies outside that run
    // and has its own.
    if (byte < 0x20) return static_cast<char16_t>(kControlPictures + byte);
    if (byte == kDelete) return kDeletePicture;
    return Windows1252ToUnicode(byte);
}

}  // namespace TerminalLines
