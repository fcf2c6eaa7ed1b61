// New files in a folder of the test's own: what a store may replace, what it writes into,
// the names of its drafts, and the drafts that a killed store left.

#include "new_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "hang_guard.h"
#include "new_file_test_hooks.h"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string Content(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::set<std::string> Entries(const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.insert(entry.path().filename().string());
    return names;
}

class NewFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "new-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
    }
    void TearDown() override {
        NewFile::TestHooks::SetDraftNumbers({});
        fs::remove_all(folder_);
    }
    fs::path folder_;
};

// What stands at the name before a store, made in the test's folder.
struct Obstacle {
    const char* name;
    std::function<void(const fs::path& folder, const fs::path& at)> make;
    bool needsRoot;
};

// A store of the program's own files replaces a regular file, a link (never written
// through) or nothing; what is a folder, a device or a pipe stays as it is.
TEST_F(NewFileTest, ReplaceTakesThePlaceOnlyOfAFileALinkOrNothing) {
    struct Case {
        Obstacle obstacle;
        int error;  // 0: replaced
    };
    const std::vector<Case> cases{
        {{"Nothing", [](const fs::path&, const fs::path&) {}, false}, 0},
        {{"File", [](const fs::path&, const fs::path& at) { std::ofstream(at) << "old"; }, false},
         0},
        {{"LinkToAFile",
          [](const fs::path& folder, const fs::path& at) {
              std::ofstream(folder / "victim") << "keep";
              fs::create_symlink(folder / "victim", at);
          },
          false},
         0},
        {{"Folder", [](const fs::path&, const fs::path& at) { fs::create_directory(at); }, false},
         EISDIR},
        {{"Pipe", [](const fs::path&, const fs::path& at) { mkfifo(at.c_str(), 0644); }, false},
         NewFile::kNotAFile},
        {{"Device",
          [](const fs::path&, const fs::path& at) {
              mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3));
          },
          true},
         NewFile::kNotAFile},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.obstacle.name);
        if (tested.obstacle.needsRoot && geteuid() != 0) continue;
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        const fs::path at = folder_ / "store.bin";
        tested.obstacle.make(folder_, at);
        const fs::file_type before = fs::symlink_status(at).type();
        EXPECT_EQ(NewFile::Replace(at, "new", 0644), tested.error);
        if (tested.error == 0) {
            EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::regular);
            EXPECT_EQ(Content(at), "new");
        } else {
            EXPECT_EQ(fs::symlink_status(at).type(), before) << "left as it was";
        }
        if (fs::exists(folder_ / "victim")) {
            EXPECT_EQ(Content(folder_ / "victim"), "keep");
        }
        for (const std::string& name : Entries(folder_))
            EXPECT_FALSE(name.ends_with(".new")) << "draft left: " << name;
    }
}

// A pipe (or a device) put at the name after the store looked at it is not replaced either:
// the check is the rename itself.
TEST_F(NewFileTest, PipePutAtTheNameWhileTheDraftIsWrittenStays) {
    const fs::path at = folder_ / "Kobrel.ini";
    std::ofstream(at) << "COM1\r\n";
    int error = 0;
    const std::optional<NewFile::Created> draft = NewFile::CreateBeside(at, 0644, error);
    ASSERT_TRUE(draft) << error;
    ASSERT_EQ(NewFile::Write(draft->descriptor, "COM2\r\n"), 0);
    fs::remove(at);
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    EXPECT_EQ(NewFile::PutInPlace(*draft, at), NewFile::kNotAFile);
    EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::fifo);
    EXPECT_EQ(Entries(folder_), std::set<std::string>{"Kobrel.ini"});
}

// A name the user gives: a device or a pipe is written into as it stands, also through a
// link; a link that leads elsewhere is neither replaced nor followed.
TEST_F(NewFileTest, SaveWritesIntoADeviceOrAPipeAndReplacesOnlyAFileOrNothing) {
    struct Case {
        Obstacle obstacle;
        int error;
        fs::file_type after;  // of the name itself, links not followed
    };
    const auto linkTo = [](fs::path target) {
        return [target](const fs::path&, const fs::path& at) { fs::create_symlink(target, at); };
    };
    const std::vector<Case> cases{
        {{"Nothing", [](const fs::path&, const fs::path&) {}, false}, 0, fs::file_type::regular},
        {{"File", [](const fs::path&, const fs::path& at) { std::ofstream(at) << "old"; }, false},
         0,
         fs::file_type::regular},
        {{"LinkToTheNullDevice", linkTo("/dev/null"), false}, 0, fs::file_type::symlink},
        {{"NullDevice",
          [](const fs::path&, const fs::path& at) {
              mknod(at.c_str(), S_IFCHR | 0666, makedev(1, 3));
          },
          true},
         0,
         fs::file_type::character},
        {{"LinkToTheFullDevice", linkTo("/dev/full"), false}, ENOSPC, fs::file_type::symlink},
        {{"PipeWithoutReader",
          [](const fs::path&, const fs::path& at) { mkfifo(at.c_str(), 0644); }, false},
         NewFile::kPipeWithoutReader,
         fs::file_type::fifo},
        {{"LinkToAFile",
          [](const fs::path& folder, const fs::path& at) {
              std::ofstream(folder / "victim") << "keep";
              fs::create_symlink(folder / "victim", at);
          },
          false},
         NewFile::kLinkNotFollowed,
         fs::file_type::symlink},
        {{"LinkToNothing", linkTo("no-such-file"), false},
         NewFile::kLinkNotFollowed,
         fs::file_type::symlink},
        {{"Folder", [](const fs::path&, const fs::path& at) { fs::create_directory(at); }, false},
         EISDIR,
         fs::file_type::directory},
        {{"LinkToAFolder", linkTo("/tmp"), false}, EISDIR, fs::file_type::symlink},
    };
    for (const Case& tested : cases) {
        SCOPED_TRACE(tested.obstacle.name);
        if (tested.obstacle.needsRoot && geteuid() != 0) continue;
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        const fs::path at = folder_ / "trace.vcd";
        tested.obstacle.make(folder_, at);
        const HangGuard guard("a save into a pipe without a reader", 5s);
        EXPECT_EQ(NewFile::Save(at, "#0\n", 0644), tested.error);
        EXPECT_EQ(fs::symlink_status(at).type(), tested.after);
        if (tested.after == fs::file_type::regular) {
            EXPECT_EQ(Content(at), "#0\n");
        }
        if (fs::exists(folder_ / "victim")) {
            EXPECT_EQ(Content(folder_ / "victim"), "keep");
        }
        for (const std::string& name : Entries(folder_))
            EXPECT_FALSE(name.ends_with(".new")) << "draft left: " << name;
    }
}

TEST_F(NewFileTest, SaveIntoAPipeReachesItsReader) {
    const fs::path at = folder_ / "trace.vcd";
    ASSERT_EQ(mkfifo(at.c_str(), 0644), 0);
    const int reader = open(at.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string text(100'000, 'x');  // more than the pipe holds: the save waits for room
    std::string received;
    std::thread reading([&] {
        char buffer[4096];
        while (received.size() < text.size()) {
            const ssize_t got = read(reader, buffer, sizeof buffer);
            if (got > 0) received.append(buffer, static_cast<std::size_t>(got));
            if (got < 0) std::this_thread::sleep_for(1ms);
            if (got == 0 && received.size() > 0) break;
        }
    });
    EXPECT_EQ(NewFile::Save(at, text, 0644), 0);
    reading.join();
    close(reader);
    EXPECT_EQ(received, text);
    EXPECT_EQ(fs::symlink_status(at).type(), fs::file_type::fifo);
}

// The draft's name does not grow with the final name: a name of the longest length a
// folder allows still takes a draft beside it.
TEST_F(NewFileTest, NamesUpToTheLongestAFolderAllowsAreStored) {
    for (const std::size_t length : {std::size_t{200}, std::size_t{234}, std::size_t{255}}) {
        SCOPED_TRACE(length);
        const fs::path at = folder_ / (std::string(length - 4, 'a') + ".vcd");
        EXPECT_EQ(NewFile::Save(at, "#0\n", 0644), 0);
        EXPECT_EQ(Content(at), "#0\n");
        fs::remove(at);
    }
    EXPECT_EQ(NewFile::ErrorText(ENAMETOOLONG), "Name zu lang");
}

// Two drafts of one process in one folder at once, as a lock taken while a store is under
// way: a name made of the process number alone would give both the same.
TEST_F(NewFileTest, DraftsAtOnceGetNamesOfTheirOwn) {
    const fs::path at = folder_ / "flash.bin";
    std::vector<NewFile::Created> drafts;
    std::set<std::string> names;
    for (int draft = 0; draft < 4; ++draft) {
        int error = 0;
        const std::optional<NewFile::Created> created = NewFile::CreateBeside(at, 0644, error);
        ASSERT_TRUE(created) << "draft " << draft << ": " << NewFile::ErrorText(error);
        drafts.push_back(*created);
        names.insert(created->path.filename().string());
    }
    EXPECT_EQ(names.size(), drafts.size());
    for (const NewFile::Created& draft : drafts) NewFile::Discard(draft);
    EXPECT_TRUE(Entries(folder_).empty());
}

// Someone who foresees the draft's name and puts a hard link to their victim there: the
// draft is never opened through it, and the store takes the next name.
TEST_F(NewFileTest, AnythingAtTheDraftsNameIsNeverOpened) {
    const fs::path victim = folder_ / "victim";
    std::ofstream(victim) << "keep";
    std::uint64_t number = 0x1234;
    NewFile::TestHooks::SetDraftNumbers([&number] { return number++; });
    char planted[96];
    std::snprintf(planted, sizeof planted, ".tworra-mellik.%d.%016llx.new", getpid(), 0x1234ULL);
    ASSERT_EQ(link(victim.c_str(), (folder_ / planted).c_str()), 0);
    EXPECT_EQ(NewFile::Replace(folder_ / "settings", "new", 0644), 0);
    EXPECT_EQ(Content(victim), "keep");
    EXPECT_EQ(Content(folder_ / "settings"), "new");
}

// What a handler of a stop signal calls, so that a store it ends leaves no draft.
TEST_F(NewFileTest, DraftsOpenNowAreRemovedAtOnceOnRequest) {
    int error = 0;
    const std::optional<NewFile::Created> draft =
        NewFile::CreateBeside(folder_ / "trace.vcd", 0644, error);
    ASSERT_TRUE(draft);
    NewFile::RemoveDraftsNow();
    EXPECT_TRUE(Entries(folder_).empty());
    NewFile::Discard(*draft);
}

// A store killed while it wrote its draft leaves it; the next store into that folder removes
// it, and only drafts of writers that are gone: a live writer's draft and other files stay.
TEST_F(NewFileTest, DraftOfAKilledStoreIsRemovedByTheNextStore) {
    int ready[2];
    ASSERT_EQ(pipe(ready), 0);
    const pid_t killed = fork();
    ASSERT_GE(killed, 0);
    if (killed == 0) {
        int error = 0;
        const std::optional<NewFile::Created> draft =
            NewFile::CreateBeside(folder_ / "flash.bin", 0644, error);
        const char done = draft ? 'y' : 'n';
        if (write(ready[1], &done, 1) != 1) _exit(1);
        pause();
        _exit(0);
    }
    close(ready[1]);
    char done = 0;
    ASSERT_EQ(read(ready[0], &done, 1), 1);
    ASSERT_EQ(done, 'y');
    close(ready[0]);
    kill(killed, SIGKILL);
    waitpid(killed, nullptr, 0);
    ASSERT_EQ(Entries(folder_).size(), 1u) << "the killed store's draft";

    char live[96];
    std::snprintf(live, sizeof live, ".tworra-mellik.%d.%016llx.new", getppid(), 0ULL);
    const std::set<std::string> kept{live, "other.new", ".tworra-mellik.x.new", "flash.bin"};
    for (const std::string& name : kept) {
        if (name != "flash.bin") std::ofstream(folder_ / name) << "keep";
    }
    EXPECT_EQ(NewFile::Replace(folder_ / "flash.bin", "flash", 0644), 0);
    EXPECT_EQ(Entries(folder_), kept);
}

}  // namespace
