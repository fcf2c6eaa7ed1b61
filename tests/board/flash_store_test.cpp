#include "flash_store.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

// Each test gets its own data folder under the one CMake gives the test.
class FlashStoreTest : public ::testing::Test {
  protected:
    void SetUp() override {
        const char* base = std::getenv("XDG_DATA_HOME");
        ASSERT_NE(base, nullptr);
        folder = std::filesystem::path(base) /
                 ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::filesystem::remove_all(folder);
        setenv("XDG_DATA_HOME", folder.c_str(), 1);
        restore = base;
    }
    void TearDown() override { setenv("XDG_DATA_HOME", restore.c_str(), 1); }

    void WriteFile(std::size_t size) {
        std::filesystem::create_directories(FlashStore::FilePath().parent_path());
        std::ofstream file(FlashStore::FilePath(), std::ios::binary);
        file << std::string(size, 'x');
    }

    std::filesystem::path folder;
    std::string restore;
};

TEST_F(FlashStoreTest, AStoredFlashComesBackWholeAndNoNewFileIsLeft) {
    IspChip::Flash flash{};
    for (std::size_t i = 0; i < flash.size(); ++i) flash[i] = static_cast<std::uint8_t>(i * 7);
    std::string problem;
    ASSERT_TRUE(FlashStore::Store(flash, problem)) << problem;
    EXPECT_EQ(FlashStore::FilePath(), folder / "tworra-mellik" / "virtual-board-flash.bin");
    EXPECT_EQ(std::filesystem::file_size(FlashStore::FilePath()), flash.size());
    const std::optional<IspChip::Flash> loaded = FlashStore::Load(problem);
    ASSERT_TRUE(loaded);
    EXPECT_EQ(*loaded, flash);
    flash[5] = 0;
    ASSERT_TRUE(FlashStore::Store(flash, problem)) << problem;
    EXPECT_EQ(FlashStore::Load(problem), flash);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry :
         std::filesystem::directory_iterator(FlashStore::FilePath().parent_path()))
        ++files;
    EXPECT_EQ(files, 1u);
}

TEST_F(FlashStoreTest, WithoutXdgDataHomeTheFlashLivesUnderTheHomeFolder) {
    unsetenv("XDG_DATA_HOME");
    setenv("HOME", folder.c_str(), 1);
    EXPECT_EQ(FlashStore::FilePath(),
              folder / ".local" / "share" / "tworra-mellik" / "virtual-board-flash.bin");
}

struct BadFile {
    const char* name;
    long size;  // -1: no file
    const char* problem;
};

class FlashStoreBadFile : public FlashStoreTest, public ::testing::WithParamInterface<BadFile> {};

TEST_P(FlashStoreBadFile, GivesNoFlashAndSaysWhy) {
    if (GetParam().size >= 0) WriteFile(static_cast<std::size_t>(GetParam().size));
    if (GetParam().size == -2) std::filesystem::create_directories(FlashStore::FilePath());
    std::string problem;
    EXPECT_FALSE(FlashStore::Load(problem));
    EXPECT_NE(problem.find(GetParam().problem), std::string::npos) << problem;
}

INSTANTIATE_TEST_SUITE_P(
    Files, FlashStoreBadFile,
    ::testing::Values(BadFile{"Missing", -1, "no stored flash"}, BadFile{"Empty", 0, "shorter"},
                      BadFile{"Short", 1023, "shorter"}, BadFile{"AFolder", -2, "unreadable"}),
    [](const ::testing::TestParamInfo<BadFile>& param) { return std::string(param.param.name); });

TEST_F(FlashStoreTest, AFolderInTheWayFailsTheStoreWithItsReason) {
    std::filesystem::create_directories(FlashStore::FilePath());
    std::string problem;
    EXPECT_FALSE(FlashStore::Store(IspChip::Flash{}, problem));
    EXPECT_NE(problem.find("cannot"), std::string::npos) << problem;
}

}  // namespace
