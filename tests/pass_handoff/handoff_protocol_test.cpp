// The hand-over protocol: every message survives its line, and what is no message of the
// protocol is refused with a reason, however it arrives.

#include "handoff_protocol.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <variant>
#include <vector>

namespace {

using namespace Handoff;

// Fills the fields with values that differ from a default result, so that one lost or swapped on
// the way through a line can be noticed.
WriteResult FailedPass() {
    WriteResult result;
    result.outcome = WriteOutcome::NotStored;
    result.dtrOnMillis = 0.125;
    result.lineCalls = {0.004, 0.0055, 0.006};
    result.stallsRecovered = 2;
    result.erased = true;
    result.pagesWritten = 5;
    result.pages = 5;
    result.verified = true;
    result.mismatch = {0x3FF, 0x09, 0x08};
    // A reason with a blank, a line break and the escape's own sign.
    result.notKept = "/home/a b/virtual-board-flash.bin: 100 % voll\nnoch eine Zeile";
    return result;
}

TEST(HandoffProtocolTest, EveryMessageToTheCommandLineSurvivesItsLine) {
    const std::vector<ToCommandLine> messages{
        Accepted{},     Busy{},
        NotHeld{},      Error{"version 1 only"},
        Maximum{31},    Position{0},
        Stall{2.5, -1}, Result{FailedPass()},
        Result{{}},     LoadFailed{10, "x.hex: Zeile 3: Prüfsumme 0x12 statt 0x34"}};
    for (const ToCommandLine& message : messages) {
        const std::string line = Line(message);
        ASSERT_EQ(line.back(), '\n');
        // The first line break must also be the last character: one inside a text has to be
        // escaped, or the reader would see two messages.
        ASSERT_EQ(line.find('\n'), line.size() - 1) << line;
        std::string error;
        const std::optional<ToCommandLine> read =
            ParseToCommandLine(std::string_view(line).substr(0, line.size() - 1), error);
        ASSERT_TRUE(read) << line << ": " << error;
        // Comparing the rewritten text covers all kinds of message without an equality operator
        // for each; the index then confirms that the same kind came back.
        EXPECT_EQ(Line(*read), line);
        EXPECT_EQ(read->index(), message.index());
    }
    std::string error;
    // A field that both writing and parsing left out would pass the text comparison above, so some
    // are compared by value here.
    const std::string line = Line(Result{FailedPass()});
    const auto read = ParseToCommandLine(line.substr(0, line.size() - 1), error);
    const WriteResult& back = std::get<Result>(*read).result;
    EXPECT_EQ(back.outcome, WriteOutcome::NotStored);
    EXPECT_EQ(back.notKept, FailedPass().notKept);
    EXPECT_DOUBLE_EQ(back.lineCalls.txdBreak, 0.0055);
    EXPECT_EQ(back.mismatch.address, 0x3FF);
    EXPECT_EQ(back.mismatch.held, 0x08);
    EXPECT_TRUE(back.erased);
}

TEST(HandoffProtocolTest, RequestsCarryTheirCommandAndAnyAbsoluteFileName) {
    for (const Command command : {Command::Write, Command::Reload, Command::Run}) {
        // Has a blank, a percent sign, a two-byte UTF-8 letter and a control character, each of
        // which could break a line split at blanks and escaped with percent signs.
        const std::string file = "/tmp/ein ordner/100%/\xC3\xBC\x01.hex";
        const std::string line = Line(ToWindow{Request{command, file}});
        std::string error;
        const auto read = ParseToWindow(line.substr(0, line.size() - 1), error);
        ASSERT_TRUE(read) << error;
        EXPECT_EQ(std::get<Request>(*read).command, command);
        EXPECT_EQ(std::get<Request>(*read).file, file);
    }
    std::string error;
    EXPECT_TRUE(std::holds_alternative<Stop>(*ParseToWindow("stop", error)));
}

struct Malformed {
    const char* line;
    const char* why;
};

TEST(HandoffProtocolTest, LinesThatAreNoRequestAreRefusedWithAReason) {
    // The error must match exactly, so each row pins which check refuses it. %0 is cut short, %zz
    // is not hexadecimal, %00 would put a zero byte into the name, and a tab has to arrive
    // escaped. Upper case STOP shows that case counts.
    const std::vector<Malformed> cases{
        {"", "no request"},
        {"tworra-mellik-pass 2 write /x.hex", "version 1 only"},
        {"tworra-mellik-pass 1 erase /x.hex", "unknown command"},
        {"tworra-mellik-pass 1 write x.hex", "no absolute file name"},
        {"tworra-mellik-pass 1 write ", "no absolute file name"},
        {"tworra-mellik-pass 1 write /a%0", "no absolute file name"},
        {"tworra-mellik-pass 1 write /a%zz", "no absolute file name"},
        {"tworra-mellik-pass 1 write /a%00b", "no absolute file name"},
        {"tworra-mellik-pass 1 write /a\tb", "no absolute file name"},
        {"tworra-mellik-pass 1", "no request"},
        {"STOP", "no request"},
    };
    for (const Malformed& row : cases) {
        std::string error;
        EXPECT_FALSE(ParseToWindow(row.line, error)) << row.line;
        EXPECT_EQ(error, row.why) << row.line;
    }
    std::string error;
    // The name alone fills kMaxLineBytes, so the words before it push the line over the bound. The
    // reason is the length, although the name itself is absolute.
    EXPECT_FALSE(
        ParseToWindow("tworra-mellik-pass 1 write /" + std::string(kMaxLineBytes, 'a'), error));
    EXPECT_EQ(error, "line too long");
}

TEST(HandoffProtocolTest, AnswersOutOfBoundsOrCutShortAreRefused) {
    const std::string good = Line(Result{FailedPass()});
    // Numbers are plain decimal, with one blank between fields and none left over. 1e400 does not
    // fit a double, and -2 is refused although -1 is a valid second value for a stall. The result
    // rows each have thirteen numbers and an empty text, with one fault apiece: 13 in first place,
    // 2 in seventh, a 6 before a 5, 256 in twelfth.
    const std::vector<std::string> cases{"accepted ",
                                         "busy 1",
                                         "maximum",
                                         "maximum -1",
                                         "maximum 2000000",
                                         "maximum 3x",
                                         "maximum 0x10",
                                         "position  1",
                                         "stall 1.0",
                                         "stall -1.0 2",
                                         "stall nan 1",
                                         "stall 1e400 1",
                                         "stall 1.0 -2",
                                         "result 13 0 0 0 0 0 0 0 0 0 0 0 0 ",
                                         "result 0 0 0 0 0 0 2 0 0 0 0 0 0 ",
                                         "result 0 0 0 0 0 0 0 6 5 0 0 0 0 ",
                                         "result 0 0 0 0 0 0 0 0 0 0 0 256 0 ",
                                         good.substr(0, 40),
                                         "load-failed 300 x",
                                         "load-failed 1",
                                         "error %4",
                                         "ok",
                                         "accepted\r"};
    for (const std::string& line : cases) {
        std::string error;
        EXPECT_FALSE(ParseToCommandLine(line, error)) << line;
        // Only the presence of a reason is asked for, so its wording may change.
        EXPECT_FALSE(error.empty());
    }
}

TEST(HandoffProtocolTest, LinesArriveWholeHoweverTheBytesAreCut) {
    const std::string stream = Line(Maximum{5}) + Line(Position{1}) + Line(Result{FailedPass()});
    // Both ends are included, so an empty first piece and an empty second one are tried too, as
    // are cuts inside an escape and right before or after a line break.
    for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
        LineReader reader;
        reader.Feed(std::string_view(stream).substr(0, cut));
        std::vector<std::string> lines;
        while (const auto line = reader.Next()) lines.push_back(*line);
        reader.Feed(std::string_view(stream).substr(cut));
        while (const auto line = reader.Next()) lines.push_back(*line);
        // Exactly three: no line is lost at the cut, none comes twice, and the escaped line break
        // inside the result does not split it.
        ASSERT_EQ(lines.size(), 3u) << "cut at " << cut;
        EXPECT_EQ(lines[2] + "\n", Line(Result{FailedPass()}));
        EXPECT_FALSE(reader.Overlong());
    }
}

TEST(HandoffProtocolTest, ALineWithoutEndIsCutOffAtTheBoundInsteadOfGrowing) {
    LineReader reader;
    // 100,000 bytes without a line break, far more than a reader may keep.
    for (int piece = 0; piece < 100; ++piece) reader.Feed(std::string(1000, 'a'));
    EXPECT_TRUE(reader.Overlong());
    EXPECT_FALSE(reader.Next());
    // Even a complete valid line is withheld afterwards, because its beginning would belong to the
    // line that was cut off.
    reader.Feed("busy\n");
    EXPECT_FALSE(reader.Next()) << "a stream that overflowed stays refused";

    LineReader atBound;
    // The bound counts the content without its line break, so a line of exactly kMaxLineBytes
    // still passes.
    atBound.Feed(std::string(kMaxLineBytes, 'a') + "\n");
    EXPECT_EQ(atBound.Next()->size(), kMaxLineBytes);
}

// Random changes to real lines never crash a parser or hang it; whatever is read writes a
// line that reads back as itself.
TEST(HandoffProtocolTest, ChangedLinesAreReadOrRefusedAndWhatIsReadWritesAStableLine) {
    // A fixed seed gives the same sequence on every run, so a failing round can be repeated.
    std::mt19937 random(20270104);
    const std::vector<std::string> seeds{Line(Result{FailedPass()}), Line(Stall{1.5, 3}),
                                         Line(ToWindow{Request{Command::Reload, "/a b.hex"}}),
                                         Line(LoadFailed{3, "fehlt"})};
    for (int round = 0; round < 20000; ++round) {
        std::string line = seeds[static_cast<std::size_t>(round) % seeds.size()];
        line.pop_back();
        // One to four changes. They may hit the same place or write the byte already there, so
        // some lines stay valid and reach the checks below.
        const int changes = 1 + static_cast<int>(random() % 4);
        for (int change = 0; change < changes && !line.empty(); ++change) {
            const std::size_t at = random() % line.size();
            line[at] = static_cast<char>(random() % 256);
        }
        std::string error;
        // Each line goes through both parsers, whichever side it was written for, so each also
        // meets the other side's messages.
        if (const auto read = ParseToCommandLine(line, error)) {
            const std::string written = Line(*read);
            const auto again = ParseToCommandLine(written.substr(0, written.size() - 1), error);
            ASSERT_TRUE(again) << written;
            // Compared with the first rewriting and not with the changed line, which may spell the
            // same value in another way, such as a number with extra zeros.
            EXPECT_EQ(Line(*again), written);
        }
        if (const auto read = ParseToWindow(line, error)) {
            const std::string written = Line(*read);
            const auto again = ParseToWindow(written.substr(0, written.size() - 1), error);
            ASSERT_TRUE(again) << written;
            EXPECT_EQ(Line(*again), written);
        }
    }
}

}  // namespace
