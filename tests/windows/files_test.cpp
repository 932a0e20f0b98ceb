/*
 * Checks replace_file, which moves a finished temporary file over its target, against a target
 * that another handle keeps open. One test lets the handle go in time and expects the new content;
 * the other keeps it past the limit and expects an error with the old content intact.
 */
#include <windows.h>

#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/files_windows.h"
#include "windows/win_test_support.h"

namespace vesko::platform {
namespace {

std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}
// The temporary stream closes at the end of the statement, so no handle of its own blocks the
// replacement that follows.
void put(const std::filesystem::path& p, const std::string& s) { std::ofstream(p, std::ios::binary) << s; }

HANDLE hold(const std::filesystem::path& p) {
  // Open without delete sharing: nobody can rename over the file meanwhile.
  return ::CreateFileW(p.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
}

TEST(FileReplacement, ReplacesAndWaitsWhileTheTargetIsHeld) {
  test::TempDir dir;
  const auto target = dir.path() / "settings.json";
  const auto tmp = dir.path() / "settings.json.tmp";
  put(target, "old");
  put(tmp, "new");
  ASSERT_TRUE(replace_file(tmp, target));
  EXPECT_EQ(slurp(target), "new");
  EXPECT_FALSE(std::filesystem::exists(tmp));

  put(tmp, "newer");
  HANDLE h = hold(target);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  std::thread release([h] {
    ::Sleep(300);
    ::CloseHandle(h);
  });
  // The handle goes after about 300 ms, well inside the 5000 ms limit, so success depends on
  // trying again.
  auto r = replace_file(tmp, target, std::chrono::milliseconds(5000));
  // Joined before the assertion, which returns on failure: destroying a joinable thread would end
  // the whole program.
  release.join();
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(target), "newer");
}

TEST(FileReplacement, GivesUpWithTheSystemTextWhenHeldTooLong) {
  test::TempDir dir;
  const auto target = dir.path() / "a.json";
  put(target, "old");
  put(dir.path() / "a.json.tmp", "new");
  HANDLE h = hold(target);
  auto r = replace_file(dir.path() / "a.json.tmp", target, std::chrono::milliseconds(100));
  ::CloseHandle(h);
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("cannot replace"), std::string::npos);
  EXPECT_EQ(slurp(target), "old") << "the old content stays whole";
  EXPECT_FALSE(replace_file(dir.path() / "missing", target));
}

}  // namespace
}  // namespace vesko::platform
