/*
 * Extracts archives built in memory into temporary folders and checks the counts, the error texts
 * and the files that end up on disk. Two entry points are covered: extract_zip_to_dir, which keeps
 * every kind of file, and extract_items_zip, which filters by name and reports progress.
 * ZipBuilder can also write false sizes, wrong checksums and hostile names, so limits are tested
 * without huge files. Most tests list the whole destination afterwards, which also reveals stray
 * temporary files.
 */
#include "assets/zip_extract.h"

#include <gtest/gtest.h>

#include <fstream>
#include <variant>

#include "assets/asset_util.h"
#include "common/fs.h"
#include "support/fake_event_sink.h"
#include "support/file_mode.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using test::ZipBuilder;
using test::ZipEntrySpec;
namespace zm = test::zipm;

// 512 MiB for one entry and 2 GiB for the whole archive, so four entries at the limit reach the
// total exactly.
constexpr std::uint64_t kEntryLimit = 536'870'912;
constexpr std::uint64_t kTotal = 2'147'483'648;
// The escaped bytes are an em dash in UTF-8, written this way so the text does not depend on the
// source encoding.
const std::string kRatioMessage = "archive compression ratio exceeded \xE2\x80\x94 possible zip bomb";

std::string slurp(const fs::path& p) {
  // A file that cannot be opened reads as an empty string, so comparing with non-empty content
  // also proves that the file exists.
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
void spit(const fs::path& p, std::string_view s) {
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

// Every regular file under `root`, as relative paths.
std::vector<std::string> files_under(const fs::path& root) {
  std::vector<std::string> out;
  // Folders are left out of the list, so tests that care about them ask for them separately. The
  // root must exist, or the iterator throws.
  for (const auto& e : fs::recursive_directory_iterator(root))
    if (e.is_regular_file()) out.push_back(fs::relative(e.path(), root).generic_string());
  // Directory order is unspecified. Sorting goes by byte value, so capitals come first and
  // expected lists must be written in that order.
  std::sort(out.begin(), out.end());
  return out;
}

// Entries with a name that is not enclosed are skipped before any size is counted, so
// a stored one makes a test archive long enough for the ratio check to allow a total.
void pad_for_total(ZipBuilder& b, std::uint64_t total) { b.file("../padding", std::string(total / 100 + 1, 'p')); }

struct LimitCase {
  const char* what;
  // One entry is made for each size, named f0, f1 and so on; the size is only claimed in the
  // headers.
  std::vector<std::uint64_t> declared;
  std::uint64_t pad_total;            // make the archive long enough for this total's ratio
  std::optional<std::size_t> length;  // exact archive length
  std::string error;                  // "" when the extraction succeeds
};

TEST(ZipExtractLimits, DeclaredSizesInOrder) {
  // The limits are checked in the order entry size, total, ratio, and rows that break two of them
  // show which is reported. The ratio is declared bytes against archive length: 60,000 + 40,000
  // over 1000 bytes is exactly 100 and passes, while one byte more fails.
  const std::vector<LimitCase> cases = {
      {"entry at the limit", {kEntryLimit}, kEntryLimit, {}, ""},
      {"entry one over", {kEntryLimit + 1}, kEntryLimit + 1, {}, "entry 'f0' exceeds 536870912 bytes"},
      {"entry size checked before ratio", {kEntryLimit + 1}, 0, {}, "entry 'f0' exceeds 536870912 bytes"},
      {"total exactly 2 GiB", {kEntryLimit, kEntryLimit, kEntryLimit, kEntryLimit}, kTotal, {}, ""},
      {"total one over",
       {kEntryLimit, kEntryLimit, kEntryLimit, kEntryLimit, 1},
       kTotal + 1,
       {},
       "archive exceeds 2147483648 uncompressed bytes"},
      // The last entry breaks both the total and the ratio: the total is reported.
      {"total checked before ratio",
       {kEntryLimit, kEntryLimit, kEntryLimit, kEntryLimit, kEntryLimit},
       kTotal,
       {},
       "archive exceeds 2147483648 uncompressed bytes"},
      {"ratio 100000 for 1000 bytes", {60'000, 40'000}, 0, 1000, ""},
      {"ratio 100001 for 1000 bytes", {60'000, 40'001}, 0, 1000, kRatioMessage},
      {"ratio without padding", {kEntryLimit}, 0, {}, kRatioMessage},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ZipBuilder b;
    // Every entry really holds the single byte "x", so the 2 GiB cases write almost nothing. The
    // passing rows also show that a declared size larger than the real one is no error.
    for (std::size_t i = 0; i < c.declared.size(); ++i) b.lie("f" + std::to_string(i), "x", c.declared[i]);
    // For the 2 GiB total this stores 21,474,837 bytes, which keeps the ratio just under 100.
    if (c.pad_total != 0) pad_for_total(b, c.pad_total);
    const std::string archive = b.build(c.length);
    if (c.length) {
      ASSERT_EQ(archive.size(), *c.length);
    }
    test::TempDir tmp;
    auto r = extract_zip_to_dir(archive, tmp.path() / "out");
    if (c.error.empty()) {
      ASSERT_TRUE(r) << r.error();
      EXPECT_EQ(r->written, c.declared.size());
      // The padding entry is the only one that can be skipped here, because its name leaves the
      // destination.
      EXPECT_EQ(r->skipped, c.pad_total != 0 ? 1u : 0u);
    } else {
      ASSERT_FALSE(r);
      EXPECT_EQ(r.error(), c.error);
    }
  }
}

// A zstd stream of `n` zero bytes, produced without holding them all.
std::string zstd_zeros(std::uint64_t n) {
  ZSTD_CCtx* cctx = ZSTD_createCCtx();
  // The same 1 MiB of zeros is fed again and again, so memory use does not grow with n.
  const std::string chunk(1 << 20, '\0');
  std::string out;
  std::string buf(ZSTD_CStreamOutSize(), '\0');
  for (std::uint64_t left = n; left > 0;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(left, chunk.size()));
    left -= take;
    ZSTD_inBuffer in{chunk.data(), take, 0};
    // Only the last chunk closes the frame; ending it earlier would give several frames. For n = 0
    // the loop never runs and the result is an empty string.
    const auto mode = left == 0 ? ZSTD_e_end : ZSTD_e_continue;
    for (bool more = true; more;) {
      ZSTD_outBuffer ob{buf.data(), buf.size(), 0};
      const std::size_t rem = ZSTD_compressStream2(cctx, &ob, &in, mode);
      out.append(buf.data(), ob.pos);
      // The end mode must be called until zstd reports nothing left to flush, or the frame would
      // be cut off. In continue mode it is enough that the input is used up, as data still held
      // inside comes out later.
      more = mode == ZSTD_e_end ? rem != 0 : in.pos < in.size;
    }
  }
  ZSTD_freeCCtx(cctx);
  return out;
}

TEST(ZipExtractLimits, ActualSizeOverTheLimitIsRefusedAndNotWritten) {
  ZipEntrySpec bomb;
  bomb.name = "bomb.bin";
  bomb.method = zm::kZstd;
  // Ten bytes pass the check on declared sizes, so only counting the real output can stop this
  // entry: 600 MiB is 629,145,600 bytes, above the limit of 536,870,912.
  bomb.declared_size = 10;
  bomb.raw_data = zstd_zeros(600ull << 20);
  const std::string archive = ZipBuilder().file("before.txt", "ok").add(bomb).build();
  test::TempDir tmp;
  auto r = extract_zip_to_dir(archive, tmp.path());
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "entry 'bomb.bin' exceeds 536870912 bytes after decompression");
  // The entry before it stays, but not even a partial bomb.bin may be left behind.
  EXPECT_EQ(files_under(tmp.path()), std::vector<std::string>{"before.txt"});
}

TEST(ZipExtract, EmptyArchiveCreatesTheFolder) {
  test::TempDir tmp;
  auto r = extract_zip_to_dir(ZipBuilder().build(), tmp.path() / "a" / "b");
  ASSERT_TRUE(r) << r.error();
  // Both levels were absent, so the destination and its parents are created even when there is
  // nothing to put in them.
  EXPECT_TRUE(fs::is_directory(tmp.path() / "a" / "b"));
  EXPECT_EQ(r->written + r->skipped + r->entry_count, 0u);
  EXPECT_TRUE(r->lfs_pointer_names.empty());
}

TEST(ZipExtract, RefusesAnEmptyDestinationAndNonArchives) {
  auto empty = extract_zip_to_dir(ZipBuilder().file("x.png", "x").build(), fs::path());
  ASSERT_FALSE(empty);
  EXPECT_FALSE(empty.error().empty());
  test::TempDir tmp;
  auto junk = extract_zip_to_dir("this is not a zip archive at all", tmp.path() / "d");
  ASSERT_FALSE(junk);
  // The archive has to be recognised before the destination is created, so a refused one leaves no
  // trace on disk.
  EXPECT_FALSE(fs::exists(tmp.path() / "d"));
}

TEST(ZipExtract, LfsPointerBounds) {
  const std::string line = "version https://git-lfs.github.com/spec/v1";
  // The text is 42 bytes long, so the names give the real sizes: 42 + 982 = 1024 is the last size
  // taken for a pointer. That entry is deflated to show that the size after decompression counts.
  const std::string archive = ZipBuilder()
                                  .file("p41", line.substr(0, 41))
                                  .file("p42", line)
                                  .file("p1024", line + std::string(1024 - 42, '\n'), zm::kDeflate)
                                  .file("p1025", line + std::string(1025 - 42, '\n'))
                                  .build();
  test::TempDir tmp;
  auto r = extract_zip_to_dir(archive, tmp.path());
  ASSERT_TRUE(r) << r.error();
  // The names come in archive order; sorted, "p1024" would stand before "p42".
  EXPECT_EQ(r->lfs_pointer_names, (std::vector<std::string>{"p42", "p1024"}));
  EXPECT_EQ(r->written, 2u);
  // Pointers count as skipped and are not written, while the two just outside the bounds are
  // ordinary files.
  EXPECT_EQ(r->skipped, 2u);
  EXPECT_EQ(files_under(tmp.path()), (std::vector<std::string>{"p1025", "p41"}));
}

TEST(ZipExtract, UnsafeNamesAreSkippedAndNormalisedNamesStayInside) {
  test::TempDir tmp;
  // Two levels down, so names that climb by one or two folders would still land inside tmp, where
  // the listing below would find them.
  const fs::path dest = tmp.path() / "deep" / "dest";
  const std::string archive = ZipBuilder()
                                  .file("../x.png", "1")
                                  .file("/x.png", "2")
                                  .file("C:x.png", "3")
                                  .file("c:\\x.png", "4")
                                  .file(std::string("a\0b.png", 7), "5")
                                  .file("..\\..\\x.png", "6")
                                  .file("a/../../x.png", "7")
                                  .file("\\x.png", "8")
                                  .file("./C:/x.png", "9")
                                  .file("a/./b.png", "ok1")
                                  .file("a/../b.png", "ok2")
                                  .file("w\\in.png", "ok3")
                                  .build();
  auto r = extract_zip_to_dir(archive, dest);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->skipped, 9u);
  EXPECT_EQ(r->written, 3u);
  EXPECT_EQ(r->entry_count, 12u);
  // Lists from tmp and not from dest, so a file written beside or above the destination would show
  // up.
  EXPECT_EQ(files_under(tmp.path()),
            (std::vector<std::string>{"deep/dest/a/b.png", "deep/dest/b.png", "deep/dest/w/in.png"}));
  EXPECT_EQ(slurp(dest / "a" / "b.png"), "ok1");
  EXPECT_EQ(slurp(dest / "b.png"), "ok2");
}

// Names Windows reserves for devices, or silently changes, stay off a Windows disk; other
// systems keep them as ordinary names.
TEST(ZipExtract, NamesWindowsReservesAreSkippedThere) {
  test::TempDir tmp;
  const std::vector<std::string> reserved = {"CON.txt", "dir/nul", "aux.tar.gz",  "Com1.png", "LPT9",
                                             "trail.",  "sp ace ", "dir/a:b.png", "d./x.png", "lpt\xC2\xB3.log"};
  ZipBuilder b;
  for (const auto& n : reserved) b.file(n, "x");
  // Close to reserved names but ordinary: a longer word, a two-digit port and a device name with a
  // digit after it. They must be written on every system.
  b.file("console.txt", "ok").file("com10.png", "ok").file("dir/nul2", "ok");
  auto r = extract_zip_to_dir(b.build(), tmp.path());
  ASSERT_TRUE(r) << r.error();
  // Asks the same function that tells which naming rules apply, so each system checks its own
  // branch.
  if (file_names_follow_windows_rules()) {
    EXPECT_EQ(r->skipped, reserved.size());
    EXPECT_EQ(files_under(tmp.path()), (std::vector<std::string>{"com10.png", "console.txt", "dir/nul2"}));
  } else {
    EXPECT_EQ(r->skipped, 0u);
    EXPECT_EQ(r->written, reserved.size() + 3);
  }
}

TEST(ZipExtract, FolderEntriesCreateNothingAndCountNowhere) {
  test::TempDir tmp;
  // A trailing slash or backslash marks a folder entry. Folders come into being only when a file
  // needs them, so "img" appears because of a.png and the other two never do.
  const std::string archive = ZipBuilder().dir("img/").dir("empty/").dir("win\\").file("img/a.png", "png").build();
  auto r = extract_zip_to_dir(archive, tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written, 1u);
  EXPECT_EQ(r->skipped, 0u);
  // Folder entries are part of this number but of neither written nor skipped, so the three need
  // not add up.
  EXPECT_EQ(r->entry_count, 4u);
  EXPECT_TRUE(fs::is_directory(tmp.path() / "img"));
  EXPECT_FALSE(fs::exists(tmp.path() / "empty"));
  EXPECT_FALSE(fs::exists(tmp.path() / "win"));
}

TEST(ZipExtract, OverwritesAndLeavesNoPartFile) {
  test::TempDir tmp;
  // Longer than its replacement, so an overwrite that did not cut the file would leave the old
  // tail visible.
  spit(tmp.path() / "a.json", "old content that is longer");
  spit(tmp.path() / "b.json.part", "from an earlier archive");  // an ordinary file: kept
  auto r = extract_zip_to_dir(ZipBuilder().file("a.json", "new").file("b.json", "bee", zm::kBzip2).build(), tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(slurp(tmp.path() / "a.json"), "new");
  EXPECT_EQ(slurp(tmp.path() / "b.json"), "bee");
  EXPECT_EQ(slurp(tmp.path() / "b.json.part"), "from an earlier archive");
  // The full listing shows that no temporary file of any name was left, and that the older .part
  // file was not taken for one.
  EXPECT_EQ(files_under(tmp.path()), (std::vector<std::string>{"a.json", "b.json", "b.json.part"}));
}

TEST(ZipExtract, TemporaryFilesNeverCollideWithEntryNames) {
  // Entries whose names look like temporary files, before and after the entry they
  // would shadow: every one of them ends up on disk with its own content.
  const std::vector<std::vector<std::pair<std::string, std::string>>> cases = {
      {{"X.part", "part first"}, {"X", "plain"}},
      {{"X", "plain"}, {"X.part", "part after"}},
      {{"d/X.tmp", "t"}, {"d/X", "x"}, {"d/X.download", "dl"}, {"d/.X.part", "hidden"}},
  };
  for (const auto& entries : cases) {
    test::TempDir tmp;
    ZipBuilder b;
    for (const auto& [name, content] : entries) b.file(name, content);
    auto r = extract_zip_to_dir(b.build(), tmp.path());
    ASSERT_TRUE(r) << r.error();
    EXPECT_EQ(r->written, entries.size());
    std::vector<std::string> names;
    for (const auto& [name, content] : entries) {
      // Reading each file back catches the case where one entry's temporary file replaced another
      // entry's final one.
      EXPECT_EQ(slurp(tmp.path() / name), content) << name;
      names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(files_under(tmp.path()), names);
  }
}

// Also in a staging destination, where files of fresh folders skip their temporary names:
// one that held something before is treated as any other.
TEST(ZipExtract, NeverFollowsAnExistingLinkUnderTheDestination) {
  for (const bool staging : {false, true}) {
    SCOPED_TRACE(staging ? "staging" : "plain");
    test::TempDir tmp;
    const fs::path dest = tmp.path() / "dest";
    const fs::path outside = tmp.path() / "outside";
    fs::create_directories(dest);
    fs::create_directories(outside);
    spit(outside / "victim.txt", "keep");
    std::error_code ec;
    // Three traps: a linked folder on the way to a file, a link in place of the file itself, and a
    // link with the name a temporary file might use. Each is made only if the one before
    // succeeded, and where links are not allowed the test is skipped.
    fs::create_directory_symlink(outside, dest / "linkdir", ec);
    if (!ec) fs::create_symlink(outside / "victim.txt", dest / "file.txt", ec);
    if (!ec) fs::create_symlink(outside / "victim.txt", dest / "c.txt.part", ec);
    if (ec) GTEST_SKIP() << "this system cannot create links here: " << ec.message();
    const std::string archive =
        ZipBuilder().file("linkdir/new.txt", "bad").file("file.txt", "bad").file("c.txt", "good").build();
    ZipExtractOptions options;
    options.destination_is_staging = staging;
    auto r = extract_zip_to_dir(archive, dest, options);
    ASSERT_TRUE(r) << r.error();
    // The entries behind linkdir and file.txt count as skipped and do not fail the extraction;
    // c.txt is written as usual.
    EXPECT_EQ(r->skipped, 2u);
    EXPECT_EQ(r->written, 1u);
    EXPECT_EQ(slurp(outside / "victim.txt"), "keep");
    EXPECT_FALSE(fs::exists(outside / "new.txt"));
    EXPECT_EQ(slurp(dest / "c.txt"), "good");
    EXPECT_FALSE(fs::is_symlink(dest / "c.txt"));
    EXPECT_TRUE(fs::is_symlink(dest / "c.txt.part"));  // neither followed nor used
  }
}

TEST(ZipExtract, KeepsOnlyTheOwnerExecuteBit) {
  struct Case {
    const char* name;
    // Without a value the entry records no Unix mode, as archives made on DOS-like systems do.
    std::optional<std::uint32_t> mode;
    bool exec;
  };
  // The octal modes start with 0100000 for a regular file. 0104755 adds set-user-id to 755, and
  // 0100654 gives execute to the group but not to the owner, so it must not become executable.
  const Case cases[] = {{"engine", 0104755, true},  // set-user-id is not applied
                        {"script", 0100700, true},
                        {"data", 0100644, false},
                        {"group-exec", 0100654, false},
                        {"dos", std::nullopt, false}};
  ZipBuilder b;
  for (const auto& c : cases) {
    ZipEntrySpec s;
    s.name = c.name;
    s.content = "#!/bin/sh\n";
    s.unix_mode = c.mode;
    b.add(s);
  }
  test::TempDir tmp;
  auto r = extract_zip_to_dir(b.build(), tmp.path());
  ASSERT_TRUE(r) << r.error();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(fs::exists(tmp.path() / c.name));
    // Where no permission bits are available, only the file's existence is checked.
    if (auto bits = test::permission_bits(tmp.path() / c.name)) {
      EXPECT_EQ((*bits & 0100u) != 0, c.exec);
      EXPECT_EQ(*bits & 07011u, 0u);  // set-id, sticky, group and other execute
    }
  }
}

TEST(ZipExtract, ReaderErrorStopsButKeepsWhatWasWritten) {
  ZipEntrySpec bad;
  bad.name = "bad.png";
  bad.content = "abc";
  // Not the CRC-32 of "abc", so reading this entry fails.
  bad.crc = 42;
  test::TempDir tmp;
  auto r = extract_zip_to_dir(ZipBuilder().file("good.png", "g").add(bad).file("after.png", "a").build(), tmp.path());
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("bad.png"), std::string::npos);
  // There is no rollback: files before the bad entry stay, the bad one is not left behind, and the
  // entries after it are never reached.
  EXPECT_EQ(files_under(tmp.path()), std::vector<std::string>{"good.png"});
}

TEST(ZipExtract, EveryMethodExtracts) {
  ZipBuilder b;
  const std::string body(10'000, 'q');
  // The method number is part of both name and content, so an entry decoded into the wrong file
  // would be noticed. In ZIP numbering 14 is LZMA and 95 is XZ.
  for (std::uint16_t m : {zm::kStore, zm::kDeflate, zm::kBzip2, zm::kLzma, zm::kZstd, zm::kXz})
    b.file("m" + std::to_string(m), body + std::to_string(m), m);
  test::TempDir tmp;
  auto r = extract_zip_to_dir(b.build(), tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written, 6u);
  EXPECT_EQ(slurp(tmp.path() / "m95"), body + "95");
  EXPECT_EQ(slurp(tmp.path() / "m14"), body + "14");
}

TEST(ZipExtractItems, FilterSkipsWithoutReadingAndProgressCountsBoth) {
  test::FakeEventSink events;
  // readme.txt declares more than the entry limit: it would fail if it were looked at.
  const std::string archive = ZipBuilder()
                                  .dir("Pets/")
                                  .file("Pets/Dog.PNG", "dog")
                                  .lie("readme.txt", "r", kEntryLimit * 3)
                                  .file("MANIFEST.JSON", "{}")
                                  .file("../evil.png", "e")
                                  .file("b.png", "b")
                                  .build();
  test::TempDir tmp;
  auto r = extract_items_zip(archive, tmp.path(), events);
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written, 3u);
  EXPECT_EQ(r->skipped, 2u);
  // Three written, two skipped (readme.txt and the name that leaves the folder) and one folder
  // entry make six.
  EXPECT_EQ(r->entry_count, 6u);
  EXPECT_EQ(files_under(tmp.path()), (std::vector<std::string>{"MANIFEST.JSON", "Pets/Dog.PNG", "b.png"}));
  const auto progress = events.named("asset-download-progress");
  ASSERT_EQ(progress.size(), 3u);
  // Events are sent only after a write, but the count includes skipped entries: Dog.PNG gives 1,
  // readme.txt silently makes it 2, MANIFEST.JSON gives 3, evil.png makes it 4 and b.png gives 5.
  // It ends below 6 because folders are in the total but never in done.
  const std::uint32_t done[] = {1, 3, 5};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(progress[i].target, "");
    EXPECT_EQ(to_json(progress[i].payload), "{\"done\":" + std::to_string(done[i]) + ",\"failed\":0,\"total\":6}");
  }
}

TEST(ZipExtractItems, ThreeFilesAndAFolderGiveOneTwoThreeOfFour) {
  test::FakeEventSink events;
  // The folder comes first, yet the first file reports 1, so folders do not advance the count and
  // the last event stays at 3 of 4.
  const std::string archive =
      ZipBuilder().dir("img/").file("img/a.png", "a").file("img/b.png", "b").file("manifest.json", "{}").build();
  test::TempDir tmp;
  auto r = extract_items_zip(archive, tmp.path(), events);
  ASSERT_TRUE(r) << r.error();
  std::vector<std::string> got;
  for (const auto& e : events.named("asset-download-progress")) got.push_back(to_json(e.payload));
  EXPECT_EQ(got,
            (std::vector<std::string>{"{\"done\":1,\"failed\":0,\"total\":4}", "{\"done\":2,\"failed\":0,\"total\":4}",
                                      "{\"done\":3,\"failed\":0,\"total\":4}"}));
}

TEST(ZipExtract, PlainVariantKeepsEveryFileKind) {
  test::TempDir tmp;
  // extract_items_zip would skip readme.txt; here the name plays no part in the choice, and a file
  // without an extension is kept as well.
  auto r = extract_zip_to_dir(ZipBuilder().file("readme.txt", "r").file("engine", "e").build(), tmp.path());
  ASSERT_TRUE(r) << r.error();
  EXPECT_EQ(r->written, 2u);
}

}  // namespace
}  // namespace vesko
