// Lock files in a folder of the test's own: how a found lock is read, and how a stale one is
// taken over when many takers race for it.

#include "lock_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "lock_fixtures.h"

namespace {

namespace fs = std::filesystem;

std::string Binary(int pid) {
    const auto value = static_cast<std::int32_t>(pid);
    std::string content(sizeof value, '\0');
    std::memcpy(content.data(), &value, sizeof value);
    return content;
}

// A child that has ended and is not collected yet; collected when this goes.
class Zombie {
  public:
    Zombie() : pid_(fork()) {
        if (pid_ == 0) _exit(0);
        siginfo_t info{};
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT);
    }
    ~Zombie() { waitpid(pid_, nullptr, 0); }
    Zombie(const Zombie&) = delete;
    Zombie& operator=(const Zombie&) = delete;
    int Pid() const { return pid_; }

  private:
    pid_t pid_;
};

class LockFileTest : public testing::Test {
  protected:
    void SetUp() override {
        std::string pattern = (fs::temp_directory_path() / "lock-file-XXXXXX").string();
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder_ = pattern;
        lock_ = (folder_ / "LCK..pts_7").string();
    }
    void TearDown() override {
        LockFile::Release(lock_);
        fs::remove_all(folder_);
    }
    void Plant(const std::string& content) const {
        std::ofstream(lock_, std::ios::binary) << content;
    }

    fs::path folder_;
    std::string lock_;
};

struct FoundLock {
    const char* name;
    std::function<std::string()> content;
    int holder;              // the live holder reported; 0: taken over, or unreadable
    const char* unreadable;  // the content shown for a lock that names no process
};

// Every form the lock conventions allow, of a live process (the test's parent), is held;
// a lock that names no process that can be read is held too, with what it holds; a lock of
// a process that is gone, a zombie, or this process's own number is stale.
TEST_F(LockFileTest, FoundLockIsReadAsTheConventionsWriteIt) {
    const int live = getppid();
    // A zombie whose number's four bytes do not also read as an ASCII number (a low byte that
    // is a digit or a blank would), so that its binary lock names it alone.
    std::vector<std::unique_ptr<Zombie>> zombies;
    do {
        zombies.push_back(std::make_unique<Zombie>());
    } while (std::isdigit(zombies.back()->Pid() & 0xFF) || (zombies.back()->Pid() & 0xFF) == ' ');
    const Zombie& zombie = *zombies.back();
    const std::vector<FoundLock> cases{
        {"AsciiAsUsual", [&] { return AsciiLock(live); }, live, nullptr},
        {"NumberThenProgramAndUser",
         [&] {
             char content[64];
             std::snprintf(content, sizeof content, "%10d someprog root\n", live);
             return std::string(content);
         },
         live, nullptr},
        {"NumberFollowedByNuls", [&] { return std::to_string(live) + std::string(6, '\0'); }, live,
         nullptr},
        {"BinaryInt", [&] { return Binary(live); }, live, nullptr},
        {"Garbage", [] { return std::string("garbage\n"); }, 0, "garbage"},
        {"Binary garbage", [] { return std::string("\x01\x80zz\n", 5); }, 0, "\\x01\\x80zz"},
        {"Empty", [] { return std::string(); }, 0, ""},
        {"EndedProcess", [] { return AsciiLock(EndedProcess()); }, 0, nullptr},
        {"Zombie", [&] { return AsciiLock(zombie.Pid()); }, 0, nullptr},
        {"ZombieBinary", [&] { return Binary(zombie.Pid()); }, 0, nullptr},
        {"OwnNumberLeftByAnEarlierProcess", [] { return AsciiLock(getpid()); }, 0, nullptr},
    };
    for (const FoundLock& tested : cases) {
        SCOPED_TRACE(tested.name);
        const std::string found = tested.content();
        Plant(found);
        const LockFile::Claim claim = LockFile::Take(lock_);
        const bool stale = tested.holder == 0 && tested.unreadable == nullptr;
        EXPECT_EQ(claim.taken, stale);
        EXPECT_EQ(claim.holder, tested.holder);
        if (tested.unreadable != nullptr) {
            ASSERT_TRUE(claim.unreadable.has_value());
            EXPECT_EQ(*claim.unreadable, tested.unreadable);
        } else {
            EXPECT_FALSE(claim.unreadable.has_value());
        }
        if (stale) {
            EXPECT_EQ(FileBytes(lock_), AsciiLock(getpid()));
            LockFile::Release(lock_);
            EXPECT_FALSE(fs::exists(lock_));
        } else {
            EXPECT_EQ(claim.error, EEXIST);
            EXPECT_EQ(FileBytes(lock_), found) << "another's lock stays as it is";
        }
        fs::remove(lock_);
    }
}

TEST_F(LockFileTest, LockThisProcessHoldsRefusesItsSecondTake) {
    ASSERT_TRUE(LockFile::Take(lock_).taken);
    const LockFile::Claim again = LockFile::Take(lock_);
    EXPECT_FALSE(again.taken);
    EXPECT_EQ(again.holder, getpid());
    EXPECT_EQ(FileBytes(lock_), AsciiLock(getpid()));
}

// What a handler of a stop signal calls; a lock released afterwards is no one's to remove.
TEST_F(LockFileTest, LocksHeldNowAreRemovedAtOnceOnRequest) {
    ASSERT_TRUE(LockFile::Take(lock_).taken);
    LockFile::RemoveTakenNow();
    EXPECT_FALSE(fs::exists(lock_));
    Plant(AsciiLock(getppid()));
    LockFile::Release(lock_);
    EXPECT_EQ(FileBytes(lock_), AsciiLock(getppid())) << "another's lock stays";
}

// A link at the lock's name to a file that names a live process is no lock: it is never
// read through, and goes.
TEST_F(LockFileTest, LinkAtTheLocksNameIsNeverReadThrough) {
    const fs::path elsewhere = folder_ / "elsewhere";
    std::ofstream(elsewhere) << AsciiLock(getppid());
    fs::create_symlink(elsewhere, lock_);
    const LockFile::Claim claim = LockFile::Take(lock_);
    EXPECT_TRUE(claim.taken);
    EXPECT_FALSE(fs::is_symlink(lock_));
    EXPECT_EQ(FileBytes(lock_), AsciiLock(getpid()));
    EXPECT_EQ(FileBytes(elsewhere), AsciiLock(getppid()));
}

// Other users read the holder's number, whatever umask the taker runs under.
TEST_F(LockFileTest, LockIsReadableByAllWhateverTheUmask) {
    const mode_t before = umask(077);
    const LockFile::Claim claim = LockFile::Take(lock_);
    umask(before);
    ASSERT_TRUE(claim.taken);
    EXPECT_EQ(fs::status(lock_).permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                   fs::perms::group_read | fs::perms::others_read);
}

// Many processes find the same stale lock at once; each that takes it says so and keeps it
// until all have tried. Exactly one may win every round.
TEST_F(LockFileTest, OfManyTakersOfAStaleLockExactlyOneWins) {
    constexpr int kTakers = 24;
    constexpr int kRounds = 40;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        Plant(AsciiLock(EndedProcess()));
        int start[2];
        int results[2];
        int finish[2];
        ASSERT_EQ(pipe(start), 0);
        ASSERT_EQ(pipe(results), 0);
        ASSERT_EQ(pipe(finish), 0);
        std::vector<pid_t> takers;
        for (int taker = 0; taker < kTakers; ++taker) {
            const pid_t child = fork();
            ASSERT_GE(child, 0);
            if (child == 0) {
                close(start[1]);
                close(results[0]);
                close(finish[1]);
                char go = 0;
                if (read(start[0], &go, 1) != 0) _exit(2);  // all start when the pipe closes
                const int result = LockFile::Take(lock_).taken ? getpid() : 0;
                if (write(results[1], &result, sizeof result) != sizeof result) _exit(3);
                read(finish[0], &go, 1);  // holds what it took until the round ends
                _exit(0);
            }
            takers.push_back(child);
        }
        close(start[0]);
        close(results[1]);
        close(finish[0]);
        close(start[1]);
        std::vector<int> winners;
        int answers = 0;
        int result = 0;
        while (answers < kTakers && read(results[0], &result, sizeof result) == sizeof result) {
            ++answers;
            if (result != 0) winners.push_back(result);
        }
        close(results[0]);
        close(finish[1]);
        for (const pid_t taker : takers) waitpid(taker, nullptr, 0);
        EXPECT_EQ(answers, kTakers);
        ASSERT_EQ(winners.size(), 1u);
        EXPECT_EQ(FileBytes(lock_), AsciiLock(winners[0])) << "the lock names its winner";
        fs::remove(lock_);
    }
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder_)) ++left;
    EXPECT_EQ(left, 0u) << "no draft of any taker stays";
}

}  // namespace
