// The VCD file: its text, and how it takes the place of what the path named before.

#include "vcd_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace {

using Signals::Signal;
using Signals::Trace;

namespace fs = std::filesystem;

// A microsecond in the file is 1000 ticks of this counter.
constexpr std::int64_t kFrequency = 1'000'000'000;  // a nanosecond counter

// The recording starts at 5 s on the counter, so the file's times must be counted from the start
// of the span. The changes at 150'400 and 150'900 ns after it are both cut down to 150 us and
// share one time mark.
Trace SmallTrace() {
    Trace trace(kFrequency);
    trace.Start(Signal::Dtr, false, 5'000'000'000);
    trace.Start(Signal::Txd, true, 5'000'000'000);
    trace.Start(Signal::Pb4, false, 5'000'000'000);
    trace.Record(Signal::Dtr, true, 5'000'150'400);
    trace.Record(Signal::Pb4, true, 5'000'150'900);  // the same microsecond
    trace.Record(Signal::Txd, false, 5'000'300'000);
    return trace;
}

// Gives an empty string for a file that cannot be opened, so a missing file shows up as a
// difference in the text.
std::string Text(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

// The $dumpvars block holds the levels at the start, with TXD at 1 as it was started. The last
// mark, #1000, has no change under it: it is the end moment given to SaveVcd, 1 ms after the
// start.
constexpr char kSmallTraceText[] =
    "$version tworra-mellik $end\n"
    "$timescale 1 us $end\n"
    "$scope module signals $end\n"
    "$var wire 1 ! DTR $end\n"
    "$var wire 1 # TXD $end\n"
    "$var wire 1 * PB4 $end\n"
    "$upscope $end\n"
    "$enddefinitions $end\n"
    "#0\n$dumpvars\n0!\n1#\n0*\n$end\n"
    "#150\n1!\n1*\n"
    "#300\n0#\n"
    "#1000\n";

class VcdFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id and the test's name keep tests that run at the same time out of each
        // other's folders. The folder is removed first because a process id can come round again
        // after a run that did not reach TearDown.
        folder = fs::temp_directory_path() /
                 ("vcd_file_test_" + std::to_string(getpid()) + "_" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(folder);
        fs::create_directories(folder);
    }
    void TearDown() override { fs::remove_all(folder); }
    // Counts what lies directly in the folder: a link or a subfolder is one entry, whatever is
    // behind it. The tests use it to see that saving leaves no extra file.
    std::size_t Entries() const {
        return static_cast<std::size_t>(
            std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
    }
    fs::path folder;
};

TEST_F(VcdFileTest, TheSpanFromItsStartInMicrosecondsWithOneWirePerSignal) {
    const std::string path = (folder / "trace.vcd").string();
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, path), "");
    EXPECT_EQ(Text(path), kSmallTraceText);
    EXPECT_EQ(Entries(), 1u);
}

// Saved long after the recording fell quiet: the file ends one 9600-baud frame (1041 us) after
// its newest change, not at the moment of saving.
TEST_F(VcdFileTest, AQuietTimeBeforeTheSaveEndsOneFrameAfterTheNewestChange) {
    const std::string text = Signals::VcdText(SmallTrace(), 50'000'000'000);
    EXPECT_TRUE(text.ends_with("#300\n0#\n#1341\n")) << text;
}

// A trace that has dropped its oldest changes begins where its kept span begins: time 0 is
// the span's start, with the levels there, not the moment the recording began.
TEST_F(VcdFileTest, ATraceThatDroppedItsOldestChangesBeginsAtItsKeptSpan) {
    Trace trace(kFrequency, 2);
    trace.Start(Signal::Dtr, false, 5'000'000'000);
    trace.Record(Signal::Dtr, true, 5'000'100'000);
    trace.Record(Signal::Dtr, false, 5'000'200'000);
    trace.Record(Signal::Dtr, true, 5'000'350'000);  // the first change is dropped
    const std::string path = (folder / "trace.vcd").string();
    EXPECT_EQ(Signals::SaveVcd(trace, 5'001'000'000, path), "");
    const std::string text = Text(path);
    const std::string changes = text.substr(text.find("#0\n"));
    EXPECT_EQ(changes, "#0\n$dumpvars\n1!\n$end\n#100\n0!\n#250\n1!\n#900\n");
}

TEST_F(VcdFileTest, ReplacesAFileAndNeitherReplacesNorFollowsALinkToOne) {
    const fs::path target = folder / "elsewhere.txt";
    std::ofstream(target) << "kept";
    const fs::path link = folder / "link.vcd";
    fs::create_symlink(target, link);
    const fs::path existing = folder / "old.vcd";
    std::ofstream(existing) << "old";
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, link.string()),
              "Signale nicht gespeichert: " + link.string() +
                  ": ist ein Verweis; er wird weder ersetzt noch durchschrieben");
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, existing.string()), "");
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(Text(existing.string()), kSmallTraceText);
    EXPECT_EQ(Text(target.string()), "kept");
    EXPECT_EQ(Entries(), 3u);
}

// /dev/null, or /dev/stdout into a pipe: what the user names is written into and stays.
TEST_F(VcdFileTest, DeviceOrPipeIsWrittenIntoAndNeverReplaced) {
    const fs::path null = folder / "null.vcd";
    fs::create_symlink("/dev/null", null);
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, null.string()), "");
    EXPECT_TRUE(fs::is_symlink(null));
    const fs::path full = folder / "full.vcd";
    fs::create_symlink("/dev/full", full);
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, full.string()),
              "Signale nicht gespeichert: " + full.string() + ": Datenträger voll");
    const fs::path pipe = folder / "pipe.vcd";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0644), 0);
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, pipe.string()),
              "Signale nicht gespeichert: " + pipe.string() + ": niemand liest aus der Pipe");
    EXPECT_EQ(fs::symlink_status(pipe).type(), fs::file_type::fifo);
    EXPECT_EQ(Entries(), 3u) << "no draft left";
}

// The draft beside a file of the longest name a folder allows must fit as well.
TEST_F(VcdFileTest, NameOfTheLongestLengthIsSaved) {
    for (const std::size_t length : {std::size_t{234}, std::size_t{255}}) {
        const std::string path = (folder / (std::string(length - 4, 't') + ".vcd")).string();
        EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, path), "") << length;
        EXPECT_EQ(Text(path), kSmallTraceText);
    }
}

TEST_F(VcdFileTest, AFolderThatIsMissingOrAFileThatCannotTakeItsPlaceIsToldInGerman) {
    const std::string missing = (folder / "no-such-folder" / "trace.vcd").string();
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, missing),
              "Signale nicht gespeichert: " + missing + ": nicht gefunden");
    // The subfolder keeps the folder from being empty, so a plain remove could not clear the way
    // for the file either.
    fs::create_directories(folder / "a-folder.vcd" / "inside");
    const std::string occupied = (folder / "a-folder.vcd").string();
    EXPECT_EQ(Signals::SaveVcd(SmallTrace(), 5'001'000'000, occupied),
              "Signale nicht gespeichert: " + occupied + ": ist ein Ordner");
    EXPECT_EQ(Entries(), 1u);  // no file left behind
}

}  // namespace
