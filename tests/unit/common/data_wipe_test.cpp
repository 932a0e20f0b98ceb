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

TEST_F(DataWipeTest, RemovesDownloadsAndCachesKeepsTheUsersOwnFiles) {
  const std::map<std::string, std::string> kept = {
      {"settings.json", "{\"overlayTheme\":\"rose\"}"},
      {"protection.key", std::string("\x01\x02\x00\xff", 4)},
      {"app.log", "line one\nline two\n"},
      {"trade-history.db", std::string("SQLite format 3\0rows", 20)},
  };
  for (const auto& [name, bytes] : kept) put(data_ / name, bytes);
  for (const char* p :
       {"native-backend/ZavazEdizez", "native-backend.version", "models/a/b.onnx", "models.version",
        "assets/items/cow.png", "assets/badges/mega.png", "values/src1/items.json", "manifest-cache/index.json",
        "manifest-cache/src1.history.db", "shared-history.db", "shared-history.db.downloaded"}) {
    put(data_ / p, "x");
  }
  put(temp_ / "vesko-asset-sync" / "backend.zip", "zip");
  put(temp_ / "vesko-updater" / "VESKO-3.8.0-setup.exe.part", "exe");
  put(temp_ / "pettora-overlay" / "debug_captures" / "keep.png", "png");

  ASSERT_TRUE(vesko::wipe_data_folder(data_, temp_).has_value());

  std::map<std::string, std::string> left;
  for (const auto& e : fs::recursive_directory_iterator(data_)) {
    if (e.is_regular_file()) left[fs::relative(e.path(), data_).string()] = read(e.path());
  }
  EXPECT_EQ(left, kept);
  EXPECT_FALSE(fs::exists(temp_ / "vesko-asset-sync"));
  EXPECT_FALSE(fs::exists(temp_ / "vesko-updater"));
  EXPECT_TRUE(fs::exists(temp_ / "pettora-overlay" / "debug_captures" / "keep.png"));

  // A second wipe of an already clean folder succeeds and changes nothing.
  ASSERT_TRUE(vesko::wipe_data_folder(data_, temp_).has_value());
  EXPECT_EQ(read(data_ / "settings.json"), kept.at("settings.json"));
}

TEST_F(DataWipeTest, NoDataFolderIsAnError) {
  auto r = vesko::wipe_data_folder({}, temp_);
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error(), "no application data folder");
}

}  // namespace
