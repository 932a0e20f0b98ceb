/*
 * Asks the platform factory for its services and checks which ones come back, what they write to
 * disk and how a missing private folder is reported. The folders are temporary and reach the code
 * as arguments or through environment variables such as XDG_RUNTIME_DIR. Those variables belong to
 * the whole process, so they are set before the call that reads them and put back afterwards.
 */
#include "platform/platform_factory.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "common/fs.h"
#include "support/scoped_env.h"
#include "support/temp_dir.h"

namespace vesko::platform {
namespace {

TEST(PlatformFactory, EngineChannelLivesOnlyInThePrivateFolder) {
  test::TempDir dir;
  auto with = make_engine_channel({dir.path(), "", {}});
  ASSERT_TRUE(with.spawner);
  ASSERT_TRUE(with.pipes);
  EXPECT_TRUE(with.error.empty());
  ASSERT_EQ(with.child_env.size(), 1u);
  EXPECT_EQ(with.child_env[0].first, "VESKO_PIPE_DIR");
  EXPECT_EQ(with.child_env[0].second, dir.path().string());

  // Without the private folder the engine can still start, but no pipe is offered and
  // the reason is passed on.
  auto without = make_engine_channel({std::nullopt, "owned by another user", {}});
  EXPECT_TRUE(without.spawner);
  EXPECT_FALSE(without.pipes);
  EXPECT_TRUE(without.child_env.empty());
  EXPECT_NE(without.error.find("owned by another user"), std::string::npos) << without.error;
}

TEST(PlatformFactory, BuildsEveryServiceTheShellDoesNotBring) {
  test::TempDir dir;
  EXPECT_TRUE(make_paths());
  EXPECT_TRUE(make_process_probe());
  auto updates = make_update_framework({"3.7.28", {}});
  ASSERT_TRUE(updates);
  // The test program does not run from an installed version folder, so the framework is built but
  // reports itself as not installed.
  EXPECT_FALSE(updates->is_installed());
  EXPECT_TRUE(make_installer_launcher({}));
  EXPECT_TRUE(make_secret_protector(dir.path()));
  EXPECT_TRUE(make_restarter("/opt/vesko/vesko", {}, [] {}));
  EXPECT_TRUE(make_autostart("app.vesko", "/opt/vesko/vesko"));
  // The window shell opens and copies here.
  EXPECT_FALSE(make_opener());
  EXPECT_FALSE(make_clipboard());
  EXPECT_TRUE(make_single_instance("app.vesko"));
}

TEST(PlatformFactory, SingleInstanceListensInThePrivateFolderUnderTheIdentifier) {
  test::TempDir dir;
  // The single instance refuses a folder that others can enter, so the mode is narrowed to the
  // owner first.
  std::filesystem::permissions(dir.path(), std::filesystem::perms::owner_all, std::filesystem::perm_options::replace);
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", dir.path().string());
  auto instance = make_single_instance("app.vesko");
  ASSERT_TRUE(instance);
  auto first = instance->acquire({"--flag"});
  ASSERT_TRUE(first) << first.error();
  // True means this process is the first instance; a later launch would get false.
  EXPECT_TRUE(*first);
  EXPECT_TRUE(std::filesystem::is_socket(dir.path() / "app.vesko.instance"));
  // Destroying the object has to remove the socket file as well.
  instance.reset();
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "app.vesko.instance"));
}

TEST(PlatformFactory, SingleInstanceWithoutAPrivateFolderSaysWhyOnAcquire) {
  test::TempDir dir;
  const auto not_a_folder = dir.path() / "file";
  ASSERT_TRUE(write_file_atomic(not_a_folder, "x"));
  test::ScopedEnv runtime("XDG_RUNTIME_DIR", std::nullopt);
  // With no runtime folder the lookup goes on to TMPDIR, where a regular file stands in the way of
  // making a folder.
  test::ScopedEnv tmp("TMPDIR", not_a_folder.string());
  auto instance = make_single_instance("app.vesko");
  ASSERT_TRUE(instance);
  instance->on_second_launch([](std::vector<std::string>) {});  // taken without a folder too
  auto first = instance->acquire({});
  // The failure shows up here and not at construction, so a caller has one place to handle it.
  ASSERT_FALSE(first);
  EXPECT_TRUE(first.error().starts_with("single instance: ")) << first.error();
  EXPECT_NE(first.error().find(not_a_folder.string()), std::string::npos) << first.error();
}

TEST(PlatformFactory, RegistersTheUrlSchemeUnderTheUsersDataFolder) {
  test::TempDir dir;
  const auto data = dir.path() / "data";
  const auto config = dir.path() / "config";
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  auto ok = register_url_scheme("/opt/vesko/vesko", "vesko-auth", "app.vesko");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  // Both variables are cleared before this check because a failing ASSERT leaves the test at once
  // and would leak them into later tests.
  ASSERT_TRUE(ok) << ok.error();
  // Named after the application id, which the running instance owns on the session bus, so
  // that the desktop can hand URLs over by D-Bus activation.
  auto entry = read_file(data / "applications" / "app.vesko.desktop");
  ASSERT_TRUE(entry);
  EXPECT_NE(entry->find("Comment=URL:app.vesko protocol\n"), std::string::npos) << *entry;
  EXPECT_NE(entry->find("DBusActivatable=true\n"), std::string::npos) << *entry;
  // The service's Name has to equal the application id, since D-Bus finds an activatable service
  // by its bus name.
  EXPECT_EQ(read_file(data / "dbus-1" / "services" / "app.vesko.service").value_or(""),
            "[D-BUS Service]\nName=app.vesko\nExec=\"/opt/vesko/vesko\"\n");
  EXPECT_NE(read_file(config / "mimeapps.list").value_or("").find("x-scheme-handler/vesko-auth=app.vesko.desktop"),
            std::string::npos);

  // A scheme that is no scheme is refused, not written.
  ::setenv("XDG_DATA_HOME", data.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", config.c_str(), 1);
  // A URL scheme may hold only letters, digits, plus, minus and dot, so the space rules this one
  // out.
  auto bad = register_url_scheme("/opt/vesko/vesko", "a b", "app.vesko");
  ::unsetenv("XDG_DATA_HOME");
  ::unsetenv("XDG_CONFIG_HOME");
  EXPECT_FALSE(bad);
}

}  // namespace
}  // namespace vesko::platform
