// The streaming and parallel extraction against the plain path: every entry read whole
// into memory by the plain reference (test::read_whole) and written in archive order must give the same files,
// byte for byte, the same report and the same error.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "assets/asset_util.h"
#include "assets/zip_extract.h"
#include "assets/zip_reader.h"
#include "support/fake_event_sink.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_read_reference.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using test::ZipEntrySpec;
namespace zm = test::zipm;

std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every entry of the folder (files and folders), relative, sorted, with file contents.
std::map<std::string, std::string> tree(const fs::path& root) {
  std::map<std::string, std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out[fs::relative(e.path(), root).generic_string()] = e.is_regular_file() ? slurp(e.path()) : "<dir>";
  return out;
}

// What the plain path gives: each file entry read whole, the later of two equal names winning.
std::map<std::string, std::string> expected_files(const std::string& archive) {
  auto za = zip::ZipArchive::open(archive);
  EXPECT_TRUE(za.has_value());
  std::map<std::string, std::string> out;
  for (std::size_t i = 0; i < za->size(); ++i) {
    auto e = za->entry(i);
    if (!e || e->is_dir() || !e->enclosed_name()) continue;
    auto bytes = test::read_whole(*za, *e, kMaxZipEntryBytes + 1);
    EXPECT_TRUE(bytes.has_value()) << e->name;
    if (!bytes || is_lfs_pointer(*bytes)) continue;
    const std::string rel = fs::path(*e->enclosed_name()).lexically_normal().generic_string();
    for (fs::path p = fs::path(rel).parent_path(); !p.empty(); p = p.parent_path()) out[p.generic_string()] = "<dir>";
    out[rel] = *bytes;
  }
  return out;
}

// Text with runs (compresses) mixed with noise (does not).
std::string body(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  while (s.size() < n) {
    if (rng() % 3 == 0)
      s += static_cast<char>(rng());
    else
      s += "value trade item ";
  }
  s.resize(n);
  return s;
}

// A pool of plain threads standing in for the blocking pool.
struct Threads {
  std::vector<std::thread> threads;
  ZipExtractOptions options(std::size_t helpers, bool staging = false) {
    ZipExtractOptions o;
    o.helpers = helpers;
    o.destination_is_staging = staging;
    o.spawn = [this](std::function<void()> fn) { threads.emplace_back(std::move(fn)); };
    return o;
  }
  ~Threads() {
    for (auto& t : threads) t.join();
  }
};

// How an extraction may spread its work: helpers, and whether the destination is a staging
// folder (files in fresh folders written under their own names).
struct Spread {
  std::size_t helpers;
  bool staging;
};
constexpr Spread kSpreads[] = {{0, false}, {1, false}, {3, false}, {7, false}, {0, true}, {7, true}};

const std::string kPointer = "version https://git-lfs.github.com/spec/v1\noid sha256:0123\nsize 12\n";

TEST(ZipStreaming, SameFilesAsThePlainPathForEveryMethodAndThreadCount) {
  const std::vector<std::uint16_t> methods = {zm::kStore, zm::kDeflate, zm::kBzip2, zm::kLzma, zm::kZstd, zm::kXz};
  for (const auto method : methods) {
    ZipBuilder b;
    b.dir("img/");
    // Sizes around the decoder's piece (1 MiB) and the pointer probe, many small entries.
    const std::vector<std::size_t> sizes = {0, 1, 41, 1024, 1025, 65536, 1u << 20, (2u << 20) + 17};
    for (std::size_t i = 0; i < sizes.size(); ++i)
      b.file("big/f" + std::to_string(i) + ".bin", body(sizes[i], static_cast<unsigned>(i + method)), method);
    for (int i = 0; i < 60; ++i)
      b.file("img/p" + std::to_string(i) + ".png", body(200 + i * 37, static_cast<unsigned>(i)), method);
    b.file("lfs.bin", kPointer, method);
    b.file("dup.txt", "first", method);
    b.file("../outside.txt", "x", method);
    b.file("a/./b/../c.txt", "inside", method);
    b.file("dup.txt", "second", method);
    const std::string archive = b.build();
    const auto want = expected_files(archive);

    for (const auto& [helpers, staging] : kSpreads) {
      SCOPED_TRACE("method " + std::to_string(method) + ", helpers " + std::to_string(helpers) +
                   (staging ? ", staging" : ""));
      test::TempDir tmp;
      Threads pool;
      auto r = extract_zip_to_dir(archive, tmp.path() / "out", pool.options(helpers, staging));
      ASSERT_TRUE(r.has_value()) << r.error();
      EXPECT_EQ(r->written, sizes.size() + 60 + 3);
      EXPECT_EQ(r->skipped, 2u);  // the pointer and the name outside
      EXPECT_EQ(r->lfs_pointer_names, std::vector<std::string>{"lfs.bin"});
      auto got = tree(tmp.path() / "out");
      got.erase("img");  // the folder entry's folder exists either way
      auto w = want;
      w.erase("img");
      EXPECT_EQ(got.size(), w.size());
      for (const auto& [name, bytes] : w) {
        ASSERT_TRUE(got.contains(name)) << name;
        EXPECT_TRUE(got[name] == bytes) << name << ": " << got[name].size() << " bytes, want " << bytes.size();
      }
      EXPECT_EQ(got["dup.txt"], "second");
    }
  }
}

TEST(ZipStreaming, StreamGivesTheBytesOfReadUnderEveryCeiling) {
  const std::string content = body((2u << 20) + 5, 7);
  for (const auto method : {zm::kStore, zm::kDeflate, zm::kBzip2, zm::kLzma, zm::kZstd, zm::kXz}) {
    const std::string archive = ZipBuilder().file("x", content, method).build();
    auto za = zip::ZipArchive::open(archive);
    ASSERT_TRUE(za.has_value());
    auto e = za->entry(0);
    ASSERT_TRUE(e.has_value());
    for (const std::uint64_t max :
         {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{1} << 20, std::uint64_t{content.size() - 1},
          std::uint64_t{content.size()}, std::uint64_t{content.size() + 1}}) {
      SCOPED_TRACE("method " + std::to_string(method) + ", ceiling " + std::to_string(max));
      auto whole = test::read_whole(*za, *e, max);
      ASSERT_TRUE(whole.has_value()) << whole.error();
      std::string pieces;
      auto s = za->stream(*e, max, [&](std::string_view p) -> std::expected<void, std::string> {
        pieces.append(p);
        return {};
      });
      ASSERT_TRUE(s.has_value()) << s.error();
      EXPECT_TRUE(pieces == *whole);
      EXPECT_EQ(s->size, whole->size());
      EXPECT_EQ(s->complete, max >= content.size());
    }
  }
}

TEST(ZipStreaming, WriterErrorsAndCorruptDataAreReportedAsThePlainPathDoes) {
  const std::string content = body(300000, 3);
  ZipEntrySpec bad_crc;
  bad_crc.name = "x";
  bad_crc.content = content;
  bad_crc.method = zm::kDeflate;
  bad_crc.crc = 1234;
  const std::string archive = ZipBuilder().add(bad_crc).build();
  auto za = zip::ZipArchive::open(archive);
  auto e = za->entry(0);
  const auto ok = [](std::string_view) -> std::expected<void, std::string> { return {}; };
  auto plain = test::read_whole(*za, *e, 1 << 30);
  auto streamed = za->stream(*e, 1 << 30, ok);
  ASSERT_FALSE(plain.has_value());
  ASSERT_FALSE(streamed.has_value());
  EXPECT_EQ(streamed.error(), plain.error());

  const std::string good = ZipBuilder().file("x", content, zm::kDeflate).build();
  auto zg = zip::ZipArchive::open(good);
  int calls = 0;
  auto failed = zg->stream(*zg->entry(0), 1 << 30, [&](std::string_view) -> std::expected<void, std::string> {
    ++calls;
    return std::unexpected(std::string("disk full"));
  });
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error(), "disk full");
  EXPECT_EQ(calls, 1);
}

// A failure in the middle: the files before it are in place, nothing after it is, the
// error is that entry's own, and no staging files stay behind, with helpers or without,
// and also where the files were written under their own names.
TEST(ZipStreaming, FailureMidwayKeepsArchiveOrderWithHelpers) {
  ZipBuilder b;
  for (int i = 0; i < 20; ++i)
    b.file("f" + std::to_string(i) + ".txt", body(50000, static_cast<unsigned>(i)), zm::kDeflate);
  ZipEntrySpec bad;
  bad.name = "bad.txt";
  bad.content = body(50000, 99);
  bad.method = zm::kDeflate;
  bad.crc = 1;
  b.add(bad);
  for (int i = 20; i < 40; ++i)
    b.file("f" + std::to_string(i) + ".txt", body(50000, static_cast<unsigned>(i)), zm::kDeflate);
  const std::string archive = b.build();
  for (const auto& [helpers, staging] : kSpreads) {
    SCOPED_TRACE("helpers " + std::to_string(helpers) + (staging ? ", staging" : ""));
    test::TempDir tmp;
    Threads pool;
    auto r = extract_zip_to_dir(archive, tmp.path(), pool.options(helpers, staging));
    ASSERT_FALSE(r.has_value());
    EXPECT_EQ(r.error(), "zip entry 'bad.txt' fails its CRC-32 check");
    const auto got = tree(tmp.path());
    EXPECT_EQ(got.size(), 20u);
    for (int i = 0; i < 20; ++i) EXPECT_TRUE(got.contains("f" + std::to_string(i) + ".txt")) << i;
  }
}

// The items variant sends its progress in archive order, also when helpers decode.
TEST(ZipStreaming, ItemsProgressInArchiveOrderWithHelpers) {
  ZipBuilder b;
  b.file("readme.txt", "r");
  for (int i = 0; i < 30; ++i)
    b.file("i" + std::to_string(i) + ".png", body(20000, static_cast<unsigned>(i)), zm::kDeflate);
  b.file("../x.png", "x");
  b.file("manifest.json", "{}");
  test::TempDir tmp;
  test::FakeEventSink events;
  Threads pool;
  auto r = extract_items_zip(b.build(), tmp.path(), events, pool.options(7));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->written, 31u);
  EXPECT_EQ(r->skipped, 2u);
  std::vector<std::uint32_t> done;
  for (const auto& e : events.named("asset-download-progress")) done.push_back(e.payload["done"].get<std::uint32_t>());
  std::vector<std::uint32_t> want;
  for (std::uint32_t i = 0; i < 30; ++i) want.push_back(i + 2);
  want.push_back(33);
  EXPECT_EQ(done, want);
}

// The shape of an image bundle: thousands of small files spread over nested folders, with
// a pointer file and a duplicate name among them. Every thread count gives the plain path's
// files and report, and leaves no temporary file behind.
TEST(ZipStreaming, ManySmallFilesInManyFoldersMatchThePlainPath) {
  ZipBuilder b;
  for (int i = 0; i < 3000; ++i) {
    const std::string name =
        "set" + std::to_string(i % 7) + "/group" + std::to_string(i % 23) + "/item" + std::to_string(i) + ".png";
    b.file(name, body(40 + (i * 131) % 3000, static_cast<unsigned>(i)), i % 3 == 0 ? zm::kStore : zm::kDeflate);
    if (i == 1500) b.file("set1/lfs.png", kPointer, zm::kDeflate);
  }
  b.file("set0/group0/item0.png", "the later copy wins");
  const std::string archive = b.build();
  const auto want = expected_files(archive);
  ASSERT_EQ(want.at("set0/group0/item0.png"), "the later copy wins");
  for (const auto& [helpers, staging] : kSpreads) {
    SCOPED_TRACE("helpers " + std::to_string(helpers) + (staging ? ", staging" : ""));
    test::TempDir tmp;
    Threads pool;
    auto r = extract_zip_to_dir(archive, tmp.path() / "out", pool.options(helpers, staging));
    ASSERT_TRUE(r.has_value()) << r.error();
    EXPECT_EQ(r->written, 3001u);
    EXPECT_EQ(r->skipped, 1u);
    EXPECT_EQ(r->lfs_pointer_names, std::vector<std::string>{"set1/lfs.png"});
    EXPECT_TRUE(tree(tmp.path() / "out") == want);
  }
}

// The same archive without the duplicate goes through the parallel path: its files match
// too, and so does the items variant's progress, in archive order.
TEST(ZipStreaming, ManySmallFilesProgressInArchiveOrder) {
  ZipBuilder b;
  std::uint32_t entries = 0;
  for (int i = 0; i < 2000; ++i, ++entries) {
    if (i % 250 == 0) {
      b.file("notes/n" + std::to_string(i) + ".txt", "dropped by the filter");
      ++entries;
    }
    b.file("g" + std::to_string(i % 17) + "/i" + std::to_string(i) + ".png",
           body(100 + i % 900, static_cast<unsigned>(i)), zm::kDeflate);
  }
  const std::string archive = b.build();
  test::TempDir tmp;
  test::FakeEventSink events;
  Threads pool;
  auto r = extract_items_zip(archive, tmp.path(), events, pool.options(7));
  ASSERT_TRUE(r.has_value()) << r.error();
  EXPECT_EQ(r->written, 2000u);
  EXPECT_EQ(r->skipped, 8u);
  std::vector<std::uint32_t> done;
  for (const auto& e : events.named("asset-download-progress")) {
    done.push_back(e.payload["done"].get<std::uint32_t>());
    EXPECT_EQ(e.payload["total"].get<std::uint32_t>(), entries);
  }
  ASSERT_EQ(done.size(), 2000u);
  for (std::size_t i = 0; i < done.size(); ++i) EXPECT_EQ(done[i], i + 1 + (i / 250 + 1)) << i;
}

// Several failing entries, the earliest of them behind slow entries so that helpers reach
// the later ones first: the error is always the earliest entry's, every file before it is
// in place and none after it, whatever the thread count. The failures are a bad checksum
// and a folder that cannot be made (a file stands where the folder would go).
TEST(ZipStreaming, TheEarliestFailingEntryWinsWithHelpers) {
  struct Case {
    const char* what;
    bool folder_blocked;  // the first failure is the blocked folder, not a checksum
  };
  for (const Case c : {Case{"checksum first", false}, Case{"blocked folder first", true}}) {
    ZipBuilder b;
    std::vector<std::string> before;
    for (int i = 0; i < 40; ++i) {
      before.push_back("slow/s" + std::to_string(i) + ".bin");
      b.file(before.back(), body(300000, static_cast<unsigned>(i)), zm::kBzip2);
    }
    if (c.folder_blocked) {
      b.file("blocked/x.txt", "cannot land");
    } else {
      ZipEntrySpec bad;
      bad.name = "first-bad.txt";
      bad.content = body(5000, 1);
      bad.method = zm::kDeflate;
      bad.crc = 1;
      b.add(bad);
    }
    for (int i = 0; i < 600; ++i) {
      b.file("fast" + std::to_string(i % 9) + "/f" + std::to_string(i) + ".txt", "small " + std::to_string(i),
             zm::kStore);
      if (i == 300) {
        ZipEntrySpec bad;
        bad.name = "late-bad.txt";
        bad.content = body(5000, 2);
        bad.method = zm::kDeflate;
        bad.crc = 2;
        b.add(bad);
      }
    }
    const std::string archive = b.build();
    for (const auto& [helpers, staging] : kSpreads) {
      SCOPED_TRACE(std::string(c.what) + ", helpers " + std::to_string(helpers) + (staging ? ", staging" : ""));
      test::TempDir tmp;
      if (c.folder_blocked) {
        std::ofstream(tmp.path() / "blocked") << "a file where the folder would go";
      }
      Threads pool;
      auto r = extract_zip_to_dir(archive, tmp.path(), pool.options(helpers, staging));
      ASSERT_FALSE(r.has_value());
      if (c.folder_blocked)
        EXPECT_EQ(r.error(), "cannot create folder '" + (fs::canonical(tmp.path()) / "blocked").string() +
                                 "': " + std::make_error_code(std::errc::not_a_directory).message());
      else
        EXPECT_EQ(r.error(), "zip entry 'first-bad.txt' fails its CRC-32 check");
      auto got = tree(tmp.path());
      got.erase("slow");
      if (c.folder_blocked) got.erase("blocked");
      EXPECT_EQ(got.size(), before.size()) << "only the files before the failure, and no folder made for later ones";
      for (const auto& name : before) EXPECT_TRUE(got.contains(name)) << name;
    }
  }
}

// A file where another entry needs a folder, either way round: the entry the plain order
// fails on gives the error, also with helpers.
TEST(ZipStreaming, AFileAndAFolderOfOneNameFailAsInArchiveOrder) {
  const std::string file_first = ZipBuilder().file("a", "file").file("x.txt", "x").file("a/b", "inner").build();
  const std::string folder_first = ZipBuilder().file("a/b", "inner").file("x.txt", "x").file("a", "file").build();
  for (const std::size_t helpers : {0u, 7u}) {
    SCOPED_TRACE("helpers " + std::to_string(helpers));
    {
      test::TempDir tmp;
      Threads pool;
      auto r = extract_zip_to_dir(file_first, tmp.path(), pool.options(helpers));
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with("cannot create folder '" + (fs::canonical(tmp.path()) / "a").string() + "'"))
          << r.error();
      EXPECT_EQ(slurp(tmp.path() / "a"), "file");
      EXPECT_EQ(slurp(tmp.path() / "x.txt"), "x");
    }
    {
      test::TempDir tmp;
      Threads pool;
      auto r = extract_zip_to_dir(folder_first, tmp.path(), pool.options(helpers));
      ASSERT_FALSE(r.has_value());
      EXPECT_TRUE(r.error().starts_with("cannot rename '")) << r.error();
      EXPECT_EQ(slurp(tmp.path() / "a" / "b"), "inner");
      EXPECT_EQ(slurp(tmp.path() / "x.txt"), "x");
      EXPECT_EQ(tree(tmp.path()).size(), 3u) << "no temporary file stays";
    }
  }
}

}  // namespace
}  // namespace vesko
