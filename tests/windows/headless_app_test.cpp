// The Windows executable without windows (VESKO_HEADLESS=1) against the fake vendor on
// 127.0.0.1: it runs its set-up, syncs the engine and models bundles and the item and badge
// images into the data folder, hands a later launch's arguments over, and a later launch
// with "--quit" ends it with code 0.
#include <windows.h>

#include <knownfolders.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <mutex>
#include <thread>

#include "common/crypto.h"
#include "common/json.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "fake_vendor/image_fixtures.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

namespace fs = std::filesystem;

fs::path app_exe() { return test::helper_path().parent_path() / VESKO_APP_EXE; }

// The application's executable, its standard error read on as it comes.
struct RunningApp : test::RunningProgram {
  RunningApp(std::vector<std::string> args, std::vector<std::pair<std::string, std::string>> env)
      : RunningProgram(app_exe(), std::move(args), std::move(env)) {}
};

fs::path roaming_folder() {
  PWSTR folder = nullptr;
  if (::SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_CREATE, nullptr, &folder) != S_OK) return {};
  fs::path p(folder);
  ::CoTaskMemFree(folder);
  return p;
}

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void spit(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Publishes a bundle archive as the newest version, with its digest.
void publish(const fs::path& vendor_root, const std::string& bundle, const std::string& version,
             const std::string& zip) {
  const fs::path dir = vendor_root / "bundles" / bundle;
  spit(dir / "latest.json",
       to_json(Json{{"sha256", sha256_hex(zip)}, {"signature", "c2ln"}, {"size", zip.size()}, {"version", version}}));
  spit(dir / "bundle.zip", zip);
}

bool wait_for_files(const std::vector<fs::path>& files, std::chrono::seconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    bool all = true;
    for (const auto& f : files) all = all && fs::exists(f);
    if (all) return true;
    ::Sleep(50);
  }
  return false;
}

class HeadlessApp : public ::testing::Test {
 protected:
  void SetUp() override {
    const fs::path roaming = roaming_folder();
    ASSERT_FALSE(roaming.empty());
    app_data_ = roaming / "com.vesko.overlay";
    // The run writes into this user's real data folder: only a throw-away one is used.
    if (fs::exists(app_data_ / "settings.json") || fs::exists(app_data_ / "trade-history.db"))
      GTEST_SKIP() << app_data_.string() << " holds a user's data";
    std::error_code ec;
    fs::remove_all(app_data_, ec);
    ASSERT_FALSE(ec) << ec.message();

    const fs::path root = tmp_.path() / "vendor";
    fake::generate_vendor_root(root, 1, 4);
    fake::write_image_fixtures(root, fake::default_image_fixture());
    publish(root, "backend", "1.4.0",
            fake::stored_zip({{"ZavazEdizez.exe", "MZ engine"}, {"data/engine.txt", "engine data"}}));
    publish(root, "models", "2.0.1", fake::stored_zip({{"detector.onnx", "model bytes"}}));
    vendor_ = std::make_unique<fake::FakeVendor>(root);
    ASSERT_GT(vendor_->start(), 0);
    env_ = {{"VESKO_HEADLESS", "1"},
            {"PETTORA_API_BASE", vendor_->base_url() + "/"},
            {"TMP", (tmp_.path() / "temp").string()},
            {"TEMP", (tmp_.path() / "temp").string()}};
    fs::create_directories(tmp_.path() / "temp");
  }
  void TearDown() override {
    std::error_code ec;
    if (!app_data_.empty() && !IsSkipped()) fs::remove_all(app_data_, ec);
  }

  test::TempDir tmp_;
  fs::path app_data_;
  std::unique_ptr<fake::FakeVendor> vendor_;
  std::vector<std::pair<std::string, std::string>> env_;
};

// One case: every run shares the user's data folder and the one-instance lock.
TEST_F(HeadlessApp, RunsWithTheSwitchSyncsBothBundlesAndTheImagesAndEndsOnAQuitLaunch) {
  // Without VESKO_HEADLESS=1 it runs the window shell, which this session (no display)
  // cannot give a window: it says so, ends with 1 and leaves no data folder behind.
  {
    auto env = env_;
    env.front().second = "0";
    RunningApp windowed({}, env);
    EXPECT_EQ(test::wait_exit(windowed.child(), 60000), 1);
    EXPECT_NE(windowed.all_errors().find("failed to set up the application: cannot create the window splash"),
              std::string::npos)
        << windowed.errors();
    EXPECT_FALSE(fs::exists(app_data_ / "models"));
  }

  RunningApp app({}, env_);
  const fs::path backend = app_data_ / "native-backend";
  const fs::path models = app_data_ / "models";
  const bool synced =
      wait_for_files({app_data_ / "native-backend.version", app_data_ / "models.version",
                      app_data_ / "assets" / "items" / "manifest.json", app_data_ / "assets" / "badges" / "fly.png"},
                     std::chrono::seconds(90));
  ASSERT_TRUE(synced) << app.errors();
  EXPECT_EQ(slurp(backend / "ZavazEdizez.exe"), "MZ engine");
  EXPECT_EQ(slurp(backend / "data" / "engine.txt"), "engine data");
  EXPECT_EQ(slurp(app_data_ / "native-backend.version"), "1.4.0");
  EXPECT_EQ(slurp(models / "detector.onnx"), "model bytes");
  EXPECT_EQ(slurp(app_data_ / "models.version"), "2.0.1");
  EXPECT_EQ(vendor_->request_count("/api/overlay/backend/download"), 1);
  EXPECT_EQ(vendor_->request_count("/api/overlay/models/download"), 1);
  EXPECT_GE(vendor_->request_count("/api/data/assets/items-bundle"), 1);
  EXPECT_GE(vendor_->request_count("/api/data/sources"), 1);
  EXPECT_FALSE(app.child().try_wait().has_value()) << "it waits for a quit request\n" << app.errors();

  // A later launch hands its arguments over and ends with 0; the first one goes on.
  {
    RunningApp later({"vesko-auth://callback?error=denied"}, env_);
    EXPECT_EQ(test::wait_exit(later.child(), 60000), 0) << later.errors();
  }
  ::Sleep(200);
  EXPECT_FALSE(app.child().try_wait().has_value()) << app.errors();

  {
    RunningApp quit({"--quit"}, env_);
    EXPECT_EQ(test::wait_exit(quit.child(), 60000), 0) << quit.errors();
  }
  EXPECT_EQ(test::wait_exit(app.child(), 60000), 0) << app.errors();

  // "--quit" with nothing running ends at once and starts nothing.
  {
    RunningApp quit({"--quit"}, env_);
    EXPECT_EQ(test::wait_exit(quit.child(), 60000), 0) << quit.errors();
    EXPECT_EQ(quit.all_errors(), "");
  }
  EXPECT_EQ(vendor_->request_count("/api/overlay/backend/latest"), 1);

  const std::string log = app.all_errors();
  EXPECT_NE(log.find("[info] assets: backend sync ok (updated=true, version=Some(\"1.4.0\"))"), std::string::npos)
      << log;
  EXPECT_NE(log.find("[info] assets: models sync ok (updated=true, version=Some(\"2.0.1\"))"), std::string::npos)
      << log;
  EXPECT_NE(log.find("quit requested by a later launch"), std::string::npos) << log;
}

}  // namespace
}  // namespace vesko::platform
