// A full run of the modules against the fake vendor service on 127.0.0.1, then "Wipe All
// Data": every folder the run wrote is one the modules declare, and the wipe removes
// exactly the ones they mark wiped.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <thread>

#include "app/application.h"
#include "app/setup_sequence.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "fake_vendor/image_fixtures.h"
#include "support/fake_paths.h"
#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"
#include "support/wait_until.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

void publish(const fs::path& root, const std::string& bundle, const std::string& version, const std::string& zip) {
  const auto dir = root / "bundles" / bundle;
  fs::create_directories(dir);
  ASSERT_TRUE(write_file_atomic(
      dir / "latest.json",
      to_json(Json{{"version", version}, {"size", zip.size()}, {"sha256", sha256_hex(zip)}, {"signature", "c2ln"}})));
  ASSERT_TRUE(write_file_atomic(dir / "bundle.zip", zip));
}

// Every folder below the roots (the roots themselves left out).
std::set<fs::path> folders_below(const std::vector<fs::path>& roots) {
  std::set<fs::path> out;
  for (const auto& root : roots) {
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
      if (it->is_directory()) out.insert(it->path());
  }
  return out;
}

// The platform of a run: fake paths, windows and secrets, and the vendor at `base`.
PlatformParts test_platform(test::FakePaths& paths, test::FakeWindowHost& windows, const std::string& base) {
  return PlatformParts{paths,   windows,
                       nullptr, nullptr,
                       nullptr, [](const fs::path&) { return std::make_shared<test::FakeSecretProtector>(); },
                       {},      [base] { return base; }};
}

bool at_or_below(const fs::path& p, const fs::path& top) {
  auto [a, b] = std::mismatch(top.begin(), top.end(), p.begin(), p.end());
  return a == top.end();
}

TEST(WipeAfterAFullRun, RemovesExactlyTheDeclaredFolders) {
  test::TempDir tmp;
  const fs::path vendor_root = tmp.path() / "vendor";
  fake::generate_vendor_root(vendor_root, 2, 20);
  fake::write_image_fixtures(vendor_root, fake::default_image_fixture());
  publish(vendor_root, "backend", "4.2.0", fake::stored_zip({{"ZavazEdizez.exe", "#!/bin/sh\nexit 0\n"}}));
  publish(vendor_root, "models", "1.3.1", fake::stored_zip({{"detector.onnx", std::string(4096, 'Z')}}));
  fake::FakeVendor vendor(vendor_root);
  ASSERT_GT(vendor.start(), 0);

  test::FakePaths paths(tmp.path() / "home");
  test::FakeWindowHost windows;
  Runtime runtime{2, 2};
  auto folders = prepare_app_folders("com.vesko.overlay", paths);
  ASSERT_TRUE(folders) << folders.error();
  auto context = build_app_context();
  ASSERT_TRUE(context);
  const std::string base = vendor.base_url();
  PlatformParts platform = test_platform(paths, windows, base);
  auto app = std::make_unique<Application>(*context, std::move(*folders), std::move(platform), runtime,
                                           std::make_shared<AppLog>());

  // The run: every module's start steps, the two bundle syncs of the splash sequence, a
  // setting changed and a trade stored.
  StartSteps steps;
  app->add_start_steps(steps);
  // The sync loops write nothing of their own (the settings and the trade store stand in
  // for them below) and wait for ever on the runtime, which a test cannot end cleanly.
  std::erase_if(steps, [](const StartStep& s) {
    return s.name == "settings_backup_loop" || s.name == "trade_upload_loop" || s.name == "sync_startup_task";
  });
  ASSERT_TRUE(run_start_steps(steps));
  for (const auto& spec : {backend_bundle_spec(app->folders.app_data_dir), models_bundle_spec(app->folders.models_dir)})
    ASSERT_TRUE(app->assets.sync(spec)) << spec.name;
  app->settings.store()->set("overlayTheme", "rose");
  ASSERT_TRUE(app->trade.trades()->record_completed_trade(
      Json{{"type", "trade_completed"}, {"timestamp", std::int64_t{1'700'000'000'000}}}));
  const fs::path a = app->folders.app_data_dir;
  const auto arrived = [&] {
    return path_exists(a / "values") && !fs::is_empty(a / "values") && path_exists(a / "assets" / "items") &&
           !fs::is_empty(a / "assets" / "items") && path_exists(a / "assets" / "badges" / "mega.png") &&
           path_exists(a / "manifest-cache");
  };
  for (auto until = std::chrono::steady_clock::now() + 60s; !arrived() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(20ms);
  ASSERT_TRUE(arrived()) << "the values, pictures and badges did not arrive";
  // The run ends here: the background tasks (the image catalog, the poller) write no more.
  runtime.stop();
  // A bundle download cut off half-way leaves its archive in the staging folder.
  const fs::path staging = app->folders.cache_dir / "vesko-asset-sync";
  ASSERT_TRUE(write_file_atomic(staging / "models-1.3.2.zip", "PK\x03\x04 half"));

  const std::vector<fs::path> roots = {a, app->folders.cache_dir, app->folders.download_dir};
  const auto declared = app->written_paths();
  const auto written = folders_below(roots);
  for (const auto& folder : written) {
    bool known = false;
    for (const auto& d : declared) known = known || at_or_below(folder, d.path);
    EXPECT_TRUE(known) << folder << " was written but no module declares it";
  }

  // As "Wipe All Data" does: the engine stops and the open databases close first.
  app->values.release_files();
  const auto wiped = wipe_written_paths(declared);
  ASSERT_TRUE(wiped) << wiped.error();
  std::set<fs::path> gone;
  for (const auto& folder : written)
    if (!fs::exists(folder)) gone.insert(folder);
  std::set<fs::path> expected;
  for (const auto& folder : written)
    for (const auto& d : declared)
      if (d.wiped && at_or_below(folder, d.path)) expected.insert(folder);
  EXPECT_EQ(gone, expected);
  EXPECT_TRUE(gone.contains(staging));
  EXPECT_TRUE(path_exists(a / "settings.json"));
  EXPECT_TRUE(path_exists(a / "trade-history.db"));
  for (const auto& d : declared)
    if (d.wiped) {
      EXPECT_FALSE(fs::exists(d.path)) << d.path;
    }
}

class CountingRestarter final : public platform::Restarter {
 public:
  std::expected<void, std::string> restart() override {
    ++requests;
    return {};
  }
  std::atomic<int> requests{0};
};

// "Wipe All Data" while the modules write in the background: a slow models download, a
// values refresh waiting on the service and a picture sync that keeps trying again. The
// wipe holds them first and waits for them to end, so every wiped path is gone and stays
// gone once the download and the refresh would have ended, no new try starts, and no page
// hears of a failure.
TEST(WipeDuringARun, StopsTheBackgroundWritesFirstAndNothingComesBack) {
  test::TempDir tmp;
  const fs::path vendor_root = tmp.path() / "vendor";
  fake::generate_vendor_root(vendor_root, 2, 20);
  fake::write_image_fixtures(vendor_root, fake::default_image_fixture());
  publish(vendor_root, "backend", "4.2.0", fake::stored_zip({{"ZavazEdizez.exe", "#!/bin/sh\nexit 0\n"}}));
  std::mt19937 rng(3);
  std::string noise(600 * 1024, '\0');
  for (auto& ch : noise) ch = static_cast<char>(rng());
  publish(vendor_root, "models", "1.3.1", fake::stored_zip({{"detector.onnx", noise}}));
  ASSERT_TRUE(write_file_atomic(vendor_root / "bundles" / "models" / "slow_ms", "100"));  // ~4 s
  fake::FakeVendor vendor(vendor_root);
  ASSERT_GT(vendor.start(), 0);
  // The first refresh waits on the service half-way through; the picture bundle keeps failing.
  const std::string held_db = "/api/data/sources/consensus/history-db";
  vendor.set_fault(held_db, fake::Fault{std::nullopt, 2000ms});
  const std::string pictures = "/api/data/assets/items-bundle";
  vendor.set_fault(pictures, fake::Fault{503});

  test::FakePaths paths(tmp.path() / "home");
  test::FakeWindowHost windows;
  CountingRestarter restarter;
  Runtime runtime{2, 4};
  auto folders = prepare_app_folders("com.vesko.overlay", paths);
  ASSERT_TRUE(folders) << folders.error();
  auto context = build_app_context();
  ASSERT_TRUE(context);
  const std::string base = vendor.base_url();
  PlatformParts platform = test_platform(paths, windows, base);
  platform.restarter = &restarter;
  auto app = std::make_unique<Application>(*context, std::move(*folders), std::move(platform), runtime,
                                           std::make_shared<AppLog>());
  app->assets.set_retry(Backoff{20ms, 40ms});
  CommandRegistry registry = app->command_registry();

  StartSteps steps;
  app->add_start_steps(steps);
  std::erase_if(steps, [](const StartStep& s) {
    return s.name == "settings_backup_loop" || s.name == "trade_upload_loop" || s.name == "sync_startup_task" ||
           s.name == "update_check_loop";
  });
  ASSERT_TRUE(run_start_steps(steps));
  ASSERT_TRUE(app->assets.sync(backend_bundle_spec(app->folders.app_data_dir)));
  std::expected<BundleSyncOutcome, std::string> models = std::unexpected(std::string("not run"));
  std::thread download([&] { models = app->assets.sync(models_bundle_spec(app->folders.models_dir)); });
  const fs::path a = app->folders.app_data_dir;
  const fs::path archive = app->folders.cache_dir / "vesko-asset-sync" / "models-tmp.zip";
  const auto all_under_way = [&] {
    std::error_code ec;
    const auto got = fs::file_size(archive, ec);
    return vendor.request_count(held_db) > 0 && vendor.request_count(pictures) >= 2 && !ec && got > 0;
  };
  ASSERT_TRUE(test::wait_until(all_under_way, 30s)) << "the background writes did not start";

  app->settings.store()->set("overlayTheme", "rose");
  const auto* wipe = registry.find("wipe_user_data");
  ASSERT_NE(wipe, nullptr);
  const auto answer = wipe->body(CommandCall{&wipe->spec, "dashboard", Json::object()});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, Json(nullptr));
  EXPECT_EQ(restarter.requests.load(), 1);
  const auto declared = app->written_paths();
  const auto none_left = [&] {
    bool none = true;
    for (const auto& d : declared)
      if (d.wiped && fs::exists(d.path)) {
        ADD_FAILURE() << d.path << " is there";
        none = false;
      }
    return none;
  };
  EXPECT_TRUE(none_left()) << "right after the wipe";

  // The download and the refresh would have ended by now; the picture retries would have
  // asked again many times.
  download.join();
  ASSERT_FALSE(models);
  const int picture_tries = vendor.request_count(pictures);
  const int source_lists = vendor.request_count("/api/data/sources");
  EXPECT_FALSE(test::wait_until([&] { return vendor.request_count(pictures) > picture_tries; }, 1500ms))
      << "a picture sync started after the wipe";
  EXPECT_EQ(vendor.request_count("/api/data/sources"), source_lists);
  EXPECT_EQ(vendor.request_count("/api/overlay/models/download"), 1);
  EXPECT_TRUE(none_left()) << "once the writers would have ended";
  EXPECT_TRUE(path_exists(a / "settings.json")) << "the user's settings stay";

  for (const auto& e : windows.events()) {
    const bool failure = (e.event == "asset-sync-progress" && e.payload.value("phase", "") == "error") ||
                         (e.event == "values-status" && e.payload.value("status", "") == "error");
    EXPECT_FALSE(failure) << e.event << " " << to_json(e.payload);
  }
  runtime.stop();
}

}  // namespace
}  // namespace vesko
