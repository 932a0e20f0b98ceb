// The settings' protection key against the real Secret Service: gnome-keyring on a private
// session bus, unlocked with a test password, with keyrings in a throw-away folder. Each
// run of the probe is one start of the settings with the real protector.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/fs.h"
#include "common/json.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace test::desktop;

const std::vector<std::string> kKeyAttributes{"purpose", "settings-protection"};

class RealKeyring : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string missing = missing_programs(
        {"/usr/bin/dbus-daemon", "/usr/bin/dbus-send", "/usr/bin/gnome-keyring-daemon", "/usr/bin/secret-tool"});
    ASSERT_TRUE(missing.empty()) << missing;
    ASSERT_TRUE(bus_.start()) << "the private session bus did not start";
    start_keyring();
  }

  void start_keyring() {
    ASSERT_TRUE(keyring_.start(bus_, tmp_.path() / "home", tmp_.path() / "keyring-data", tmp_.path() / "run"))
        << "gnome-keyring did not take the Secret Service's name";
  }

  fs::path app_data() const { return tmp_.path() / "data" / "com.vesko.overlay"; }
  std::string settings_text() const { return read_file(app_data() / "settings.json").value_or(""); }

  struct Probe {
    std::vector<std::string> log;
    Json value;
  };
  // One start: the probe's log lines and the value of `key` after the command.
  Probe probe(const std::vector<std::string>& command) {
    std::vector<std::string> argv{VESKO_SECRET_PROBE, app_data().string()};
    argv.insert(argv.end(), command.begin(), command.end());
    std::vector<std::string> env = keyring_.tool_env();
    env.push_back("ASAN_OPTIONS=detect_leaks=0");
    auto r = run_tool(argv, env, 30000ms);
    Probe p;
    auto j = parse_json(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(r.code, 0) << r.out;
    if (!j || !j->is_object()) {
      ADD_FAILURE() << "probe output: " << r.out;
      return p;
    }
    p.log = (*j)["log"].get<std::vector<std::string>>();
    p.value = (*j)["value"];
    return p;
  }

  std::size_t stored_keys() const { return keyring_.search(kKeyAttributes).size(); }

  test::TempDir tmp_;
  SessionBus bus_{tmp_.path() / "bus"};
  Keyring keyring_;
};

TEST_F(RealKeyring, TheKeyLivesInTheKeyringAndIsNeverMadeTwice) {
  // First start: the key is made in the keyring, and only there.
  auto first = probe({"set", "userName", "alice"});
  EXPECT_EQ(first.value, "alice");
  EXPECT_TRUE(first.log.empty()) << first.log.front();
  ASSERT_EQ(stored_keys(), 1u);
  const auto key = keyring_.lookup(kKeyAttributes);
  ASSERT_TRUE(key);
  EXPECT_FALSE(fs::exists(app_data() / "secret.key"));
  EXPECT_EQ(read_file(app_data() / "secret.key.store").value_or(""), "secret-service\n");
  const std::string sealed = settings_text();
  EXPECT_NE(sealed.find("\"__enc__\""), std::string::npos);
  EXPECT_EQ(sealed.find("alice"), std::string::npos);

  // Second start: the same key opens the value.
  auto second = probe({"get", "userName"});
  EXPECT_EQ(second.value, "alice");
  EXPECT_TRUE(second.log.empty()) << second.log.front();
  EXPECT_EQ(stored_keys(), 1u);
  EXPECT_EQ(keyring_.lookup(kKeyAttributes), key);

  // A start with the keyring gone: no second key, the value kept, and one line saying so,
  // however often the value is read or written.
  keyring_.stop();
  auto gone = probe({"set", "userName", "bob"});
  EXPECT_EQ(gone.value, "");
  ASSERT_EQ(gone.log.size(), 1u);
  EXPECT_NE(gone.log[0].find("Secret Service"), std::string::npos) << gone.log[0];
  EXPECT_FALSE(fs::exists(app_data() / "secret.key"));
  EXPECT_EQ(settings_text(), sealed);

  // The keyring back: the first key again, still the only one.
  start_keyring();
  if (HasFatalFailure()) return;
  auto back = probe({"get", "userName"});
  EXPECT_EQ(back.value, "alice");
  EXPECT_TRUE(back.log.empty()) << back.log.front();
  EXPECT_EQ(stored_keys(), 1u);
  EXPECT_EQ(keyring_.lookup(kKeyAttributes), key);
}

TEST_F(RealKeyring, AKeyRemovedFromTheKeyringIsReplacedAndTheLostValueReportedOnce) {
  ASSERT_EQ(probe({"set", "userName", "alice"}).value, "alice");
  const auto old_key = keyring_.lookup(kKeyAttributes);
  auto cleared = run_tool({"/usr/bin/secret-tool", "clear", "purpose", "settings-protection"}, keyring_.tool_env());
  ASSERT_EQ(cleared.code, 0) << cleared.out;
  ASSERT_EQ(stored_keys(), 0u);

  // The keyring answers that it holds no key: a new one is made there; the old value
  // cannot be opened and is reported once.
  auto after = probe({"get", "userName"});
  EXPECT_EQ(after.value, "");
  ASSERT_EQ(after.log.size(), 1u);
  EXPECT_NE(after.log[0].find("does not open"), std::string::npos) << after.log[0];
  EXPECT_EQ(stored_keys(), 1u);
  EXPECT_NE(keyring_.lookup(kKeyAttributes), old_key);
  EXPECT_FALSE(fs::exists(app_data() / "secret.key"));

  // Signing in again works under the new key.
  EXPECT_EQ(probe({"set", "userName", "bob"}).value, "bob");
  EXPECT_EQ(probe({"get", "userName"}).value, "bob");
  EXPECT_EQ(stored_keys(), 1u);
}

}  // namespace
}  // namespace vesko
