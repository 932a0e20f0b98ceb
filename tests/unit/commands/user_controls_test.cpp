// The user's own controls as the running application wires them: "Wipe" through
// wipe_user_data on a filled data folder (engine stopped, exactly the downloaded and cached
// data gone, the user's files byte for byte as they were, a restart requested). The
// start-at-login entry is tested in user_controls_linux_test.cpp.
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <vector>

#include "command_fixture.h"
#include "commands/user_data_commands.h"

namespace vesko::commands::test {
namespace {

namespace fs = std::filesystem;

class FakeRestarter final : public platform::Restarter {
 public:
  std::expected<void, std::string> restart() override {
    ++requests;
    if (fail) return std::unexpected(*fail);
    return {};
  }
  int requests = 0;
  std::optional<std::string> fail;
};

void put(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// Every regular file below `root`, by relative path, with its bytes.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> out;
  if (!fs::exists(root)) return out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out[fs::relative(e.path(), root).string()] = read(e.path());
  return out;
}

class WipeUserData : public CommandFixture {
 protected:
  WipeUserData() { restarter_ = &restarter; }

  // A data folder as a used installation has it, and the staged downloads.
  void fill() {
    const fs::path a = app().folders.app_data_dir;
    for (const char* p : {"native-backend/ZavazEdizez.exe", "native-backend.version", "models/detector.onnx",
                          "models.version", "assets/items/.items-zip.etag", "assets/items/pets/frost_dragon.png",
                          "assets/badges/mega.png", "values/consensus/items.json", "values/consensus/meta.json",
                          "manifest-cache/sources.json", "manifest-cache/consensus.history.db", "shared-history.db",
                          "shared-history.db-wal", "shared-history.db.downloaded"})
      put(a / p, std::string("downloaded ") + p);
    // A bundle download cut off half-way, in the staging folder of the cache folder.
    put(app().folders.cache_dir / "vesko-asset-sync" / "models.zip", "PK\x03\x04");
    put(app().folders.download_dir / "vesko-updater" / "VESKO-3.8.0-setup.exe.part", "MZ");
    kept = {
        {"settings.json", "{\n  \"overlayTheme\": \"rose\"\n}"},
        {"secret.key", std::string("\x00\x9f\xff\x10", 4)},
        {"app.log", "2026-12-20T12:00:00.000Z [info] app: started\n"},
        {"trade-history.db", std::string("SQLite format 3\0trades", 22)},
        {"trade-history.db-wal", std::string("\x37\x7f\x06\x82", 4)},
    };
    for (const auto& [name, bytes] : kept) put(a / name, bytes);
  }

  FakeRestarter restarter;
  std::map<std::string, std::string> kept;
};

TEST_F(WipeUserData, StopsTheEngineRemovesTheDownloadsKeepsTheUsersFilesAndRestarts) {
  auto& a = app();
  fill();
  ASSERT_TRUE(launch_backend(a.trade.backend(), a.trade.control().engine, "/opt/engine/ZavazEdizez.exe",
                             BackendLaunchConfig{}));
  ASSERT_TRUE(a.trade.backend()->is_running());

  EXPECT_EQ(ok(call("wipe_user_data")), Json(nullptr));

  EXPECT_FALSE(a.trade.backend()->is_running()) << "the engine runs from the folder being wiped";
  ASSERT_NE(spawner_->child(0), nullptr);
  EXPECT_TRUE(spawner_->child(0)->terminated());
  EXPECT_EQ(files_below(a.folders.app_data_dir), kept) << "exactly the downloaded and cached data go";
  EXPECT_FALSE(fs::exists(a.folders.cache_dir / "vesko-asset-sync"));
  EXPECT_FALSE(fs::exists(a.folders.download_dir / "vesko-updater"));
  EXPECT_TRUE(fs::is_directory(a.folders.work_dir)) << "the working folder of the running engine link stays";
  EXPECT_EQ(restarter.requests, 1);

  // A second call while the restart is under way starts no second instance.
  EXPECT_EQ(err(call("wipe_user_data")), "the application is already restarting");
  EXPECT_EQ(restarter.requests, 1);
}

TEST_F(WipeUserData, AFailureIsAnsweredAndTheApplicationKeepsRunning) {
  // The restart fails after the wipe: the page is told, with what happened.
  fill();
  restarter.fail = "cannot start /opt/vesko: No such file or directory";
  EXPECT_EQ(err(call("wipe_user_data")),
            "the data was deleted, but the application could not restart: cannot start /opt/vesko: No such file or "
            "directory; please start it again");
  EXPECT_EQ(files_below(app().folders.app_data_dir), kept);
  EXPECT_EQ(restarter.requests, 1);

  // A wipe that fails is answered with its text, and nothing restarts.
  CommandRegistry registry;
  int stops = 0;
  FakeRestarter second;
  register_user_data_commands(registry, {[this] { return app().written_paths(); }, [&] { ++stops; },
                                         [] {
                                           return std::expected<void, std::string>(std::unexpected(
                                               std::string("could not delete /data/values: Device or resource busy")));
                                         },
                                         &second, log_});
  CommandDispatcher d(std::move(registry), &runtime_);
  EXPECT_EQ(err_of(call_once(d, "wipe_user_data", Json::object(), "dashboard")),
            "could not delete /data/values: Device or resource busy");
  EXPECT_EQ(stops, 1);
  EXPECT_EQ(second.requests, 0);
  EXPECT_EQ(log_->entries().back().message,
            "wiping the data folder failed: could not delete /data/values: Device or "
            "resource busy");
}

// The background writes stop before the engine and before anything is removed; a writer
// that outlasts the wait is named in the answer next to what could not be deleted, and
// nothing restarts.
TEST_F(WipeUserData, TheBackgroundWritesStopFirstAndOneThatOutlastsTheWaitIsNamed) {
  std::vector<std::string> order;
  FakeRestarter second;
  UserDataServices services;
  services.written_paths = [this] { return app().written_paths(); };
  services.hold_writes = [&] {
    order.push_back("hold");
    return std::vector<std::string>{"the values refresh"};
  };
  services.stop_engine = [&] { order.push_back("stop"); };
  services.wipe = [&]() -> std::expected<void, std::string> {
    order.push_back("wipe");
    return std::unexpected(std::string("could not delete /data/values: Directory not empty"));
  };
  services.restarter = &second;
  services.log = log_;
  CommandRegistry registry;
  register_user_data_commands(registry, std::move(services));
  CommandDispatcher d(std::move(registry), &runtime_);
  EXPECT_EQ(err_of(call_once(d, "wipe_user_data", Json::object(), "dashboard")),
            "could not delete /data/values: Directory not empty (still being written: the values refresh)");
  EXPECT_EQ(order, (std::vector<std::string>{"hold", "stop", "wipe"}));
  EXPECT_EQ(second.requests, 0);
}

TEST_F(WipeUserData, WithoutARestartNothingIsTouchedAndOnlyTheDashboardMayAsk) {
  restarter_ = nullptr;
  fill();
  const auto before = files_below(app().folders.app_data_dir);
  EXPECT_EQ(err(call("wipe_user_data")), "this build cannot restart the application");
  EXPECT_EQ(files_below(app().folders.app_data_dir), before);
  for (const char* window : {"overlay", "splash", "updater"})
    EXPECT_EQ(err(call("wipe_user_data", Json::object(), window)),
              std::string("command wipe_user_data may not be called from the window \"") + window + "\"");
  EXPECT_EQ(files_below(app().folders.app_data_dir), before);
}

}  // namespace
}  // namespace vesko::commands::test
