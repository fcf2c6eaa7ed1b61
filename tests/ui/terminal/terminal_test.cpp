// The Terminal tab through its real widgets on the simulated board: what the receive boxes
// show, what typed keys send, the baud change, the line boxes and the CTS indicator.

#include <gtest/gtest.h>

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTabBar>
#include <QTest>
#include <QTextBlock>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "gui_fixture.h"
#include "row_name.h"
#include "sim_board.h"
#include "terminal_lines.h"

namespace {

using namespace Qt::StringLiterals;
using Bytes = std::vector<std::uint8_t>;
using PortPlatform::Line;

// Positions in the tab bar. ClickTab uses them both to find where to click and to check which tab
// became current, so they have to follow the order of the tabs in TabControl1Tabs.
constexpr int kStartTab = 0;
constexpr int kTerminalTab = 2;

// The parentheses matter: with braces the vector would hold two elements, the count and the value,
// instead of that many copies of the value.
Bytes Repeat(std::uint8_t value, int times) {
    return Bytes(static_cast<std::size_t>(times), value);
}

// Taking a list of Bytes lets a case mix calls and bare braces, as in Concat({Repeat(255, 11),
// {7}}), which gives twelve bytes.
Bytes Concat(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A literal converted to string_view ends before its first 0 byte, so input that contains 0 has to
// be written as a byte list, as in {65, 0, 66}.
Bytes Text(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

QString RepeatText(const QString& text, int times) {
    return text.repeated(times);
}

// Every line of a box as its blocks hold it (toPlainText would turn U+00A0 into a blank).
QStringList Lines(const QPlainTextEdit* box) {
    QStringList lines;
    // A document has at least one block, so an empty box yields one empty string and not an empty
    // list. Text that ends in a line break likewise yields an empty last line, which the expected
    // lists have to include.
    for (QTextBlock block = box->document()->begin(); block.isValid(); block = block.next()) {
        lines << block.text();
    }
    return lines;
}

// The lines of a receive box's model as its widget has to show them.
QStringList ModelLines(const TerminalLines::ReceiveLines& box, std::int32_t last) {
    QStringList lines;
    // The last index is included, because BinInLine and TextInLine hold the index of the line
    // still being filled, not a count.
    for (std::int32_t i = 0; i <= last; ++i) {
        QString line;
        // Where char is signed, byte 255 is held as -1; the cast turns it back into 255 before the
        // character is looked up.
        for (char byte : box.Line(i))
            line += QChar(TerminalLines::ShownCharacter(static_cast<std::uint8_t>(byte)));
        lines << line;
    }
    return lines;
}

// Keys as a user types them into the focused box: '\r' is Enter, '\b' Backspace, anything
// else its character.
void Type(QWidget* box, const QString& keys) {
    // Without the focus the keys would reach a box that may treat them differently from one a user
    // is typing in.
    box->setFocus();
    for (QChar key : keys) {
        if (key == u'\r') {
            QTest::keyClick(box, Qt::Key_Return);
        } else if (key == u'\b') {
            QTest::keyClick(box, Qt::Key_Backspace);
        } else if (key.unicode() < 0x80) {
            QTest::keyClick(box, key.toLatin1());
        } else {
            // keyClick's char overload is meant for ASCII, so other characters travel as the text
            // of an event whose key is unknown. A box sees them only if it reads the event's text.
            QTest::sendKeyEvent(QTest::Click, box, Qt::Key_unknown, QString(key), Qt::NoModifier);
        }
    }
}

// Shared base of the tests here. OpenTerminal comes first in most of them; whatever the window
// must find when it is created, such as a settings file or an absent port, has to be set up before
// that call.
class TerminalTest : public GuiFixture {
  protected:
    // The window on the Terminal tab, reached through the tab bar, with the board's records
    // cleared of what creation and entry left there.
    TForm1& OpenTerminal() {
        MakeWindow();
        // Active, so that typed keys meet focused boxes as they do for a user.
        window->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(window.get()));
        // A failed ASSERT inside ClickTab ends that function only, so the test goes on after
        // reporting it.
        ClickTab(kTerminalTab);
        // Cleared last, so that the counts and sent bytes a test checks start from nothing,
        // although entering the tab itself purges the port.
        SimBoard::ClearRecords();
        return *window;
    }

    void ClickTab(int index) {
        QTabBar* tabs = window->TabControl1Tabs;
        // A click at the middle of the tab goes through the tab bar's own handling, so leaving one
        // tab and entering the other run as they do for a user.
        QTest::mouseClick(tabs, Qt::LeftButton, {}, tabs->tabRect(index).center());
        ASSERT_EQ(tabs->currentIndex(), index);
    }

    // One receive tick, as Timer1 runs it.
    void Tick() { window->Timer1Timer(); }

    // The bytes are all handed over before the tick starts, so one call stands for a single tick
    // that finds them waiting.
    void ReceiveAndTick(const Bytes& bytes) {
        SimBoard::SendFromBoard(bytes);
        Tick();
    }

    // Compares widget with model, which shows that the two agree but not that either is right.
    // Tests with too much text to spell out pair it with counts or with their first and last
    // lines.
    void ExpectBoxesShowTheirModels() {
        EXPECT_EQ(Lines(window->MemoBinIn),
                  ModelLines(TerminalLines::BinInLines, TerminalLines::BinInLine));
        EXPECT_EQ(Lines(window->MemoTextIn),
                  ModelLines(TerminalLines::TextInLines, TerminalLines::TextInLine));
    }
};

// One input and the lines expected in both boxes. The last entry of each list is the line still
// being filled, so it has to be given even when it is empty.
struct ReceiveCase {
    const char* name;
    Bytes bytes;
    // Each number is followed by one blank, including the last one of a line.
    QStringList byteLines;
    QStringList textLines;
};

// GoogleTest finds this overload by argument type and prints the name in failure messages instead
// of the raw contents of the struct.
void PrintTo(const ReceiveCase& c, std::ostream* os) {
    *os << c.name;
}

class ReceiveTest : public TerminalTest, public ::testing::WithParamInterface<ReceiveCase> {
  protected:
    void ExpectShown(const ReceiveCase& c) {
        EXPECT_EQ(Lines(window->MemoBinIn), c.byteLines);
        EXPECT_EQ(Lines(window->MemoTextIn), c.textLines);
        // The model's index is checked as well as the text: two shown lines mean index 1, so the
        // next byte goes to the line the widget shows last.
        EXPECT_EQ(TerminalLines::BinInLine, c.byteLines.size() - 1);
        EXPECT_EQ(TerminalLines::TextInLine, c.textLines.size() - 1);
    }
};

TEST_P(ReceiveTest, BoxesShowEachByteAsNumberAndCharacter) {
    const ReceiveCase& c = GetParam();
    OpenTerminal();
    // All bytes of the case are taken in one tick, so line breaks have to come out right within a
    // single update of the widgets.
    ReceiveAndTick(c.bytes);
    ExpectShown(c);
}

// The widgets are updated once a tick; spread over many ticks they must show the same.
TEST_P(ReceiveTest, BoxesShowTheSameWhenEachByteComesInItsOwnTick) {
    const ReceiveCase& c = GetParam();
    OpenTerminal();
    // A pair such as 13 10 is split across two ticks here, so what the first byte did to the line
    // has to be remembered until the second arrives.
    for (std::uint8_t byte : c.bytes) ReceiveAndTick({byte});
    ExpectShown(c);
}

// The rows bound the length of a byte line: at 40 characters (ten "255 " or twenty "1 ") it takes
// another number, at 41 (97 to 107, 3 × 3 + 8 × 4) it does not. In the text box the 26th letter
// fills the line, so the 13 after it stands alone and then starts another. Control bytes appear as
// U+2400 plus their value, 7 as U+2407, while 0 and 10 leave no character there.
INSTANTIATE_TEST_SUITE_P(
    Cases, ReceiveTest,
    ::testing::Values(
        ReceiveCase{"eleven 255s fill a byte line, the next byte starts a new one",
                    Concat({Repeat(255, 11), {7}}),
                    {RepeatText("255 ", 11), "7 "},
                    {RepeatText(u"\u00FF"_s, 11) + u"\u2407"_s}},
        ReceiveCase{"twenty-one 1s fill a byte line",
                    Concat({Repeat(1, 21), {2}}),
                    {RepeatText("1 ", 21), "2 "},
                    {RepeatText(u"\u2401"_s, 21) + u"\u2402"_s}},
        ReceiveCase{"each 13 10 pair starts one text line",
                    Text("AB\r\nCD\r\n"),
                    {"65 66 13 10 67 68 13 10 "},
                    {u"AB\u240D"_s, u"CD\u240D"_s, ""}},
        ReceiveCase{"a lone 10 starts no text line", Text("AB\nCD"), {"65 66 10 67 68 "}, {"ABCD"}},
        ReceiveCase{"a lone 13 starts a text line",
                    Text("AB\rCD"),
                    {"65 66 13 67 68 "},
                    {u"AB\u240D"_s, "CD"}},
        ReceiveCase{"0 shows in the byte box only", {65, 0, 66}, {"65 0 66 "}, {"AB"}},
        ReceiveCase{
            "26 characters then 13 10",
            Text("abcdefghijklmnopqrstuvwxyz\r\nxy"),
            {"97 98 99 100 101 102 103 104 105 106 107 ",
             "108 109 110 111 112 113 114 115 116 117 118 ", "119 120 121 122 13 10 120 121 "},
            {"abcdefghijklmnopqrstuvwxyz", u"\u240D"_s, "xy"}},
        ReceiveCase{"bytes 128 to 255 show in Windows-1252",
                    {0x80, 0x81, 0x9F, 0xA0, 0xE4, 0xFF},
                    {"128 129 159 160 228 255 "},
                    {u"\u20AC\u0081\u0178\u00A0\u00E4\u00FF"_s}}),
    [](const auto& row) { return RowName(row.param.name); });

TEST_F(TerminalTest, AThousandByteBurstIsShownWholeWithTheNewestLineInView) {
    OpenTerminal();
    Bytes burst;
    // The cast wraps at 256, so the burst runs through 0 to 255 three times and then up to 231,
    // with control bytes and the upper half included.
    for (int i = 0; i < 1000; ++i) burst.push_back(static_cast<std::uint8_t>(i));
    ReceiveAndTick(burst);
    EXPECT_EQ(SimBoard::PurgeCount(), 0);
    // Each number in the byte box brings exactly one blank, so counting blanks counts the bytes
    // shown.
    EXPECT_EQ(window->MemoBinIn->toPlainText().count(u' '), 1000);
    ExpectBoxesShowTheirModels();
    for (QPlainTextEdit* box : {window->MemoBinIn, window->MemoTextIn}) {
        const QScrollBar* scroll = box->verticalScrollBar();
        // Checked first because with nothing to scroll both value and maximum would be 0, and the
        // comparison below would pass without proving anything.
        EXPECT_GT(scroll->maximum(), 0) << box->objectName().toStdString();
        EXPECT_EQ(scroll->value(), scroll->maximum()) << box->objectName().toStdString();
    }
}

// On the real clock, bytes keep arriving half a microsecond apart while the tick runs:
// far faster than the boxes take them.
TEST_F(TerminalTest, AStreamFasterThanTheBoxesIsPurgedAndTheTickEnds) {
    OpenTerminal();
    SimBoard::UseRealClock();
    constexpr int kStreamLength = 100'000;
    for (int i = 0; i < kStreamLength; ++i) {
        // The second argument is the arrival time in milliseconds, so the 100,000 bytes are spread
        // over 50 ms.
        SimBoard::SendFromBoard({static_cast<std::uint8_t>(i)}, i * 0.0005);
    }
    Tick();
    // How many bytes are shown before the purge depends on the machine's speed, so the test sets
    // bounds instead of exact numbers.
    EXPECT_GE(SimBoard::PurgeCount(), 1);
    EXPECT_LT(window->MemoBinIn->toPlainText().count(u' '), kStreamLength);
    // Throwing input away must not leave the widgets behind their models: what was taken before
    // the purge still has to be shown.
    ExpectBoxesShowTheirModels();
}

// The cases are built before any window exists, so the box is named by a member pointer and
// resolved against the window of the running test. The index can be a plain address because it
// belongs to TerminalLines, not to the window.
struct LineLimitCase {
    const char* name;
    Bytes bytes;  // sent in ten parts, one tick each
    QPlainTextEdit* TForm1::*box;
    std::int32_t* index;
    QString firstLine;
};

void PrintTo(const LineLimitCase& c, std::ostream* os) {
    *os << c.name;
}

Bytes NumberedTextLines(int count) {
    Bytes bytes;
    for (int i = 0; i < count; ++i) {
        // Padding to four digits makes each line six bytes long for counts up to 10,000, and the
        // number in a line tells how many lines came before it.
        const QByteArray line = QByteArray::number(i).rightJustified(4, '0') + "\r\n";
        bytes.insert(bytes.end(), line.begin(), line.end());
    }
    return bytes;
}

class LineLimitTest : public TerminalTest, public ::testing::WithParamInterface<LineLimitCase> {};

TEST_P(LineLimitTest, AReceiveBoxKeepsItsNewestLines) {
    const LineLimitCase& c = GetParam();
    OpenTerminal();
    // Adding 1 keeps the number of parts at ten even when the size does not divide evenly. For the
    // text case 36,000 bytes give parts of 3,601, which is no multiple of the six-byte line, so
    // ticks also end in the middle of a line.
    const std::size_t part = c.bytes.size() / 10 + 1;
    for (std::size_t from = 0; from < c.bytes.size(); from += part) {
        const auto begin = c.bytes.begin() + static_cast<std::ptrdiff_t>(from);
        ReceiveAndTick(Bytes(
            begin, begin + static_cast<std::ptrdiff_t>(std::min(part, c.bytes.size() - from))));
    }
    QPlainTextEdit* box = window.get()->*c.box;
    const QStringList lines = Lines(box);
    ASSERT_EQ(lines.size(), static_cast<qsizetype>(TerminalLines::kMaxReceiveLines));
    // In the text case the number shows exactly which lines were dropped. The byte case has 5,500
    // identical lines, so there this shows that the oldest line kept is a whole one, not which one
    // it is.
    EXPECT_EQ(lines.first(), c.firstLine);
    // The last full line has already opened its successor, so an empty line is expected here and
    // counts towards the limit.
    EXPECT_EQ(lines.last(), "");
    EXPECT_EQ(*c.index, static_cast<std::int32_t>(TerminalLines::kMaxReceiveLines) - 1);
    ExpectBoxesShowTheirModels();

    // Reception goes on at the last line.
    ReceiveAndTick({51});
    // The byte fills the empty last line, as "51 " in the byte box or "3" in the text box, so the
    // number of lines stays at the limit.
    EXPECT_EQ(Lines(box).size(), static_cast<qsizetype>(TerminalLines::kMaxReceiveLines));
    EXPECT_FALSE(Lines(box).last().isEmpty());
    ExpectBoxesShowTheirModels();
}

INSTANTIATE_TEST_SUITE_P(Cases, LineLimitTest,
                         ::testing::Values(
                             // 6,000 text lines: the first 1,001 are dropped so that 4,999 and the
                             // empty last line remain.
                             LineLimitCase{"text box", NumberedTextLines(6000), &TForm1::MemoTextIn,
                                           &TerminalLines::TextInLine, u"1001\u240D"_s},
                             LineLimitCase{"byte box", Repeat(255, 5500 * 11), &TForm1::MemoBinIn,
                                           &TerminalLines::BinInLine, RepeatText("255 ", 11)}),
                         [](const auto& row) { return RowName(row.param.name); });

// Uses MakeWindow instead of OpenTerminal because bytes have to be waiting before the tab is
// entered for the first time.
TEST_F(TerminalTest, EnteringTheTabEmptiesTheBoxesAndThrowsAwayWhatCameBefore) {
    MakeWindow();
    SimBoard::SendFromBoard({1, 2, 3});  // a late answer to the start-up poll
    ClickTab(kTerminalTab);
    EXPECT_TRUE(window->Timer1.isActive());
    EXPECT_EQ(window->Timer1.interval(), 100);
    EXPECT_FALSE(window->Timer2.isActive());
    Tick();
    EXPECT_EQ(Lines(window->MemoBinIn), QStringList{""});

    // Eleven 255s fill the first byte line and "abc" starts a second, so the boxes have something
    // to lose and an index other than 0 to reset.
    ReceiveAndTick(Concat({Repeat(255, 11), Text("abc")}));
    Type(window->MemoBinOut, "12\r");
    Type(window->MemoTextOut, "xy");
    ClickTab(kStartTab);
    EXPECT_FALSE(window->Timer1.isActive());
    // These arrive while the tab is away and must be gone after the return; the exact "7 " at the
    // end would show them otherwise.
    SimBoard::SendFromBoard({9, 9});
    // The boxes keep their lines while the tab is not shown.
    EXPECT_EQ(Lines(window->MemoBinIn).size(), 2);

    // The records were not cleared in this test, so the purge on entry is measured as a
    // difference.
    const int purgesBefore = SimBoard::PurgeCount();
    ClickTab(kTerminalTab);
    EXPECT_EQ(SimBoard::PurgeCount(), purgesBefore + 1);
    for (QPlainTextEdit* box :
         {window->MemoBinIn, window->MemoBinOut, window->MemoTextIn, window->MemoTextOut}) {
        EXPECT_TRUE(box->toPlainText().isEmpty()) << box->objectName().toStdString();
    }
    // Emptying the widgets is not enough: with an old index left in the model, the next byte would
    // land on a later line than the first.
    EXPECT_EQ(TerminalLines::BinInLine, 0);
    EXPECT_EQ(TerminalLines::TextInLine, 0);
    ReceiveAndTick({7});
    EXPECT_EQ(Lines(window->MemoBinIn), QStringList{"7 "});
    EXPECT_EQ(Lines(window->MemoTextIn), QStringList{u"\u2407"_s});
}

// The number being typed is held apart from the box's text, so 42 survives Clear and is sent by an
// Enter pressed in the empty box.
TEST_F(TerminalTest, ClearEmptiesTheBoxesButKeepsTheTypedNumberAndThePortsInput) {
    OpenTerminal();
    Type(window->MemoBinOut, "42");
    Type(window->MemoTextOut, "hi");
    ReceiveAndTick(Concat({Repeat(255, 11), {1}}));
    SimBoard::SendFromBoard({5});  // waiting when Clear is clicked
    // Drops the record of the "hi" already sent, so that 42 can be compared alone. The waiting 5
    // is input for the program, not a record, and stays.
    SimBoard::ClearRecords();

    QTest::mouseClick(window->Clear, Qt::LeftButton);
    for (QPlainTextEdit* box :
         {window->MemoBinIn, window->MemoBinOut, window->MemoTextIn, window->MemoTextOut}) {
        EXPECT_TRUE(box->toPlainText().isEmpty()) << box->objectName().toStdString();
    }
    EXPECT_EQ(SimBoard::PurgeCount(), 0);
    Type(window->MemoBinOut, "\r");
    EXPECT_EQ(SimBoard::ReceivedValues(), Bytes{42});
    Tick();
    // The 5 stands on the first line although a second had been started before, so Clear resets
    // the line index but leaves the port's input to the next tick.
    EXPECT_EQ(Lines(window->MemoBinIn), QStringList{"5 "});
}

struct KeysCase {
    const char* name;
    // A function instead of a string, because some cases need more than typed characters: the
    // clipboard, the cursor keys or an input method event.
    std::function<void(QPlainTextEdit*)> type;
    Bytes sent;
    QString shown;  // the box's text afterwards
};

void PrintTo(const KeysCase& c, std::ostream* os) {
    *os << c.name;
}

std::function<void(QPlainTextEdit*)> Typing(const QString& keys) {
    // The keys are captured by value because the function runs in the test, long after the
    // argument it was made from is gone.
    return [keys](QPlainTextEdit* box) { Type(box, keys); };
}

class DecimalEntryTest : public TerminalTest, public ::testing::WithParamInterface<KeysCase> {};

// The value is built from the keystrokes, not read back from the box, which is why the bytes sent
// and the text shown are checked separately.
TEST_P(DecimalEntryTest, EnterSendsTheNumberTypedCappedAt255) {
    const KeysCase& c = GetParam();
    OpenTerminal();
    c.type(window->MemoBinOut);
    EXPECT_EQ(SimBoard::ReceivedValues(), c.sent);
    EXPECT_EQ(window->MemoBinOut->toPlainText(), c.shown);
}

// With "25", Backspace, "0" the digits seen are 2, 5 and 0, so 250 is sent while the box shows 20.
// The twenty nines exceed even an unsigned 64-bit integer, so a cap applied only at Enter to such
// a sum would come too late. The last 0 of "255\r7\r\r" shows that sending resets the number.
INSTANTIATE_TEST_SUITE_P(
    Cases, DecimalEntryTest,
    ::testing::Values(
        KeysCase{"300 is sent as 255", Typing("300\r"), {255}, "300\n"},
        KeysCase{"a letter between digits is passed over", Typing("1x2\r"), {12}, "1x2\n"},
        KeysCase{"Backspace does not take back a digit", Typing("25\b0\r"), {250}, "20\n"},
        KeysCase{"twenty digits never wrap",
                 Typing("99999999999999999999\r"),
                 {255},
                 "99999999999999999999\n"},
        KeysCase{"Enter alone sends 0", Typing("\r"), {0}, "\n"},
        KeysCase{"each Enter starts a new number", Typing("255\r7\r\r"), {255, 7, 0}, "255\n7\n\n"},
        KeysCase{"digits alone send nothing", Typing("12"), {}, "12"}),
    [](const auto& row) { return RowName(row.param.name); });

class TextSendingTest : public TerminalTest, public ::testing::WithParamInterface<KeysCase> {};

TEST_P(TextSendingTest, EachTypedCharacterIsSentAsOneByte) {
    const KeysCase& c = GetParam();
    OpenTerminal();
    c.type(window->MemoTextOut);
    EXPECT_EQ(SimBoard::ReceivedValues(), c.sent);
    EXPECT_EQ(window->MemoTextOut->toPlainText(), c.shown);
}

// Sending follows typed characters, not changes of the box's text: pasting and Delete change the
// text and send nothing, while Backspace sends 8. Characters go out in Windows-1252, so U+20AC
// becomes 0x80, and U+03A9, which has no place there, stays in the box.
INSTANTIATE_TEST_SUITE_P(
    Cases, TextSendingTest,
    ::testing::Values(KeysCase{"letters", Typing("Hi"), {72, 105}, "Hi"},
                      KeysCase{"Enter sends 13 and no 10", Typing("a\r"), {97, 13}, "a\n"},
                      KeysCase{"Backspace sends 8", Typing("ab\b"), {97, 98, 8}, "a"},
                      KeysCase{"characters of the code page",
                               Typing(u"\u00E4\u20AC"_s),
                               {0xE4, 0x80},
                               u"\u00E4\u20AC"_s},
                      KeysCase{"a character outside the code page is shown but not sent",
                               Typing(u"\u03A9"_s),
                               {},
                               u"\u03A9"_s},
                      KeysCase{"pasted text is not sent",
                               [](QPlainTextEdit* box) {
                                   QApplication::clipboard()->setText("xyz");
                                   QTest::keySequence(box, QKeySequence::Paste);
                               },
                               {},
                               "xyz"},
                      KeysCase{"Delete edits without sending",
                               [](QPlainTextEdit* box) {
                                   Type(box, "ab");
                                   // Moves the cursor between a and b, so that Delete has the b to
                                   // remove.
                                   QTest::keyClick(box, Qt::Key_Left);
                                   QTest::keyClick(box, Qt::Key_Delete);
                               },
                               {97, 98},
                               "a"},
                      KeysCase{"a character composed by the input method is sent",
                               [](QPlainTextEdit* box) {
                                   // Composed text arrives as a commit string and not as a key
                                   // press, so a box that handled key events alone would miss it.
                                   QInputMethodEvent event;
                                   event.setCommitString(u"\u00E9"_s);
                                   QApplication::sendEvent(box, &event);
                               },
                               {0xE9},
                               u"\u00E9"_s}),
    [](const auto& row) { return RowName(row.param.name); });

TEST_F(TerminalTest, EveryCharacterOfTheUpperHalfIsSentAsItsByte) {
    OpenTerminal();
    Bytes expected;
    // The counter is an int because an 8-bit one could never exceed 255 and the loop would not
    // end. Each byte is turned into its character and has to come back as the same byte, including
    // those with no assigned character, such as 0x81.
    for (int byte = 128; byte <= 255; ++byte) {
        const QChar character(TerminalLines::Windows1252ToUnicode(static_cast<std::uint8_t>(byte)));
        QTest::sendKeyEvent(QTest::Click, window->MemoTextOut, Qt::Key_unknown, QString(character),
                            Qt::NoModifier);
        expected.push_back(static_cast<std::uint8_t>(byte));
    }
    EXPECT_EQ(SimBoard::ReceivedValues(), expected);
}

struct BaudCase {
    const char* name;
    QByteArray settingsFile;
    QString typed;
    QString shown;
    // One entry for each change of the text, in order, so the list also shows that no keystroke
    // reopened the port twice.
    std::vector<std::string> modes;
    // The rate the port has at the end, which need not be the number in the text: 48 gives 4800.
    std::uint32_t baudRate;
};

void PrintTo(const BaudCase& c, std::ostream* os) {
    *os << c.name;
}

class BaudTest : public TerminalTest, public ::testing::WithParamInterface<BaudCase> {};

TEST_P(BaudTest, EveryKeystrokeReopensThePortWithTheTextAsShown) {
    const BaudCase& c = GetParam();
    // Has to be written before the window is made, since the port chosen there appears in the mode
    // strings.
    WriteSettingsFile(c.settingsFile);
    OpenTerminal();
    QLineEdit* field = window->BaudSel->lineEdit();
    field->setFocus();
    // With the preset rate selected, the first key replaces it; otherwise the typed digits would
    // be added to it.
    field->selectAll();
    Type(field, c.typed);
    EXPECT_EQ(SimBoard::ConfiguredModes(), c.modes);
    EXPECT_EQ(window->BaudSel->currentText(), c.shown);
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_TRUE(port.open);
    EXPECT_EQ(port.baudRate, c.baudRate);
    // The timeout has to be set again after each reopen, and Timer1 has to be running afterwards,
    // or reception would stop at a baud change.
    EXPECT_EQ(port.timeoutConstantMs, TerminalLines::kTimeoutConstantMs);
    EXPECT_TRUE(window->Timer1.isActive());
}

// The text goes into the mode string unchanged and the resulting rate is checked apart from it: 19
// is passed on as 19 and gives 19200, while x ends with an open port at 9600. Backspace leaves an
// empty text for a moment, hence the middle entry "COM3:,N,8,1".
INSTANTIATE_TEST_SUITE_P(
    Cases, BaudTest,
    ::testing::Values(BaudCase{"typing 4 then 8 opens with 4, then with 48 (4800)",
                               "COM3\r\n",
                               "48",
                               "48",
                               {"COM3:4,N,8,1", "COM3:48,N,8,1"},
                               4800},
                      BaudCase{"the port number comes from the selected port",
                               "COM5\r\n",
                               "19",
                               "19",
                               {"COM5:1,N,8,1", "COM5:19,N,8,1"},
                               19200},
                      BaudCase{"a text that is no rate is passed on as it stands",
                               "COM3\r\n",
                               "x",
                               "x",
                               {"COM3:x,N,8,1"},
                               9600},
                      BaudCase{"Backspace is a change too",
                               "COM3\r\n",
                               "1\b2",
                               "2",
                               {"COM3:1,N,8,1", "COM3:,N,8,1", "COM3:2,N,8,1"},
                               2}),
    [](const auto& row) { return RowName(row.param.name); });

TEST_F(TerminalTest, APickFromTheListReopensOnce) {
    OpenTerminal();
    QComboBox* baud = window->BaudSel;
    baud->showPopup();
    QAbstractItemView* list = baud->view();
    // The list opens and closes through the event loop, so both states are waited for. The item's
    // rectangle is usable only once the list is laid out.
    QTRY_VERIFY(list->isVisible());
    const QRect item = list->visualRect(list->model()->index(6, 0));  // "19200"
    // Item views take mouse events on their viewport, and visualRect is in the viewport's
    // coordinates.
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    QTRY_VERIFY(!list->isVisible());
    EXPECT_EQ(SimBoard::ConfiguredModes(), std::vector<std::string>{"COM3:19200,N,8,1"});

    QTest::keyClick(baud, Qt::Key_Down);  // "38400"
    // The extra parentheses around the expected vector keep the macro from splitting it at the
    // comma between its two elements.
    EXPECT_EQ(SimBoard::ConfiguredModes(),
              (std::vector<std::string>{"COM3:19200,N,8,1", "COM3:38400,N,8,1"}));
    EXPECT_EQ(SimBoard::State().baudRate, 38400u);
}

// The states of the boxes, not of the lines: a ticked DTR or RTS box means that its line is off.
struct TickedBoxes {
    bool dtr;
    bool rts;
    bool txd;
};

// Also serves as the test's name, which may contain only letters and digits, and differs for each
// combination of boxes.
std::string TickedBoxesName(const TickedBoxes& ticked) {
    std::string name;
    if (ticked.dtr) name += "Dtr";
    if (ticked.rts) name += "Rts";
    if (ticked.txd) name += "Txd";
    return name.empty() ? std::string("NoneTicked") : name + "Ticked";
}

void PrintTo(const TickedBoxes& ticked, std::ostream* os) {
    *os << TickedBoxesName(ticked);
}

class BaudLinesTest : public TerminalTest, public ::testing::WithParamInterface<TickedBoxes> {};

// The reopened port has DTR and RTS cleared and no break; each ticked box is applied again.
TEST_P(BaudLinesTest, TickedBoxesAreAppliedAfterTheReopen) {
    const TickedBoxes ticked = GetParam();
    OpenTerminal();
    for (auto [box, wanted] :
         {std::pair{window->DTRsel, ticked.dtr}, std::pair{window->RTSsel, ticked.rts},
          std::pair{window->TXDsel, ticked.txd}}) {
        // Clicks only where the state differs, so the test does not depend on how the boxes stand
        // when the tab opens.
        if (box->isChecked() != wanted) QTest::mouseClick(box, Qt::LeftButton);
        ASSERT_EQ(box->isChecked(), wanted);
    }
    // Forgets the line changes made by the clicks above, leaving those that come with the reopen.
    SimBoard::ClearRecords();
    QTest::keyClick(window->BaudSel, Qt::Key_Up);  // "4800"

    std::vector<std::pair<Line, bool>> changes;
    for (const SimBoard::LineChange& change : SimBoard::LineChanges())
        changes.emplace_back(change.line, change.on);
    // Boxes that are not ticked must cause no change at all. With DTR and TXD ticked, the list is
    // DTR off, then break on; the order is checked too.
    std::vector<std::pair<Line, bool>> expected;
    if (ticked.dtr) expected.emplace_back(Line::Dtr, false);
    if (ticked.rts) expected.emplace_back(Line::Rts, false);
    if (ticked.txd) expected.emplace_back(Line::TxdBreak, true);
    EXPECT_EQ(changes, expected);
    const SimBoard::PortState port = SimBoard::State();
    EXPECT_EQ(port.mode, "COM3:4800,N,8,1");
    // Off in each case: a ticked box clears the line, and without a tick it stays as the reopen
    // left it.
    EXPECT_FALSE(port.dtr);
    EXPECT_FALSE(port.rts);
    EXPECT_EQ(port.txdBreak, ticked.txd);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, BaudLinesTest,
    ::testing::Values(TickedBoxes{false, false, false}, TickedBoxes{false, true, false},
                      TickedBoxes{true, true, true}, TickedBoxes{true, false, true}),
    [](const ::testing::TestParamInfo<TickedBoxes>& row) { return TickedBoxesName(row.param); });

struct LineBoxCase {
    const char* name;
    QCheckBox* TForm1::*box;
    Line line;
    // False for DTR and RTS, whose boxes switch the line off when ticked; true for the TXD break.
    bool onWhenTicked;
};

void PrintTo(const LineBoxCase& c, std::ostream* os) {
    *os << c.name;
}

bool LineState(Line line) {
    const SimBoard::PortState port = SimBoard::State();
    switch (line) {
        case Line::Dtr:
            return port.dtr;
        case Line::Rts:
            return port.rts;
        case Line::TxdBreak:
            return port.txdBreak;
    }
    // Reached only for a value that is none of the three lines; the switch has no default, so a
    // compiler can warn when a line is added and not handled.
    return false;
}

class LineBoxTest : public TerminalTest, public ::testing::WithParamInterface<LineBoxCase> {};

TEST_P(LineBoxTest, EachClickSetsItsLineOnce) {
    const LineBoxCase& c = GetParam();
    OpenTerminal();
    QCheckBox* box = window.get()->*c.box;
    // The clicks alternate between ticked and unticked, so both directions are covered, and the
    // third uses the space bar to show that the keyboard has the same effect.
    for (int click = 0; click < 3; ++click) {
        SimBoard::ClearRecords();
        if (click == 2) {
            QTest::keyClick(box, Qt::Key_Space);
        } else {
            QTest::mouseClick(box, Qt::LeftButton);
        }
        // For DTR, ticked gives true == false, so the line is expected off; unticked gives false
        // == false, so it is expected on.
        const bool expectedOn = box->isChecked() == c.onWhenTicked;
        // An ASSERT, because the lines below read the first element, which must exist.
        ASSERT_EQ(SimBoard::LineChanges().size(), 1u) << "click " << click;
        EXPECT_EQ(SimBoard::LineChanges()[0].line, c.line);
        EXPECT_EQ(SimBoard::LineChanges()[0].on, expectedOn) << "click " << click;
        EXPECT_EQ(LineState(c.line), expectedOn) << "click " << click;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, LineBoxTest,
                         ::testing::Values(LineBoxCase{"a ticked DTR box turns DTR off",
                                                       &TForm1::DTRsel, Line::Dtr, false},
                                           LineBoxCase{"a ticked RTS box turns RTS off",
                                                       &TForm1::RTSsel, Line::Rts, false},
                                           LineBoxCase{"a ticked TXD box holds the break",
                                                       &TForm1::TXDsel, Line::TxdBreak, true}),
                         [](const auto& row) { return RowName(row.param.name); });

TEST_F(TerminalTest, CtsIsShownAfterTheNextTickOfTimer1) {
    OpenTerminal();
    // Here Timer1 fires by itself instead of through Tick, so the test also covers the timer's
    // connection to its handler. The wait of up to 1000 ms leaves room for several of its 100 ms
    // intervals.
    QSignalSpy ticks(&window->Timer1, &QTimer::timeout);
    // Ends with CTS on, so that the click below unticks the box and the next tick has something to
    // restore.
    for (bool cts : {true, false, true}) {
        SimBoard::SetCts(cts);
        ASSERT_TRUE(ticks.wait(1000));
        EXPECT_EQ(window->CTSin->isChecked(), cts);
    }
    // A click changes the indicator's look only until the next tick.
    QTest::mouseClick(window->CTSin, Qt::LeftButton);
    EXPECT_FALSE(window->CTSin->isChecked());
    ASSERT_TRUE(ticks.wait(1000));
    EXPECT_TRUE(window->CTSin->isChecked());
}

TEST_F(TerminalTest, WithoutAPortNothingIsSentOrShown) {
    // Has to come before the window is made. Port 3 is the one used when a test writes no settings
    // file.
    SimBoard::SetPortPresent(3, false);
    OpenTerminal();
    SimBoard::SetCts(true);
    Type(window->MemoBinOut, "5\r");
    Type(window->MemoTextOut, "a");
    // Changing the rate makes the program try to open the port once more, which has to fail
    // quietly as well.
    Type(window->BaudSel->lineEdit(), "0");
    Tick();
    EXPECT_TRUE(SimBoard::ReceivedValues().empty());
    EXPECT_EQ(Lines(window->MemoBinIn), QStringList{""});
    // The board has CTS on, but without an open port the indicator must stay unticked.
    EXPECT_FALSE(window->CTSin->isChecked());
}

}  // namespace
