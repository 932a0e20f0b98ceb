/*
 * Runs the wipe on real files in a temporary folder and looks at what is left. Each test lays out
 * files with put, hands over a list of paths with their wiped flags, and checks both the result
 * and the disk.
 */
#include "common/data_wipe.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace fs = std::filesystem;

namespace {

class DataWipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The test's name keeps the folders of different tests apart. The seed can repeat from run to
    // run, so SetUp also clears what an interrupted run left behind.
    root_ =
        fs::temp_directory_path() / ("vesko-wipe-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                     "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    data_ = root_ / "data";
    temp_ = root_ / "tmp";
  }
  void TearDown() override { fs::remove_all(root_); }

  void put(const fs::path& p, const std::string& bytes) {
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary) << bytes;
  }
  static std::string read(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

  fs::path root_, data_, temp_;
};

// The wipe removes exactly the paths marked wiped, folders with all they hold, and keeps
// the others untouched; it names no file of its own.
TEST_F(DataWipeTest, RemovesTheWipedPathsAndKeepsTheOthers) {
  put(data_ / "settings.json", "{}");
  put(data_ / "values" / "src1" / "items.json", "x");
  put(data_ / "values.version", "1");
  put(root_ / "cache" / "staging" / "backend.zip", "zip");
  put(temp_ / "work" / "keep.png", "png");
  // Entries without a flag are to be removed, those with false stay. "never-written" does not
  // exist, and a missing path must not count as a failure.
  const vesko::WrittenPaths paths = {
      {data_ / "settings.json", false}, {data_ / "values"},      {data_ / "values.version"},
      {root_ / "cache" / "staging"},    {temp_ / "work", false}, {data_ / "never-written"},
  };
  ASSERT_TRUE(vesko::wipe_written_paths(paths).has_value());
  EXPECT_EQ(read(data_ / "settings.json"), "{}");
  EXPECT_EQ(read(temp_ / "work" / "keep.png"), "png");
  for (const auto& p : paths)
    if (p.wiped) {
      EXPECT_FALSE(fs::exists(p.path)) << p.path;
    }
  EXPECT_TRUE(fs::is_directory(root_ / "cache")) << "only the staging folder goes, not the cache folder";
  // A second wipe finds nothing to remove and succeeds.
  ASSERT_TRUE(vesko::wipe_written_paths(paths).has_value());
}

TEST_F(DataWipeTest, AnEmptyOrRelativePathIsRefusedAndTheRestStillGoes) {
  put(data_ / "values" / "a.json", "x");
  for (const fs::path& bad : {fs::path(), fs::path("values")}) {
    // The bad path comes first, so the wipe has to carry on past it to reach the values folder,
    // and still report the error at the end.
    auto r = vesko::wipe_written_paths({{bad}, {data_ / "values"}});
    ASSERT_FALSE(r.has_value()) << bad;
    EXPECT_EQ(r.error(), "no application data folder");
    EXPECT_FALSE(fs::exists(data_ / "values"));
  }
}

}  // namespace
