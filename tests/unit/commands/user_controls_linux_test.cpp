// The start-at-login entry following "launchAtStartup" as the running application wires
// it, as the XDG autostart folder of a temporary XDG_CONFIG_HOME.
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>

#include "command_fixture.h"
#include "platform/linux/autostart_linux.h"

namespace vesko::commands::test {
namespace {

namespace fs = std::filesystem;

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

// The start-at-login entry, as the XDG autostart folder of a temporary XDG_CONFIG_HOME.
class LaunchAtStartupEntry : public CommandFixture {
 protected:
  LaunchAtStartupEntry() {
    if (const char* old = std::getenv("XDG_CONFIG_HOME")) old_config_ = old;
    ::setenv("XDG_CONFIG_HOME", (dir_.path() / "config").c_str(), 1);
    entry_ = std::make_unique<LinuxAutostart>(LinuxAutostart::default_dir(), test_context().identifier,
                                              std::vector<std::string>{"/opt/vesko/vesko"});
    autostart_ = entry_.get();
  }
  ~LaunchAtStartupEntry() override {
    if (old_config_) {
      ::setenv("XDG_CONFIG_HOME", old_config_->c_str(), 1);
    } else {
      ::unsetenv("XDG_CONFIG_HOME");
    }
  }
  fs::path entry_file() const { return dir_.path() / "config" / "autostart" / "com.vesko.overlay.desktop"; }
  // The application's start step of that name, run on its own.
  void run_start_step() {
    StartSteps steps;
    app().add_start_steps(steps);
    int ran = 0;
    for (auto& s : steps) {
      if (s.name != "sync_launch_at_startup") continue;
      EXPECT_TRUE(s.run().has_value());
      ++ran;
    }
    EXPECT_EQ(ran, 1);
  }

  std::optional<std::string> old_config_;
  std::unique_ptr<LinuxAutostart> entry_;
};

TEST_F(LaunchAtStartupEntry, SetSettingWritesAndRemovesTheEntry) {
  app();
  EXPECT_FALSE(fs::exists(entry_file()));
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "launchAtStartup"}, {"value", true}})), Json(nullptr));
  ASSERT_TRUE(fs::exists(entry_file()));
  EXPECT_NE(read(entry_file()).find("Exec=\"/opt/vesko/vesko\"\n"), std::string::npos) << read(entry_file());
  // Other keys leave it alone; off removes it; only the boolean true means on.
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "showPill"}, {"value", false}})), Json(nullptr));
  EXPECT_TRUE(fs::exists(entry_file()));
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "launchAtStartup"}, {"value", false}})), Json(nullptr));
  EXPECT_FALSE(fs::exists(entry_file()));
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "launchAtStartup"}, {"value", "true"}})), Json(nullptr));
  EXPECT_FALSE(fs::exists(entry_file()));
}

TEST_F(LaunchAtStartupEntry, TheStartStepMakesTheEntryMatchTheSetting) {
  struct {
    const char* stored;  // settings.json, or nullptr for none
    bool entry_before;
    bool entry_after;
  } cases[] = {
      {R"({"launchAtStartup": true})", false, true},  // removed by hand: written again
      {R"({"launchAtStartup": true})", true, true},
      {R"({"launchAtStartup": false})", true, false},  // left from an earlier setting
      {nullptr, true, false},                          // never switched on
      {R"({"launchAtStartup": null})", false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.stored ? c.stored : "no settings") + (c.entry_before ? ", entry" : ", no entry"));
    app_.reset();
    dispatcher_.reset();
    const fs::path settings = dir_.path() / "data" / test_context().identifier / "settings.json";
    fs::remove(settings);
    if (c.stored) put(settings, c.stored);
    ASSERT_TRUE(entry_->set_enabled(c.entry_before).has_value());
    run_start_step();
    EXPECT_EQ(fs::exists(entry_file()), c.entry_after);
  }
}

TEST_F(LaunchAtStartupEntry, AnEntryThatCannotBeWrittenIsLogged) {
  // The autostart folder's place is taken by a file.
  put(dir_.path() / "config" / "autostart", "not a folder");
  app();
  EXPECT_EQ(ok(call("set_setting", Json{{"key", "launchAtStartup"}, {"value", true}})), Json(nullptr));
  ASSERT_FALSE(log_->entries().empty());
  EXPECT_EQ(log_->entries().back().level, "warn");
  EXPECT_EQ(log_->entries().back().message.rfind("could not add the start-at-login entry: ", 0), 0u)
      << log_->entries().back().message;
}

}  // namespace
}  // namespace vesko::commands::test
