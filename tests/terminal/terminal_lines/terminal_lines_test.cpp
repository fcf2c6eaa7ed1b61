// The terminal's line keeping without widgets: how received bytes fill the two boxes,
// the line limit, the updates a widget replays, the backlog rule and Windows-1252.

#include "terminal_lines.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <string>
#include <vector>

#include "row_name.h"

namespace {

using TerminalLines::ReceiveLines;

std::string Repeat(std::string_view text, int times) {
    std::string repeated;
    for (int i = 0; i < times; ++i) repeated += text;
    return repeated;
}

// Exactly one full line of the text box; its first 25 letters are one character short of that.
const std::string kAlphabet = "abcdefghijklmnopqrstuvwxyz";

// The lines of a box from the first up to the one its index names.
std::vector<std::string> LinesUpTo(const ReceiveLines& box, std::int32_t last) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i <= last; ++i) lines.emplace_back(box.Line(i));
    return lines;
}

// Count() leaves out a last line that is still empty, though the line index already names it:
// "AB\r", "CD\r", "" gives 2 while the index is 2 as well. The list must hold at least one line,
// since back() needs one.
std::int32_t CountWithoutTrailingEmpty(const std::vector<std::string>& lines) {
    const auto stored = static_cast<std::int32_t>(lines.size());
    return lines.back().empty() ? stored - 1 : stored;
}

// The bytes are a std::string and not a C string, so that a row can hold a 0 when it gives the
// length.
struct BoxCase {
    const char* name;
    std::string bytes;
    std::vector<std::string> lines;  // every line, the one the index names last
};

// GoogleTest finds this overload by the argument's type and prints the row's name in its messages
// instead of the raw bytes.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

class ByteBoxTest : public ::testing::TestWithParam<BoxCase> {};

// A value is never split: it goes whole onto the open line, and the line closes only once it is
// longer than 40 characters. Ten times "255 " is exactly 40 and stays open; the eleventh makes 44
// and closes it.
TEST_P(ByteBoxTest, ValuesFillLinesOfFortyCharacters) {
    const BoxCase& c = GetParam();
    ReceiveLines box;
    std::int32_t line = 0;
    for (char byte : c.bytes)
        TerminalLines::TakeIntoByteBox(box, line, static_cast<std::uint8_t>(byte));
    // The index counts from 0 and names the line that takes the next value, so it is one less than
    // the number of lines, an empty last one included.
    EXPECT_EQ(line, static_cast<std::int32_t>(c.lines.size()) - 1);
    EXPECT_EQ(LinesUpTo(box, line), c.lines);
    EXPECT_EQ(box.Count(), CountWithoutTrailingEmpty(c.lines));
}

// Twenty times "1 " fills 40 characters, so "100 " still joins that line, makes it 44 and leaves
// an empty one behind. The row that begins with byte 0 passes its length of 4, as the literal
// would otherwise end at once. RowName turns the descriptions into names GoogleTest accepts, so
// two rows of a suite must also differ in letters or digits.
INSTANTIATE_TEST_SUITE_P(
    Cases, ByteBoxTest,
    ::testing::Values(BoxCase{"the eleventh 255 stays on the line it closes",
                              std::string(11, '\xFF') + '\x07',
                              {Repeat("255 ", 11), "7 "}},
                      BoxCase{"ten 255s fill forty characters and keep the line open",
                              std::string(10, '\xFF'),
                              {Repeat("255 ", 10)}},
                      BoxCase{"the twenty-first 1 stays on the line it closes",
                              std::string(21, '\x01') + '\x02',
                              {Repeat("1 ", 21), "2 "}},
                      BoxCase{"a line closed by its last value leaves an empty last line",
                              std::string(20, '\x01') + '\x64',
                              {Repeat("1 ", 20) + "100 ", ""}},
                      BoxCase{"every byte is shown, 0, 10 and 13 included",
                              std::string("\x00\x0A\x0D\xFF", 4),
                              {"0 10 13 255 "}}),
    [](const auto& row) { return RowName(row.param.name); });

class TextBoxTest : public ::testing::TestWithParam<BoxCase> {};

// Unlike the byte box, this one closes a line on reaching its limit, with the 26th character, and
// also on a 13. The 13 is stored and takes a place; 0 and 10 are dropped and take none.
TEST_P(TextBoxTest, CharactersFillLinesOfTwentySix) {
    const BoxCase& c = GetParam();
    ReceiveLines box;
    std::int32_t line = 0;
    for (char byte : c.bytes)
        TerminalLines::TakeIntoTextBox(box, line, static_cast<std::uint8_t>(byte));
    EXPECT_EQ(line, static_cast<std::int32_t>(c.lines.size()) - 1);
    EXPECT_EQ(LinesUpTo(box, line), c.lines);
    EXPECT_EQ(box.Count(), CountWithoutTrailingEmpty(c.lines));
}

// After 26 letters the line is already closed, so a 13 that follows lands alone on the next line
// and closes that too. When the 13 is itself the 26th character, both reasons to close meet, and
// still only one new line may start.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextBoxTest,
    ::testing::Values(
        BoxCase{"each 13 10 pair starts exactly one line", "AB\r\nCD\r\n", {"AB\r", "CD\r", ""}},
        BoxCase{"a lone 10 starts none and is not shown", "AB\nCD", {"ABCD"}},
        BoxCase{"a lone 13 is shown and starts a line", "AB\rCD", {"AB\r", "CD"}},
        BoxCase{"0 is never shown", std::string("A\0B", 3), {"AB"}},
        BoxCase{"the 26th character closes the line", kAlphabet, {kAlphabet, ""}},
        BoxCase{
            "25 characters keep the line open", kAlphabet.substr(0, 25), {kAlphabet.substr(0, 25)}},
        BoxCase{"26 characters then 13 10 give a line holding only the 13",
                kAlphabet + "\r\nxy",
                {kAlphabet, "\r", "xy"}},
        BoxCase{"13 as the 26th character ends its line once",
                kAlphabet.substr(0, 25) + "\rx",
                {kAlphabet.substr(0, 25) + "\r", "x"}},
        BoxCase{"10 takes no place in a line", kAlphabet.substr(0, 25) + "\nz", {kAlphabet, ""}}),
    [](const auto& row) { return RowName(row.param.name); });

// The index must move back as lines are dropped, or it would name a line beyond the end of the
// box. Five text lines with a limit of 3 lose two, which leaves the index at 2 and not 4.
TEST(ReceiveLinesTest, ALimitedBoxDropsItsOldestLinesAndTheIndexNamesTheLastLine) {
    ReceiveLines text(3);
    std::int32_t textLine = 0;
    for (char byte : std::string("1\r2\r3\r4\r5")) {
        TerminalLines::TakeIntoTextBox(text, textLine, static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(textLine, 2);
    EXPECT_EQ(LinesUpTo(text, textLine), (std::vector<std::string>{"3\r", "4\r", "5"}));

    ReceiveLines bytes(2);
    std::int32_t byteLine = 0;
    // Eleven values of 255 close a line, so 33 close three and open an empty fourth. The limit of
    // 2 counts that empty line: only one full line stays beside it.
    for (int i = 0; i < 33; ++i) TerminalLines::TakeIntoByteBox(bytes, byteLine, 255);
    EXPECT_EQ(byteLine, 1);
    EXPECT_EQ(LinesUpTo(bytes, byteLine), (std::vector<std::string>{Repeat("255 ", 11), ""}));
    // The next value fills the empty line that is already there, so nothing more is dropped.
    TerminalLines::TakeIntoByteBox(bytes, byteLine, 9);
    EXPECT_EQ(LinesUpTo(bytes, byteLine), (std::vector<std::string>{Repeat("255 ", 11), "9 "}));
}

// A widget as a list of lines that replays the updates the way the window does.
class ReplayedWidget {
  public:
    void Apply(const ReceiveLines::WidgetUpdate& update) {
        // Lines are dropped before text is appended, as the count refers to lines from the top of
        // the old content. When it covers every line the widget holds, one empty line is left for
        // the appended text to start on.
        const auto dropped = static_cast<std::size_t>(update.droppedLines);
        if (dropped >= lines_.size()) {
            lines_.assign(1, std::u16string());
        } else {
            // At least one line stays here, so back() below has a line to append to.
            lines_.erase(lines_.begin(), lines_.begin() + static_cast<std::ptrdiff_t>(dropped));
        }
        for (char16_t character : update.appendedText) {
            // A line feed can only mean a new line here: the text box stores no 10, and a stored
            // 13 arrives as its visible symbol.
            if (character == u'\n') {
                lines_.emplace_back();
            } else {
                lines_.back().push_back(character);
            }
        }
    }
    const std::vector<std::u16string>& Lines() const { return lines_; }

  private:
    // Starts with one empty line, as an empty box does, so the first update can append straight
    // away.
    std::vector<std::u16string> lines_{std::u16string()};
};

// What the widget should hold for these lines: each byte as its shown character, without any line
// separators.
std::vector<std::u16string> ShownLines(const ReceiveLines& box, std::int32_t last) {
    std::vector<std::u16string> shown;
    for (const std::string& line : LinesUpTo(box, last)) {
        std::u16string characters;
        for (char byte : line)
            characters.push_back(TerminalLines::ShownCharacter(static_cast<std::uint8_t>(byte)));
        shown.push_back(characters);
    }
    return shown;
}

// Whatever the bytes and however seldom the widget is updated, also when more lines were
// dropped than it holds, the replayed widget shows exactly the box's lines.
TEST(ReceiveLinesTest, UpdatesBringAWidgetToTheLinesWhateverTheirRhythm) {
    // The explicit length keeps the 0 and what follows it in the alphabet. Both bytes that the
    // text box drops, 0 and 10, are among the seven.
    const std::string alphabet = std::string("ab\r\n\0\xC4\x7F", 7);
    // The fixed seed gives the same bytes and gaps in each run, so a failure can be repeated from
    // its round and step.
    std::mt19937 random(6);
    for (int round = 0; round < 20; ++round) {
        // Four lines are few enough to be outrun. In odd rounds an update comes about every 60
        // bytes, and with one byte in seven a 13 that is more than eight new text lines, so the
        // widget's whole content has been dropped by then.
        ReceiveLines text(4);
        ReceiveLines bytes(4);
        std::int32_t textLine = 0;
        std::int32_t byteLine = 0;
        ReplayedWidget textWidget;
        ReplayedWidget byteWidget;
        for (int step = 0; step < 400; ++step) {
            const auto value = static_cast<std::uint8_t>(alphabet[random() % alphabet.size()]);
            TerminalLines::TakeIntoTextBox(text, textLine, value);
            TerminalLines::TakeIntoByteBox(bytes, byteLine, value);
            // Mostly short gaps between updates, now and then one over several lines.
            if (random() % (round % 2 == 0 ? 3 : 60) != 0) continue;
            textWidget.Apply(text.TakeWidgetUpdate());
            byteWidget.Apply(bytes.TakeWidgetUpdate());
            // An assertion and not an expectation: each update builds on the widget's earlier
            // lines, so after one mismatch the later ones would say nothing new.
            ASSERT_EQ(textWidget.Lines(), ShownLines(text, textLine))
                << "round " << round << " step " << step;
            ASSERT_EQ(byteWidget.Lines(), ShownLines(bytes, byteLine))
                << "round " << round << " step " << step;
        }
    }
}

TEST(ReceiveLinesTest, ClearLeavesOneEmptyLineAndNothingToUpdate) {
    ReceiveLines box;
    std::int32_t line = 0;
    // Fills one line and starts a second without taking an update, so that Clear has both lines
    // and pending text to discard.
    for (char byte : kAlphabet + "xyz")
        TerminalLines::TakeIntoTextBox(box, line, static_cast<std::uint8_t>(byte));
    box.Clear();
    EXPECT_EQ(box.Count(), 0);
    EXPECT_EQ(box.Line(0), "");
    const ReceiveLines::WidgetUpdate update = box.TakeWidgetUpdate();
    EXPECT_EQ(update.droppedLines, 0);
    EXPECT_TRUE(update.appendedText.empty());
}

// A port whose stream delivers a number of bytes during every read and every purge, as a
// line does while the boxes take its bytes; the values count the stream's bytes.
class StreamPort : public TerminalLines::ReceivePort {
  public:
    StreamPort(std::uint32_t waitingAtStart, std::uint32_t bytesPerCall, std::uint32_t streamLength)
        : bytesPerCall_(bytesPerCall), streamLeft_(streamLength) {
        // Bytes that wait at the start are numbered from 0 and are not taken off the stream's
        // length: 100 waiting and a stream of 500 make 600 bytes in all.
        for (std::uint32_t i = 0; i < waitingAtStart; ++i) waiting_.push_back(next_++);
    }

    std::uint32_t PendingInput() override { return static_cast<std::uint32_t>(waiting_.size()); }
    int ReadByte() override {
        // Failing reads leave the waiting bytes in place, so PendingInput goes on reporting them.
        if (failReads || waiting_.empty()) return -1;
        const std::uint32_t number = waiting_.front();
        waiting_.pop_front();
        taken.push_back(number);
        Arrive(std::min(bytesPerCall_, streamLeft_));
        // The box sees only the low eight bits, so stream number 256 reads as 0, while taken keeps
        // the full number.
        return static_cast<int>(number & 0xFF);
    }
    void Purge() override {
        // Clearing comes before the new arrivals, so the bytes that come in during a purge survive
        // it. The numbers go on counting, and purged bytes leave a gap in taken.
        waiting_.clear();
        purgedAfter.push_back(static_cast<std::uint32_t>(taken.size()));
        Arrive(std::min(bytesPerCall_, streamLeft_));
    }

    bool failReads = false;
    std::vector<std::uint32_t> taken;        // stream numbers, in the order read
    std::vector<std::uint32_t> purgedAfter;  // bytes taken when each purge came

  private:
    void Arrive(std::uint32_t count) {
        for (std::uint32_t i = 0; i < count; ++i) waiting_.push_back(next_++);
        streamLeft_ -= std::min(count, streamLeft_);
    }

    std::uint32_t bytesPerCall_;
    std::uint32_t streamLeft_;
    std::uint32_t next_ = 0;
    std::deque<std::uint32_t> waiting_;
};

struct BacklogCase {
    const char* name;
    std::uint32_t waitingAtStart;
    std::uint32_t bytesPerCall;
    std::uint32_t streamLength;
    std::vector<std::uint32_t> purgedAfter;
    std::uint32_t taken;
};

void PrintTo(const BacklogCase& c, std::ostream* os) {
    *os << c.name;
}

// The receive boxes and their indexes are shared by the whole program, so they are cleared on both
// sides of a test to keep its bytes from the next one.
class BacklogTest : public ::testing::TestWithParam<BacklogCase> {
  protected:
    void SetUp() override { TerminalLines::ClearReceiveBoxes(); }
    void TearDown() override { TerminalLines::ClearReceiveBoxes(); }
};

TEST_P(BacklogTest, PurgesOnlyWhenMoreThan500ArriveDuringTheTick) {
    const BacklogCase& c = GetParam();
    StreamPort port(c.waitingAtStart, c.bytesPerCall, c.streamLength);
    TerminalLines::ReceiveWaiting(port);
    EXPECT_EQ(port.purgedAfter, c.purgedAfter);
    // Stops here on a wrong number, before the far longer comparison of the texts.
    ASSERT_EQ(port.taken.size(), c.taken);
    EXPECT_EQ(port.PendingInput(), 0u) << "the tick ends with the input empty";

    // The byte box shows exactly the bytes taken, in order.
    std::string expected;
    for (std::uint32_t number : port.taken) expected += std::to_string(number & 0xFF) + " ";
    // The lines are joined, so the comparison depends on the values and their order and not on
    // where lines close. It also needs the box to keep every line of the longest row, 1,000
    // values.
    std::string shown;
    for (const std::string& line : LinesUpTo(TerminalLines::BinInLines, TerminalLines::BinInLine))
        shown += line;
    EXPECT_EQ(shown, expected);
}

// Only bytes that arrive during the tick count towards the 500, so 1,000 waiting at the start
// purge nothing. In the third row the 501st read brings the 501st arrival; the purge then drops
// the 100 bytes still waiting, and 501 were taken.
INSTANTIATE_TEST_SUITE_P(
    Cases, BacklogTest,
    ::testing::Values(
        BacklogCase{"a 1,000-byte burst waiting at the start is shown whole", 1000, 0, 0, {}, 1000},
        BacklogCase{"500 bytes arriving during the tick are all shown", 100, 1, 500, {}, 600},
        BacklogCase{"the 501st byte arriving during the tick purges", 100, 1, 501, {501}, 501},
        // 2 bytes per read: the 251st read brings arrivals to 502. Each purge restarts the
        // count with the 2 bytes it let in; the last 492 arrivals and those 2 stay shown.
        BacklogCase{"a stream twice as fast as the boxes is purged every 251 bytes",
                    10,
                    2,
                    1500,
                    {251, 502},
                    996}),
    [](const auto& row) { return RowName(row.param.name); });

TEST(BacklogTest, AReadThatFailsWhileBytesAreReportedEndsTheTick) {
    // TEST does not use the fixture class of the same name, so its SetUp does not run and the
    // boxes are cleared here.
    TerminalLines::ClearReceiveBoxes();
    // The port reports 5 waiting bytes for ever while each read gives -1; a loop that went by the
    // reported number alone would never end.
    StreamPort port(5, 0, 0);
    port.failReads = true;
    TerminalLines::ReceiveWaiting(port);
    EXPECT_TRUE(port.taken.empty());
    // The -1 of the failed read must not reach the box, where it would show as 255.
    EXPECT_EQ(TerminalLines::BinInLines.Line(0), "");
}

TEST(Windows1252Test, EveryByteMapsToACharacterAndBack) {
    // The counter is an int because an 8-bit one could never exceed 255. Coming back to the same
    // byte also proves that no two bytes share a character.
    for (int byte = 0; byte <= 255; ++byte) {
        const char16_t character =
            TerminalLines::Windows1252ToUnicode(static_cast<std::uint8_t>(byte));
        EXPECT_EQ(TerminalLines::UnicodeToWindows1252(character), std::optional<std::uint8_t>(byte))
            << "byte " << byte;
    }
}

TEST(Windows1252Test, BytesMapToTheCodePagesCharacters) {
    // 0x81, 0x8D, 0x8F, 0x90 and 0x9D have no printable character in Windows-1252 and map to the
    // control character of the same number. From 0xA0 up, byte and character have equal numbers.
    const std::vector<std::pair<std::uint8_t, char16_t>> table = {
        {0x41, u'A'},      {0x80, u'\u20AC'}, {0x81, u'\u0081'}, {0x8A, u'\u0160'},
        {0x8D, u'\u008D'}, {0x8F, u'\u008F'}, {0x90, u'\u0090'}, {0x99, u'\u2122'},
        {0x9D, u'\u009D'}, {0x9F, u'\u0178'}, {0xA0, u'\u00A0'}, {0xE4, u'\u00E4'},
        {0xFF, u'\u00FF'},
    };
    for (const auto& [byte, character] : table) {
        EXPECT_EQ(TerminalLines::Windows1252ToUnicode(byte), character) << "byte " << int(byte);
    }
}

TEST(Windows1252Test, CharactersOutsideTheCodePageHaveNoByte) {
    // U+0080 and U+009F have no byte because 0x80 and 0x9F stand for other characters. U+0100
    // would become 0 if it were merely cut to eight bits, and U+20AD is the neighbour of the euro
    // sign.
    for (char16_t character : {u'\u0080', u'\u009F', u'\u0100', u'\u03A9', u'\u20AD', u'\uFFFD'}) {
        EXPECT_EQ(TerminalLines::UnicodeToWindows1252(character), std::nullopt)
            << "U+" << std::hex << int(character);
    }
    // In a whole text a character without a byte becomes a question mark, so the length is kept:
    // the euro sign gives 0x80, the omega "?".
    EXPECT_EQ(TerminalLines::ToWindows1252(u"96\u20AC\u03A9"), "96\x80?");
}

TEST(ShownCharacterTest, ControlCharactersShowAsTheirSymbols) {
    // Up to 0x1F the symbol is U+2400 plus the byte, so 13 shows as U+240D; 0x7F has its own at
    // U+2421. 0x20 and 0x7E are the printable neighbours of those ranges, and bytes from 0x80
    // follow the code page.
    const std::vector<std::pair<std::uint8_t, char16_t>> table = {
        {0x00, u'\u2400'}, {0x07, u'\u2407'}, {0x09, u'\u2409'}, {0x0D, u'\u240D'},
        {0x1F, u'\u241F'}, {0x7F, u'\u2421'}, {0x20, u' '},      {0x7E, u'~'},
        {0x80, u'\u20AC'}, {0xE4, u'\u00E4'},
    };
    for (const auto& [byte, shown] : table) {
        EXPECT_EQ(TerminalLines::ShownCharacter(byte), shown) << "byte " << int(byte);
    }
}

}  // namespace
