#include "common/fs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.h"

namespace vesko {
namespace {

TEST(JsonFiles, ReadWriteAndFaults) {
  test::TempDir dir;
  const auto folder = dir.path() / "a" / "b";
  const auto file = folder / "x.json";
  EXPECT_FALSE(path_exists(file));
  EXPECT_FALSE(read_json_file(file).has_value());
  EXPECT_TRUE(read_json_array_file(file).empty());

  write_json_file(folder, file, Json{{"b", 1}, {"a", 2.0}});
  EXPECT_TRUE(path_exists(file));
  EXPECT_EQ(*read_file(file), "{\"a\":2.0,\"b\":1}");
  EXPECT_FALSE(path_exists(fs::path(file.string() + ".tmp")));
  EXPECT_TRUE(read_json_array_file(file).empty());  // an object, not an array

  ASSERT_TRUE(write_file_atomic(file, "[1,\"x\"] "));
  EXPECT_EQ(read_json_array_file(file).size(), 2u);
  ASSERT_TRUE(write_file_atomic(file, "[1] trailing"));
  EXPECT_FALSE(read_json_file(file).has_value());
}

TEST(AtomicWrite, AppliesModeAndReportsFailure) {
  test::TempDir dir;
  const auto file = dir.path() / "secret.json";
  ASSERT_TRUE(write_file_atomic(file, "{}", 0600));
  struct stat st{};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  auto bad = write_file_atomic(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("cannot create"), std::string::npos);
}

}  // namespace
}  // namespace vesko
