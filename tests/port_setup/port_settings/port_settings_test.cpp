// The settings file "Kobrel.ini" in the working directory: what its first line selects,
// the exact bytes written, and which failures are passed over and which are reported.

#include "port_settings.h"

#include <gtest/gtest.h>

#ifdef __linux__
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <ostream>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "refused_file_growth.h"
#ifdef __linux__
#include "hang_guard.h"
#include "watched_pipe.h"
#endif

namespace {

namespace fs = std::filesystem;
using namespace PortSettings;
using namespace std::chrono_literals;

class SettingsFileTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previousDirectory = fs::current_path();
        std::random_device random;
        directory = fs::temp_directory_path() / ("port-settings-" + std::to_string(random()));
        fs::create_directories(directory);
        fs::current_path(directory);
    }
    void TearDown() override {
        fs::current_path(previousDirectory);
        fs::remove_all(directory);
    }

    static void WriteFile(const std::string& bytes) { WriteFile(kSettingsFileName, bytes); }
    static void WriteFile(const fs::path& name, const std::string& bytes) {
        std::ofstream(name, std::ios::binary) << bytes;
    }
    static std::string ReadFile(const fs::path& name = kSettingsFileName) {
        std::ifstream file(name, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
    }
    // What the folder holds, so that a file left behind by a write shows.
    std::set<std::string> FolderEntries() const {
        std::set<std::string> names;
        for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
            names.insert(entry.path().filename().string());
        }
        return names;
    }

    fs::path directory;
    fs::path previousDirectory;
};

struct ReadCase {
    const char* name;
    std::optional<std::string> file;  // none: no settings file
    std::int32_t portNumber;
    SettingsFileResult result = SettingsFileResult::Done;
    VirtualBoardBuilt virtualBoard = VirtualBoardBuilt::Yes;
};

std::ostream& operator<<(std::ostream& out, const ReadCase& readCase) {
    return out << readCase.name;
}

class ReadSettingsTest : public SettingsFileTest, public ::testing::WithParamInterface<ReadCase> {};

TEST_P(ReadSettingsTest, FourthByteOfFirstLineSelectsThePort) {
    const ReadCase& readCase = GetParam();
    if (readCase.file) WriteFile(*readCase.file);
    PortNumber = 8;
    EXPECT_EQ(ReadSettings(readCase.virtualBoard), readCase.result);
    EXPECT_EQ(PortNumber, readCase.portNumber);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Lines, ReadSettingsTest,
    ::testing::Values(ReadCase{"NoFile", std::nullopt, 3, SettingsFileResult::NotOpened},
                      ReadCase{"Com7", "COM7\r\n", 7}, ReadCase{"Com0", "COM0\r\n", 0},
                      ReadCase{"Com12SelectsCom1", "COM12\r\n", 1},
                      ReadCase{"LowerCase", "com5\r\n", 5}, ReadCase{"OtherLetters", "XYZ5", 5},
                      ReadCase{"BlankInFourthPlace", "COM 5\r\n", 0},
                      ReadCase{"ThreeCharacters", "COM\r\n", 0},
                      ReadCase{"ThreeCharactersAtEnd", "COM", 0}, ReadCase{"EmptyFile", "", 0},
                      ReadCase{"EndOfFileMarkBeforeDigit",
                               "COM\x1A"
                               "5\r\n",
                               0},
                      ReadCase{"EndOfFileMarkAfterDigit", "COM9\x1A", 9},
                      ReadCase{"CarriageReturnBeforeFourthByte", "CO\rM5\r\n", 0},
                      ReadCase{"OnlyTheFirstLineCounts", "\r\nCOM5\r\n", 0},
                      ReadCase{"ZeroByte", "COM\0"s + "5", 0},
                      ReadCase{"NonAsciiByte", "COM\xB3\r\n", 0},
                      ReadCase{"VirtualBoard", "COMV\r\n", 10},
                      ReadCase{"VirtualBoardLetterAfterOtherLetters", "XYZV", 10},
                      ReadCase{"LowerCaseVirtualBoardLetterIsNoPort", "COMv\r\n", 0},
                      ReadCase{"VirtualBoardLetterWithoutTheBoardIsNoPort", "COMV\r\n", 0,
                               SettingsFileResult::Done, VirtualBoardBuilt::No}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST_F(SettingsFileTest, WritesComDigitCarriageReturnLineFeed) {
    for (std::int32_t port = 0; port <= 9; ++port) {
        ASSERT_EQ(WriteSettings(port), SettingsFileResult::Done);
        EXPECT_EQ(ReadFile(), "COM" + std::to_string(port) + "\r\n");
        EXPECT_EQ(FolderEntries(), std::set<std::string>{kSettingsFileName});
    }
    // Not "COM10": a reader that takes the fourth byte for a digit must find no port.
    ASSERT_EQ(WriteSettings(kVirtualBoardPortNumber), SettingsFileResult::Done);
    EXPECT_EQ(ReadFile(), "COMV\r\n");
}

TEST_F(SettingsFileTest, WritingReplacesLongerFile) {
    WriteFile("COM12345678\r\nmore lines\r\n");
    ASSERT_EQ(WriteSettings(4), SettingsFileResult::Done);
    EXPECT_EQ(ReadFile(), "COM4\r\n");
}

TEST_F(SettingsFileTest, WrittenFileReadsBack) {
    for (const std::int32_t port : {6, kVirtualBoardPortNumber}) {
        ASSERT_EQ(WriteSettings(port), SettingsFileResult::Done);
        PortNumber = 1;
        ASSERT_EQ(ReadSettings(VirtualBoardBuilt::Yes), SettingsFileResult::Done);
        EXPECT_EQ(PortNumber, port);
    }
}

TEST(PortModeString, NamesTheDeviceOfThePortAndTakesTheRateAsItStands) {
    EXPECT_EQ(PortModeString(3, "9600"), "COM3:9600,N,8,1");
    EXPECT_EQ(PortModeString(9, "115200"), "COM9:115200,N,8,1");
    EXPECT_EQ(PortModeString(kVirtualBoardPortNumber, "300"), "COMV:300,N,8,1");
}

#ifdef __linux__
enum class OtherKind { Folder, Pipe };

struct OtherKindCase {
    const char* name;
    OtherKind kind;
    fs::file_type typeAfter;
};

std::ostream& operator<<(std::ostream& out, const OtherKindCase& otherCase) {
    return out << otherCase.name;
}

class NotARegularFileTest : public SettingsFileTest,
                            public ::testing::WithParamInterface<OtherKindCase> {
  protected:
    void TearDown() override {
        if (pipeEnds >= 0) close(pipeEnds);
        SettingsFileTest::TearDown();
    }
    int pipeEnds = -1;
};

// Nothing is read from it or written into it, and neither holds the caller.
TEST_P(NotARegularFileTest, NameTakenByAnotherKindOfFileIsPassedOver) {
    const OtherKindCase& otherCase = GetParam();
    switch (otherCase.kind) {
        case OtherKind::Folder:
            ASSERT_TRUE(fs::create_directory(kSettingsFileName));
            break;
        case OtherKind::Pipe:
            ASSERT_EQ(mkfifo(kSettingsFileName, 0600), 0);
            // Both ends held open, so that an open of the pipe would not block, and a line
            // waiting in it, so that what an open reads or writes would show.
            pipeEnds = open(kSettingsFileName, O_RDWR | O_NONBLOCK);
            ASSERT_GE(pipeEnds, 0);
            ASSERT_EQ(write(pipeEnds, "COM5", 4), 4);
            break;
    }
    PortNumber = 8;
    EXPECT_EQ(ReadSettings(VirtualBoardBuilt::Yes), SettingsFileResult::NotOpened);
    EXPECT_EQ(PortNumber, 3);
    EXPECT_EQ(WriteSettings(6), SettingsFileResult::NotOpened);
    EXPECT_EQ(fs::status(kSettingsFileName).type(), otherCase.typeAfter);
    if (pipeEnds >= 0) {
        char waiting[16] = {};
        EXPECT_EQ(read(pipeEnds, waiting, sizeof waiting), 4);
        EXPECT_EQ(std::string(waiting), "COM5");
    }
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, NotARegularFileTest,
    ::testing::Values(OtherKindCase{"Folder", OtherKind::Folder, fs::file_type::directory},
                      OtherKindCase{"Pipe", OtherKind::Pipe, fs::file_type::fifo}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// The settings file swapped again and again with a link to a pipe while it is read: what
// was looked at is what is read, so the pipe is never opened and no read waits on it (an
// open of a pipe without a writer would hold the start for good).
TEST_F(SettingsFileTest, FileSwappedWithAPipeWhileItIsReadNeverOpensThePipe) {
    WatchedPipe pipe(directory / "pipe");
    ASSERT_TRUE(pipe.Made());
    std::atomic<bool> done = false;
    std::thread swapping([&] {
        for (bool toPipe = true; !done; toPipe = !toPipe) {
            std::error_code ignored;
            if (toPipe) {
                fs::create_symlink(pipe.Path(), "swap", ignored);
            } else {
                WriteFile("swap", "COM7\r\n");
            }
            fs::rename("swap", kSettingsFileName, ignored);
        }
    });
    int read = 0;
    {
        const HangGuard guard("reading a settings file swapped with a pipe", 20s);
        for (int round = 0; round < 20000; ++round) {
            if (ReadSettings(VirtualBoardBuilt::Yes) == SettingsFileResult::Done) ++read;
        }
    }
    done = true;
    swapping.join();
    EXPECT_GT(read, 0) << "the file was never there to read";
    EXPECT_EQ(pipe.Opens(), 0);
}

// Reading the process's own memory at address 0 fails after the open succeeded.
TEST_F(SettingsFileTest, ReadErrorAfterOpenIsReportedAndKeepsThree) {
    std::error_code error;
    fs::create_symlink("/proc/self/mem", kSettingsFileName, error);
    if (error) GTEST_SKIP() << "no symbolic link: " << error.message();
    PortNumber = 7;
    EXPECT_EQ(ReadSettings(VirtualBoardBuilt::Yes), SettingsFileResult::InputOutputError);
    EXPECT_EQ(PortNumber, 3);
}

struct LinkCase {
    const char* name;
    const char* target;                     // relative to the working folder, or absolute
    std::optional<std::string> targetFile;  // a regular file made there first
    std::int32_t portNumberRead;            // what reading through the link gives
};

std::ostream& operator<<(std::ostream& out, const LinkCase& linkCase) {
    return out << linkCase.name;
}

class SettingsLinkTest : public SettingsFileTest, public ::testing::WithParamInterface<LinkCase> {};

// Reading follows the link; writing puts a file of its own in the link's place and leaves
// whatever the link named as it was.
TEST_P(SettingsLinkTest, WritingReplacesTheLinkAndLeavesItsTarget) {
    const LinkCase& linkCase = GetParam();
    fs::create_directory("elsewhere");
    if (linkCase.targetFile) WriteFile(linkCase.target, *linkCase.targetFile);
    std::error_code error;
    fs::create_symlink(linkCase.target, kSettingsFileName, error);
    if (error) GTEST_SKIP() << "no symbolic link: " << error.message();

    ReadSettings(VirtualBoardBuilt::Yes);
    EXPECT_EQ(PortNumber, linkCase.portNumberRead);
    ASSERT_EQ(WriteSettings(5), SettingsFileResult::Done);

    EXPECT_EQ(fs::symlink_status(kSettingsFileName).type(), fs::file_type::regular);
    EXPECT_EQ(ReadFile(), "COM5\r\n");
    if (linkCase.targetFile) {
        EXPECT_EQ(ReadFile(linkCase.target), *linkCase.targetFile);
    } else if (!fs::path(linkCase.target).is_absolute()) {
        EXPECT_FALSE(fs::exists(linkCase.target)) << "the write created the link's target";
    }
    EXPECT_EQ(FolderEntries(), (std::set<std::string>{"elsewhere", kSettingsFileName}));
}

INSTANTIATE_TEST_SUITE_P(
    Links, SettingsLinkTest,
    ::testing::Values(LinkCase{"ToAnotherFile", "elsewhere/precious.txt", "keep these bytes\n", 0},
                      LinkCase{"ToAnotherSettingsFile", "elsewhere/Kobrel.ini", "COM7\r\n", 7},
                      LinkCase{"Dangling", "elsewhere/missing.ini", std::nullopt, 3},
                      LinkCase{"ToADevice", "/dev/full", std::nullopt, 3}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

struct FailedWriteCase {
    const char* name;
    std::optional<std::string> before;  // none: no settings file
};

std::ostream& operator<<(std::ostream& out, const FailedWriteCase& failedCase) {
    return out << failedCase.name;
}

class FailedWriteTest : public SettingsFileTest,
                        public ::testing::WithParamInterface<FailedWriteCase> {};

// As on a full disk: the error is reported, and the next start still finds the old line, or
// no file and so COM3, never an empty file that selects no port.
TEST_P(FailedWriteTest, KeepsTheOldFileOrNone) {
    const FailedWriteCase& failedCase = GetParam();
    if (failedCase.before) WriteFile(*failedCase.before);
    {
        const RefusedFileGrowth noGrowth;
        if (!noGrowth.active()) GTEST_SKIP() << "no file size limit";
        EXPECT_EQ(WriteSettings(2), SettingsFileResult::InputOutputError);
    }
    if (failedCase.before) {
        EXPECT_EQ(ReadFile(), *failedCase.before);
        EXPECT_EQ(FolderEntries(), std::set<std::string>{kSettingsFileName});
    } else {
        EXPECT_TRUE(FolderEntries().empty());
    }
}

INSTANTIATE_TEST_SUITE_P(Files, FailedWriteTest,
                         ::testing::Values(FailedWriteCase{"OldFile", "COM7\r\n"},
                                           FailedWriteCase{"NoFile", std::nullopt}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// The new file takes the old one's permissions, as writing into the old one kept them.
TEST_F(SettingsFileTest, ReplacedFileKeepsItsPermissions) {
    WriteFile("COM7\r\n");
    fs::permissions(kSettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_EQ(WriteSettings(4), SettingsFileResult::Done);
    EXPECT_EQ(fs::status(kSettingsFileName).permissions(),
              fs::perms::owner_read | fs::perms::owner_write);
}

// Only where permissions hold: root may write any file and folder.
TEST_F(SettingsFileTest, FileOrFolderTheUserMayNotWriteIsKept) {
    if (geteuid() == 0) GTEST_SKIP() << "root may write anything";
    WriteFile("COM7\r\n");
    fs::permissions(kSettingsFileName, fs::perms::owner_read);
    EXPECT_EQ(WriteSettings(4), SettingsFileResult::NotOpened);
    EXPECT_EQ(ReadFile(), "COM7\r\n");

    fs::permissions(kSettingsFileName, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(directory, fs::perms::owner_read | fs::perms::owner_exec);
    EXPECT_EQ(WriteSettings(4), SettingsFileResult::NotOpened);
    fs::permissions(directory, fs::perms::owner_all);
    EXPECT_EQ(ReadFile(), "COM7\r\n");
    EXPECT_EQ(FolderEntries(), std::set<std::string>{kSettingsFileName});
}
#endif

}  // namespace
