#include "common/fs.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "support/file_mode.h"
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
  if (auto bits = test::permission_bits(file)) {
    EXPECT_EQ(*bits, 0600u);
  }
  auto bad = write_file_atomic(dir.path() / "missing" / "f", "x");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().find("cannot create"), std::string::npos);
}

// Several threads replacing one file at once (two refreshes writing the same list file):
// every read in between and the final content is exactly one writer's whole text.
TEST(AtomicWrite, ConcurrentWritersOfOneFileNeverMixTheirBytes) {
  test::TempDir dir;
  const auto file = dir.path() / "list.json";
  constexpr int kThreads = 6;
  constexpr int kRounds = 60;
  // Texts of very different lengths, so a mixed write shows as a torn or padded file.
  const auto text_of = [](int t, int i) {
    return to_json(Json{{"i", i}, {"pad", std::string(static_cast<std::size_t>(1 + (t * 7919 + i * 104729) % 20000), 'a' + t)}, {"t", t}});
  };
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    while (!stop) {
      auto text = read_file(file);
      if (text && !text->empty() && !parse_json(*text)) ++torn;
    }
  });
  std::atomic<int> failed_writes{0};
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&, t] {
      for (int i = 0; i < kRounds; ++i)
        if (!write_file_atomic(file, text_of(t, i))) ++failed_writes;
    });
  for (auto& w : writers) w.join();
  stop = true;
  reader.join();
  EXPECT_EQ(torn.load(), 0);
  EXPECT_EQ(failed_writes.load(), 0);
  auto final_doc = read_json_file(file);
  ASSERT_TRUE(final_doc.has_value());
  const int t = (*final_doc)["t"].get<int>();
  EXPECT_EQ(to_json(*final_doc), text_of(t, kRounds - 1));
  EXPECT_FALSE(path_exists(fs::path(file.string() + ".tmp")));
}

}  // namespace
}  // namespace vesko
