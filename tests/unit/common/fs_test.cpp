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
    return to_json(Json{{"i", i},
                        {"pad", std::string(static_cast<std::size_t>(1 + (t * 7919 + i * 104729) % 20000), 'a' + t)},
                        {"t", t}});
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

// A link where a file or folder should be, when the system lets this user make one.
bool try_link(const fs::path& target, const fs::path& link, bool folder) {
  std::error_code ec;
  if (folder)
    fs::create_directory_symlink(target, link, ec);
  else
    fs::create_symlink(target, link, ec);
  return !ec;
}

TEST(MappedFiles, ViewTheWholeFileAndRefuseWhatIsNotOne) {
  test::TempDir dir;
  std::string big(3 * 1024 * 1024 + 17, '\0');
  for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>(i * 131 % 251);
  ASSERT_TRUE(write_file_atomic(dir.path() / "big.zip", big));
  ASSERT_TRUE(write_file_atomic(dir.path() / "empty.zip", ""));
  fs::create_directories(dir.path() / "folder");

  auto mapped = MappedFile::open(dir.path() / "big.zip");
  ASSERT_TRUE(mapped) << mapped.error();
  EXPECT_TRUE(mapped->bytes() == big);
  MappedFile moved = std::move(*mapped);
  EXPECT_TRUE(moved.bytes() == big);
  EXPECT_TRUE(mapped->bytes().empty());
  auto empty = MappedFile::open(dir.path() / "empty.zip");
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_TRUE(empty->bytes().empty());
  moved = std::move(*empty);  // the big view is released, the empty one taken over
  EXPECT_TRUE(moved.bytes().empty());

  auto missing = MappedFile::open(dir.path() / "missing.zip");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("cannot open"), std::string::npos) << missing.error();
  EXPECT_FALSE(MappedFile::open(dir.path() / "folder"));
  // A link planted in place of the archive is not followed.
  if (try_link(dir.path() / "big.zip", dir.path() / "link.zip", false)) {
    EXPECT_FALSE(MappedFile::open(dir.path() / "link.zip"));
  }
}

TEST(TrustedFolders, OnlyRealFoldersNobodyElseCanWrite) {
  test::TempDir dir;
  const auto mine = dir.path() / "mine";
  const auto shared = dir.path() / "shared";
  fs::create_directories(mine);
  fs::create_directories(shared);
  ASSERT_TRUE(write_file_atomic(dir.path() / "file", "x"));
  EXPECT_TRUE(is_trusted_folder(mine));
  EXPECT_TRUE(is_trusted_folder(dir.path()));
  EXPECT_FALSE(is_trusted_folder(dir.path() / "file"));
  EXPECT_FALSE(is_trusted_folder(dir.path() / "missing"));
  ASSERT_TRUE(test::open_folder_to_everyone(shared));
  EXPECT_FALSE(is_trusted_folder(shared));
  EXPECT_TRUE(is_trusted_folder(mine)) << "a shared neighbour changes nothing";
  if (try_link(mine, dir.path() / "link", true)) {
    EXPECT_FALSE(is_trusted_folder(dir.path() / "link")) << "a link to a private folder is still a link";
  }
}

// A new file replaces whatever was at its path; a fresh one only takes a free path and
// leaves what is there alone.
TEST(NewFiles, CreateReplacesAndCreateFreshTakesOnlyAFreePath) {
  test::TempDir tmp;
  const auto path = tmp.path() / "f";
  ASSERT_TRUE(write_file_atomic(path, "old").has_value());
  EXPECT_FALSE(NewFile::create_fresh(path).has_value());
  EXPECT_EQ(read_file(path).value_or(""), "old");
  {
    auto f = NewFile::create(path);
    ASSERT_TRUE(f.has_value()) << f.error();
    ASSERT_TRUE(f->write("new").has_value());
    ASSERT_TRUE(f->finish(false).has_value());
  }
  EXPECT_EQ(read_file(path).value_or(""), "new");
  auto fresh = NewFile::create_fresh(tmp.path() / "g");
  ASSERT_TRUE(fresh.has_value()) << fresh.error();
  ASSERT_TRUE(fresh->write("g").has_value());
  ASSERT_TRUE(fresh->finish(false).has_value());
  EXPECT_EQ(read_file(tmp.path() / "g").value_or(""), "g");
}

}  // namespace
}  // namespace vesko
