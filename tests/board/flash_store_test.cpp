/*
 * Runs FlashStore against real files: a round trip, the choice of folder, loads of unusable files,
 * stores that meet an obstacle, and planted links. The fixture points XDG_DATA_HOME at a fresh
 * temporary folder, and FlashStore::FilePath() follows that variable, so it has to be set before a
 * path is asked for. The two parameterised suites work alike: a row puts something at the flash
 * file's path, Load or Store is called, and the problem text must be the path, a colon and the
 * row's reason. The environment and the user's rights belong to the whole process, so both are
 * changed only for a limited scope.
 */
#include "flash_store.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "file_access_as_nobody.h"
#include "hang_guard.h"
#include "refused_file_growth.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own data folder.
class FlashStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(base, nullptr);
        // Copied into a string at once, because getenv's pointer need not survive the setenv
        // below.
        restore = base;
        // A folder of its own that the user nobody may enter, wherever the build tree lies (a
        // clone into mktemp -d is closed to others): the cases that read or write as nobody
        // meet only the obstacle they make.
        std::string made = (fs::temp_directory_path() / "flash-store-XXXXXX").string();
        // mkdtemp writes the real name over the six X characters, so it needs the string's own
        // writable buffer, and made holds the finished path afterwards.
        ASSERT_NE(mkdtemp(made.data()), nullptr);
        folder = made;
        // mkdtemp opens the folder to its owner alone; these bits add reading and entering for
        // everyone else.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        // Comes after setenv, since DataFolder() is worked out from the variable.
        fs::create_directories(DataFolder());
    }
    void TearDown() override {
        // A row may have taken the write permission from the data folder, and without it
        // remove_all could not delete the file inside. This has to run while XDG_DATA_HOME still
        // names the test's folder.
        fs::permissions(DataFolder(), fs::perms::owner_all);
        setenv("XDG_DATA_HOME", restore.c_str(), 1);
        fs::remove_all(folder);
    }

    static fs::path DataFolder() { return FlashStore::FilePath().parent_path(); }

    static void WriteFile(const fs::path& path, const std::string& content) {
        std::ofstream file(path, std::ios::binary);
        file << content;
    }
    static std::string Content(const fs::path& path) {
        std::ifstream file(path, std::ios::binary);
        return {std::istreambuf_iterator<char>(file), {}};
    }
    // Gives bare names in whatever order the directory yields them, which is enough here because
    // the folder is expected to hold a single entry.
    static std::vector<fs::path> Entries() {
        std::vector<fs::path> entries;
        for (const auto& entry : fs::directory_iterator(DataFolder()))
            entries.push_back(entry.path().filename());
        return entries;
    }

    fs::path folder;
    // The value XDG_DATA_HOME had before SetUp, put back by TearDown.
    std::string restore;
};

// Fills byte i with i * step modulo 256: with step 7, byte 37 is 259 - 256 = 3. Flashes of
// different steps already differ at byte 1, so a test can tell which one lies in the file.
IspChip::Flash Numbered(std::uint8_t step) {
    IspChip::Flash flash{};
    for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * step);
    return flash;
}

// The size is passed along because the flash contains zero bytes, the first at index 0, where a
// plain C string would end.
std::string Bytes(const IspChip::Flash& flash) {
    return {reinterpret_cast<const char*>(flash.data()), flash.size()};
}

TEST_F(FlashStoreTest, AStoredFlashComesBackWholeAndNoNewFileIsLeft) {
    IspChip::Flash flash = Numbered(7);
    std::string problem;
    // Starts at the wrong answer, so the check below shows that Load set it.
    bool missing = true;
    ASSERT_TRUE(FlashStore::Store(flash, problem)) << problem;
    EXPECT_EQ(FlashStore::FilePath(), folder / "tworra-mellik" / "virtual-board-flash.bin");
    EXPECT_EQ(fs::file_size(FlashStore::FilePath()), flash.size());
    const std::optional<IspChip::Flash> loaded = FlashStore::Load(problem, missing);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, flash);
    EXPECT_FALSE(missing);
    // Byte 5 was 5 * 7 = 35, so the second store has a different content and the next load shows
    // that it replaced the first.
    flash[5] = 0;
    ASSERT_TRUE(FlashStore::Store(flash, problem)) << problem;
    EXPECT_EQ(FlashStore::Load(problem, missing), flash);
    EXPECT_EQ(Entries(), std::vector<fs::path>{"virtual-board-flash.bin"});
}

TEST_F(FlashStoreTest, WithoutXdgDataHomeTheFlashLivesUnderTheHomeFolder) {
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", folder.c_str(), 1);
    EXPECT_EQ(FlashStore::FilePath(),
              folder / ".local" / "share" / "tworra-mellik" / "virtual-board-flash.bin");
    // TearDown asks DataFolder() for the folder that SetUp made, so the variable has to be back by
    // then.
    setenv("XDG_DATA_HOME", folder.c_str(), 1);
}

struct BadFile {
    const char* name;
    std::function<void(const fs::path&)> make;  // what lies at the flash file's path
    bool asNobody;                              // read without the rights of the owner
    const char* problem;
    bool missing;
};

// GoogleTest finds this overload through the argument's type and shows the row's name in its
// messages instead of the struct's raw bytes.
void PrintTo(const BadFile& row, std::ostream* out) {
    *out << row.name;
}

class FlashStoreBadFile : public FlashStoreTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(FlashStoreBadFile, GivesNoFlashAndSaysWhy) {
    const fs::path path = FlashStore::FilePath();
    GetParam().make(path);
    std::string problem;
    // Begins as the opposite of the expected value, so a Load that leaves it alone fails the row.
    bool missing = !GetParam().missing;
    {
        // Opening a pipe for reading can wait forever for a writer; the guard covers that case of
        // the APipe row.
        const HangGuard guard("loading the stored flash", 5s);
        // The optional lets only some rows give up their rights, yet holds the change until the
        // closing brace, so the checks after it run as the usual user.
        std::optional<FileAccessAsNobody> nobody;
        if (GetParam().asNobody) {
            nobody.emplace();
            ASSERT_TRUE(nobody->PermissionBitsCount());
        }
        EXPECT_FALSE(FlashStore::Load(problem, missing));
    }
    EXPECT_EQ(problem, path.string() + ": " + GetParam().problem);
    EXPECT_EQ(missing, GetParam().missing);
}

// Short is one byte below the chip's 1024, the closest length that must still be refused. LinkLoop
// is a link to its own name, so following it reaches no file.
INSTANTIATE_TEST_SUITE_P(
    Files, FlashStoreBadFile,
    ::testing::Values(
        BadFile{"Missing", [](const fs::path&) {}, false, "kein gespeicherter Flash", true},
        BadFile{"Empty", [](const fs::path& path) { std::ofstream{path}; }, false,
                "ist kürzer als die 1024 Bytes des Chips", false},
        BadFile{"Short",
                [](const fs::path& path) { std::ofstream{path} << std::string(1023, 'x'); }, false,
                "ist kürzer als die 1024 Bytes des Chips", false},
        BadFile{"AFolder", [](const fs::path& path) { fs::create_directory(path); }, false,
                "ist ein Ordner", false},
        BadFile{"APipe", [](const fs::path& path) { mkfifo(path.c_str(), 0644); }, false,
                "ist keine Datei", false},
        BadFile{"LinkLoop", [](const fs::path& path) { fs::create_symlink(path.filename(), path); },
                false, "Verweisschleife", false},
        BadFile{"NoReadPermission",
                [](const fs::path& path) {
                    // The file has its full length, which leaves the permission as the only reason
                    // to refuse it. It is written before the read permission goes.
                    std::ofstream{path} << std::string(1024, 'x');
                    fs::permissions(path, fs::perms::owner_write);
                },
                true, "kein Zugriff", false}),
    [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

// What stands in the way of a store, made after a first flash was stored.
enum class During { Nothing, NoFileGrowth, AccessAsNobody };

struct Obstacle {
    const char* name;
    std::function<void(const fs::path& path)> make;
    During during;  // what holds while the store runs
    const char* problem;
    bool keepsTheOldFlash;  // false where the obstacle itself took the file's place
};

void PrintTo(const Obstacle& row, std::ostream* out) {
    *out << row.name;
}

class FlashStoreObstacle : public FlashStoreTest, public ::testing::WithParamInterface<Obstacle> {};

// Each guard lives in its case's own block, and the store runs in the return statement there, so
// the obstacle holds for the whole store and ends as the function returns. The expectations make
// sure the obstacle is really in force, as a store could otherwise succeed for want of one.
bool StoreDuring(During during, const IspChip::Flash& flash, std::string& problem) {
    switch (during) {
        case During::Nothing:
            break;
        case During::NoFileGrowth: {
            const RefusedFileGrowth noGrowth;
            EXPECT_TRUE(noGrowth.active());
            return FlashStore::Store(flash, problem);
        }
        case During::AccessAsNobody: {
            const FileAccessAsNobody nobody;
            EXPECT_TRUE(nobody.PermissionBitsCount());
            return FlashStore::Store(flash, problem);
        }
    }
    return FlashStore::Store(flash, problem);
}

// The old file stays as it was: a store that wrote into it in place, or emptied it first,
// would lose the stored program.
TEST_P(FlashStoreObstacle, FailsTheStoreNamesFileAndReasonAndKeepsTheOldFlash) {
    const fs::path path = FlashStore::FilePath();
    std::string problem;
    // Step 3 is the old flash and step 5 the new one, so the content at the end tells which of
    // them is in the file.
    ASSERT_TRUE(FlashStore::Store(Numbered(3), problem)) << problem;
    GetParam().make(path);
    // Taken after the obstacle is made, so that only what the failing store itself adds or removes
    // shows as a difference.
    const std::vector<fs::path> before = Entries();
    EXPECT_FALSE(StoreDuring(GetParam().during, Numbered(5), problem));
    EXPECT_EQ(problem, path.string() + ": " + GetParam().problem);
    EXPECT_EQ(Entries(), before) << "no new file left behind";
    // Where a folder or a pipe took the file's place there is no old content to compare, and
    // reading the pipe would wait for a writer.
    if (GetParam().keepsTheOldFlash) {
        EXPECT_EQ(Content(path), Bytes(Numbered(3)));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, FlashStoreObstacle,
    ::testing::Values(Obstacle{"FolderAtThePath",
                               [](const fs::path& path) {
                                   // The stored file has to go first, as neither create_directory
                                   // nor mkfifo replaces an existing file.
                                   fs::remove(path);
                                   fs::create_directory(path);
                               },
                               During::Nothing, "ist ein Ordner", false},
                      Obstacle{"PipeAtThePath",
                               [](const fs::path& path) {
                                   fs::remove(path);
                                   mkfifo(path.c_str(), 0644);
                               },
                               During::Nothing,
                               "ist keine gewöhnliche Datei und wird nicht ersetzt", false},
                      Obstacle{"FullDisk", [](const fs::path&) {}, During::NoFileGrowth,
                               "Datenträger voll", true},
                      // Root is kept out by acting as nobody, anyone else by the folder's bits.
                      Obstacle{"ReadOnlyDataFolder",
                               [](const fs::path& path) {
                                   // Without write permission on the folder no entry can be added
                                   // or renamed in it, while the stored file stays readable for
                                   // the comparison. TearDown gives the permission back.
                                   fs::permissions(
                                       path.parent_path(),
                                       fs::perms::owner_read | fs::perms::owner_exec |
                                           fs::perms::group_read | fs::perms::group_exec |
                                           fs::perms::others_read | fs::perms::others_exec);
                               },
                               During::AccessAsNobody, "kein Zugriff", true}),
    [](const ::testing::TestParamInfo<Obstacle>& param) { return std::string(param.param.name); });

// Links planted beside the flash file, where a new file of a known name would be made: each
// target keeps its content, and the flash file itself replaces a link at its name.
TEST_F(FlashStoreTest, LinksPlantedInTheDataFolderAreNeverWrittenThrough) {
    const fs::path path = FlashStore::FilePath();
    const fs::path victim = folder / "victim";
    WriteFile(victim, "keep me\n");
    for (const char* suffix : {".new", ".tmp", "~"}) {
        fs::path planted = path;
        // += appends to the file name itself, giving virtual-board-flash.bin.new, where /= would
        // have named an entry below it.
        planted += suffix;
        fs::create_symlink(victim, planted);
    }
    fs::create_symlink(victim, path);
    std::string problem;
    ASSERT_TRUE(FlashStore::Store(Numbered(9), problem)) << problem;
    EXPECT_EQ(Content(victim), "keep me\n");
    // is_symlink looks at the entry without following it, so this shows that the link gave way to
    // a file of its own.
    EXPECT_FALSE(fs::is_symlink(path));
    EXPECT_EQ(Content(path), Bytes(Numbered(9)));
}

}  // namespace
