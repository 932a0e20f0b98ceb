/*
 * Checks how LinuxPaths turns environment variables and the state of the disk into data, temporary
 * and cache folders. Variables come from with_env, except in the last test, which builds the
 * object with no arguments. The cases go from a preferred variable to its fallback. Then they put
 * something unsuitable at the final path, such as a folder that is too open or a link, and look at
 * the result and the mode bits read by mode_of.
 */
#include "platform/linux/paths_linux.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <map>

#include "common/fs.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using platform::LinuxPaths;

// The map is captured by value, so the returned object can still look names up after this call has
// ended. An absent name gives nullopt, which keeps "not set" apart from a value that is set but
// unusable.
LinuxPaths with_env(std::map<std::string, std::string> vars) {
  return LinuxPaths([vars](const char* name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

// lstat looks at the path itself, so a link is not followed to its target's mode. A failure gives
// 0xffff, which the 0777 mask can never produce, so no comparison with a real mode succeeds by
// accident.
unsigned mode_of(const fs::path& p) {
  struct stat st {};
  if (::lstat(p.c_str(), &st) != 0) return 0xffff;
  return st.st_mode & 0777;
}

TEST(LinuxPaths, AppDataDirTable) {
  const std::vector<std::pair<std::map<std::string, std::string>, std::string>> cases = {
      {{{"XDG_DATA_HOME", "/xdg/data"}, {"HOME", "/home/u"}}, "/xdg/data/com.vesko.overlay"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/com.vesko.overlay"},
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.vesko.overlay"},
      {{{"XDG_DATA_HOME", "relative/data"}, {"HOME", "/home/u"}}, "/home/u/.local/share/com.vesko.overlay"},
  };
  for (const auto& [env, expected] : cases) {
    auto p = with_env(env).app_data_dir("com.vesko.overlay");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(p->string(), expected);
  }
  // Without HOME the account database gives the home folder.
  auto from_passwd = with_env({}).app_data_dir("com.vesko.overlay");
  // A machine may have no usable account entry, so failure is accepted here and only the last path
  // component is checked.
  if (from_passwd) {
    EXPECT_EQ(from_passwd->filename(), "com.vesko.overlay");
  }
  // HOME is valid here, so a refusal can only come from the folder name.
  for (const char* bad : {"", "..", "a/b"}) EXPECT_FALSE(with_env({{"HOME", "/h"}}).app_data_dir(bad)) << bad;
}

TEST(LinuxPaths, RuntimeDirIsUsedWhenPrivate) {
  test::TempDir dir;
  const fs::path run = dir.path() / "run";
  fs::create_directory(run);
  ::chmod(run.c_str(), 0700);
  // TMPDIR is usable too, so getting `run` back shows that the runtime folder takes precedence.
  auto p = with_env({{"XDG_RUNTIME_DIR", run.string()}, {"TMPDIR", dir.path().string()}}).private_temp_dir();
  ASSERT_TRUE(p) << p.error();
  EXPECT_EQ(*p, run);
}

TEST(LinuxPaths, OpenRuntimeDirFallsBackToAPrivateTempFolder) {
  test::TempDir dir;
  const fs::path run = dir.path() / "run";
  fs::create_directory(run);
  ::chmod(run.c_str(), 0755);  // readable by others: not private
  // The rows share one TMPDIR: the first call has to create the fallback folder and the later two
  // must accept it as it stands.
  for (const auto& env : std::vector<std::map<std::string, std::string>>{
           {{"XDG_RUNTIME_DIR", run.string()}, {"TMPDIR", dir.path().string()}},
           {{"XDG_RUNTIME_DIR", (dir.path() / "missing").string()}, {"TMPDIR", dir.path().string()}},
           {{"TMPDIR", dir.path().string()}}}) {
    auto p = with_env(env).private_temp_dir();
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, dir.path() / ("vesko-" + std::to_string(::geteuid())));
    EXPECT_TRUE(fs::is_directory(*p));
    EXPECT_EQ(mode_of(*p), 0700u);
  }
}

TEST(LinuxPaths, TempFolderThatIsNotAPrivateDirectoryIsRefused) {
  test::TempDir dir;
  const fs::path mine = dir.path() / ("vesko-" + std::to_string(::geteuid()));
  // One object serves all three stages, so the folder has to be judged anew on each call.
  auto paths = with_env({{"TMPDIR", dir.path().string()}});

  // Ours but too open: tightened.
  fs::create_directory(mine);
  ::chmod(mine.c_str(), 0777);
  ASSERT_TRUE(paths.private_temp_dir());
  EXPECT_EQ(mode_of(mine), 0700u);
  fs::remove(mine);

  // A link planted in its place is refused, and its target left alone.
  const fs::path target = dir.path() / "elsewhere";
  fs::create_directory(target);
  ::chmod(target.c_str(), 0755);
  fs::create_directory_symlink(target, mine);
  EXPECT_FALSE(paths.private_temp_dir());
  EXPECT_EQ(mode_of(target), 0755u);
  // Removing a link leaves its target in place and frees the path for the plain file.
  fs::remove(mine);

  // A plain file is refused.
  ASSERT_TRUE(write_file_atomic(mine, "x"));
  EXPECT_FALSE(paths.private_temp_dir());
}

TEST(LinuxPaths, CacheDirIsAPrivateFolderUnderTheUsersCache) {
  test::TempDir dir;
  const fs::path xdg = dir.path() / "xdg-cache";
  const fs::path home = dir.path() / "home";
  const std::vector<std::pair<std::map<std::string, std::string>, fs::path>> cases = {
      {{{"XDG_CACHE_HOME", xdg.string()}, {"HOME", home.string()}}, xdg / "com.vesko.overlay"},
      {{{"HOME", home.string()}}, home / ".cache" / "com.vesko.overlay"},
      {{{"XDG_CACHE_HOME", "relative"}, {"HOME", home.string()}}, home / ".cache" / "com.vesko.overlay"},
  };
  // Neither base folder exists yet, so cache_dir has to create the missing parents as well as the
  // last folder.
  for (const auto& [env, expected] : cases) {
    auto p = with_env(env).cache_dir("com.vesko.overlay");
    ASSERT_TRUE(p) << p.error();
    EXPECT_EQ(*p, expected);
    EXPECT_TRUE(fs::is_directory(*p));
    EXPECT_EQ(mode_of(*p), 0700u);
  }
  // Left open by someone: tightened; a link in its place: refused.
  const fs::path mine = xdg / "com.vesko.overlay";
  ::chmod(mine.c_str(), 0777);
  ASSERT_TRUE(with_env({{"XDG_CACHE_HOME", xdg.string()}}).cache_dir("com.vesko.overlay"));
  EXPECT_EQ(mode_of(mine), 0700u);
  fs::remove(mine);
  // The link leads to a real directory, so the refusal is due to the link itself.
  fs::create_directory_symlink(dir.path(), mine);
  EXPECT_FALSE(with_env({{"XDG_CACHE_HOME", xdg.string()}}).cache_dir("com.vesko.overlay"));
  for (const char* bad : {"", "..", "a/b"}) EXPECT_FALSE(with_env({{"HOME", home.string()}}).cache_dir(bad)) << bad;
}

TEST(LinuxPaths, ExecutableAndResources) {
  LinuxPaths paths;
  auto exe = paths.executable_path();
  ASSERT_TRUE(exe);
  // Tied to the name of the test binary: renaming that target breaks this check.
  EXPECT_EQ(exe->filename(), "app_tests");
  EXPECT_EQ(paths.resource_dir(), exe->parent_path());
}

}  // namespace
}  // namespace vesko
