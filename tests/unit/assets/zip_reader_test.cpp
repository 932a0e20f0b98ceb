/*
 * Builds small zip archives in memory, opens them with ZipArchive and checks entry metadata,
 * decoded bytes and failures. Content reads go through read_entry, which decodes an entry with
 * both the plain reference and the reader's stream and fails the running test when they disagree.
 * It returns the reference result, so a test that compares those bytes with its own content also
 * covers the stream. The last test instead hands cut data straight to the reference decoder.
 */
#include "assets/zip_reader.h"

#include <gtest/gtest.h>

#include <random>

#include "support/zip_builder.h"
#include "support/zip_read_reference.h"

namespace vesko::zip {
namespace {

using test::ZipBuilder;
using test::ZipEntrySpec;
namespace zm = test::zipm;

// The entry read whole by the plain reference; the reader's streamed read must give the
// same bytes, or the same error.
std::expected<std::string, std::string> read_entry(const ZipArchive& za, const ZipEntry& e, std::uint64_t max) {
  auto whole = test::read_whole(za, e, max);
  std::string pieces;
  auto streamed = za.stream(e, max, [&](std::string_view p) -> std::expected<void, std::string> {
    pieces.append(p);
    return {};
  });
  // When the two disagree, exactly one holds an error, and the message picks that one. The operand
  // is evaluated only on failure, so error() is not called on a result that holds a value.
  EXPECT_EQ(streamed.has_value(), whole.has_value()) << (whole ? streamed.error() : whole.error());
  if (whole && streamed) {
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes instead of dumping both
    // binary strings.
    EXPECT_TRUE(pieces == *whole) << pieces.size() << " bytes streamed, " << whole->size() << " read whole";
    EXPECT_EQ(streamed->size, pieces.size());
  } else if (!whole && !streamed) {
    EXPECT_EQ(streamed.error(), whole.error());
  }
  return whole;
}

// Text with enough structure to compress and enough noise to exercise the codes.
std::string sample(std::size_t n, unsigned seed = 7) {
  // The standard fixes the output of mt19937 for a given seed, so each run tests the same bytes.
  std::mt19937 rng(seed);
  std::string s;
  s.reserve(n);
  const char* words[] = {"alpha ", "beta ", "gamma ", "delta\n", "epsilon ", "zeta "};
  while (s.size() < n) {
    // About one step in four adds a single random byte, which may be NUL, so the result must be
    // handled by length and not as a C string.
    if (rng() % 4 == 0)
      s.push_back(static_cast<char>(rng() & 0xFF));
    else
      s += words[rng() % 6];
  }
  // The last word can overshoot n by up to 7 bytes: with n = 5 and 4 bytes present, "epsilon "
  // makes 12, cut back to 5 here.
  s.resize(n);
  return s;
}

// The label becomes the suffix of the test name, so it must be unique and hold only letters,
// digits or underscores.
struct MethodCase {
  const char* label;
  std::uint16_t method;
};

class EveryMethod : public ::testing::TestWithParam<MethodCase> {};

TEST_P(EveryMethod, RoundTripsAndStopsAtTheCeiling) {
  const std::string content = sample(300'000);
  const std::string archive = ZipBuilder()
                                  .file("first.txt", "tiny", GetParam().method)
                                  .file("dir/second.bin", content, GetParam().method)
                                  .file("empty", "", GetParam().method)
                                  .build();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  // Fatal on purpose, since the indexes 0 to 2 used below need all three entries.
  ASSERT_EQ(za->size(), 3u);

  auto e = za->entry(1);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->name, "dir/second.bin");
  EXPECT_EQ(e->method, GetParam().method);
  EXPECT_EQ(e->declared_size, content.size());
  // One byte above the content, 300,001, so the ceiling cannot be what ends this read.
  auto all = read_entry(*za, *e, content.size() + 1);
  ASSERT_TRUE(all) << all.error();
  EXPECT_EQ(*all, content);

  // A ceiling below the real size gives exactly that many bytes and no error.
  auto part = read_entry(*za, *e, 100'001);
  ASSERT_TRUE(part) << part.error();
  EXPECT_EQ(part->size(), 100'001u);
  EXPECT_EQ(*part, content.substr(0, 100'001));

  auto first = read_entry(*za, *za->entry(0), 1000);
  ASSERT_TRUE(first) << first.error();
  EXPECT_EQ(*first, "tiny");
  auto empty = read_entry(*za, *za->entry(2), 1000);
  ASSERT_TRUE(empty) << empty.error();
  EXPECT_EQ(*empty, "");
}

INSTANTIATE_TEST_SUITE_P(Methods, EveryMethod,
                         ::testing::Values(MethodCase{"store", zm::kStore}, MethodCase{"deflate", zm::kDeflate},
                                           MethodCase{"bzip2", zm::kBzip2}, MethodCase{"lzma", zm::kLzma},
                                           MethodCase{"zstd", zm::kZstd}, MethodCase{"xz", zm::kXz}),
                         [](const auto& info) { return std::string(info.param.label); });

TEST(ZipReader, LzmaWithoutEndMarkerEndsAtTheDeclaredSize) {
  // Build the zip LZMA form without the end marker: the alone encoder always writes
  // one, so encode with a known size through the raw LZMA1 encoder instead.
  const std::string content = sample(50'000, 3);
  lzma_options_lzma opt;
  // The filter array keeps a pointer to opt, so opt must stay alive and unchanged until the
  // properties are encoded too.
  lzma_lzma_preset(&opt, 6);
  lzma_filter filters[] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
  // Twice the content plus 1024, here 101,024 bytes, leaves room for noise that does not compress.
  // The encoder advances pos to the bytes written, and the resize drops the rest.
  std::string raw(content.size() * 2 + 1024, '\0');
  std::size_t pos = 0;
  ASSERT_EQ(lzma_raw_buffer_encode(filters, nullptr, reinterpret_cast<const std::uint8_t*>(content.data()),
                                   content.size(), reinterpret_cast<std::uint8_t*>(raw.data()), &pos, raw.size()),
            LZMA_OK);
  raw.resize(pos);
  std::uint32_t props_size = 0;
  ASSERT_EQ(lzma_properties_size(&props_size, &filters[0]), LZMA_OK);
  std::string props(props_size, '\0');
  ASSERT_EQ(lzma_properties_encode(&filters[0], reinterpret_cast<std::uint8_t*>(props.data())), LZMA_OK);
  ZipEntrySpec s;
  s.name = "model.bin";
  s.content = content;
  s.method = zm::kLzma;
  // Zip puts a four-byte header before LZMA data: two version bytes, then the properties size in
  // little-endian order, here 5. The explicit length keeps the final NUL, which would otherwise
  // end the string.
  s.raw_data = std::string("\x10\x02\x05\x00", 4) + props + raw;
  ZipBuilder b;
  b.add(s);
  // The builder sets the end-marker flag for LZMA; clear it in the written archive.
  std::string archive = b.build();
  // The flags sit at offset 6 of the local header, which starts the archive, and at offset 8 of
  // the central one. Both copies are cleared so that the headers agree.
  for (std::size_t off : {std::size_t{6}, archive.find("PK\x01\x02") + 8}) archive[off] &= ~0x02;
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  auto bytes = read_entry(*za, *za->entry(0), 1 << 20);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, content);
}

TEST(ZipReader, NamesAreUtf8OrCp437AndFoldersEndWithEitherSlash) {
  ZipEntrySpec cp;
  cp.name = "\x80\x81\xE1.txt";  // C-cedilla, u-umlaut, sharp s in CP437
  cp.utf8 = false;
  ZipEntrySpec u8;
  u8.name = "caf\xC3\xA9.txt";
  ZipEntrySpec bad;
  bad.name = "x\xFFy";
  // The order fixes the indexes used below: three names in different encodings, two folders, then
  // a file with a backslash inside its name.
  const std::string archive = ZipBuilder().add(cp).add(u8).add(bad).dir("pics/").dir("win\\").file("a\\b", "").build();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  // Each CP437 byte becomes its UTF-8 form, for example 0x80 becomes C3 87, while raw_name keeps
  // the bytes as stored.
  EXPECT_EQ(za->entry(0)->name, "\xC3\x87\xC3\xBC\xC3\x9F.txt");
  EXPECT_EQ(za->entry(0)->raw_name, cp.name);
  EXPECT_EQ(za->entry(1)->name, "caf\xC3\xA9.txt");
  // The byte FF is never valid in UTF-8, so it turns into the replacement character U+FFFD,
  // written EF BF BD.
  EXPECT_EQ(za->entry(2)->name, "x\xEF\xBF\xBDy");
  EXPECT_FALSE(za->entry(1)->is_dir());
  EXPECT_TRUE(za->entry(3)->is_dir());
  EXPECT_TRUE(za->entry(4)->is_dir());
  EXPECT_FALSE(za->entry(5)->is_dir());
  EXPECT_EQ(za->entry(5)->enclosed_name(), "a/b");
}

TEST(ZipReader, NulInANameIsKept) {
  // The length 7 is needed because a plain literal would stop at the NUL and give the name "a".
  const std::string archive = ZipBuilder().file(std::string("a\0b.png", 7), "x").build();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  EXPECT_EQ(za->entry(0)->name, std::string("a\0b.png", 7));
  // The name is reported whole, but no path for extraction is offered for it.
  EXPECT_EQ(za->entry(0)->enclosed_name(), std::nullopt);
}

TEST(ZipReader, Zip64FieldsAndEndRecords) {
  ZipEntrySpec s;
  s.name = "big.bin";
  s.content = sample(5000);
  s.method = zm::kDeflate;
  s.zip64 = true;
  ZipEntrySpec lie = s;
  lie.name = "lie.bin";
  lie.declared_size = 6'000'000'000ull;  // beyond 32 bits: only a ZIP64 field can say it
  const std::string archive = ZipBuilder().add(s).add(lie).build_zip64_end();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  ASSERT_EQ(za->size(), 2u);
  auto e = za->entry(0);
  ASSERT_TRUE(e) << e.error();
  EXPECT_EQ(e->declared_size, 5000u);
  EXPECT_EQ(*read_entry(*za, *e, 10'000), s.content);
  // Only the metadata of this entry is checked: the declared size is passed on as written,
  // although the content has 5000 bytes.
  EXPECT_EQ(za->entry(1)->declared_size, 6'000'000'000ull);
}

TEST(ZipReader, UnixModeOnlyFromUnixArchivers) {
  ZipEntrySpec x;
  x.name = "engine";
  // Octal: 0100000 marks a regular file and 0755 holds its permissions. The value must come back
  // whole, type bits included.
  x.unix_mode = 0100755;
  const std::string archive = ZipBuilder().add(x).file("plain", "").build();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za);
  EXPECT_EQ(za->entry(0)->unix_mode(), 0100755u);
  EXPECT_EQ(za->entry(1)->unix_mode(), std::nullopt);
}

std::string with_byte(std::string s, std::size_t at, char v) {
  s[at] = v;
  return s;
}

TEST(ZipReader, DamagedArchivesFailWithAText) {
  const std::string good = ZipBuilder().file("a.txt", sample(4000), zm::kDeflate).file("b.txt", "bee").build();
  const std::size_t cd = good.find("PK\x01\x02");
  const std::size_t eocd = good.rfind("PK\x05\x06");
  struct Case {
    const char* what;
    std::string archive;
    // False means the damage lies outside what open checks, so the failure must come from entry()
    // or from the read.
    bool open_fails;
  };
  // Byte 19 of the end record is the top byte of the little-endian directory offset, so 0x7F there
  // points about 2 GB in. Byte 40 lies past the 30-byte local header and the 5-byte name, in the
  // compressed data if no extra field precedes it.
  const Case cases[] = {
      {"empty buffer", "", true},
      {"no end record", good.substr(0, eocd), true},
      {"central directory cut", good.substr(0, cd + 10) + good.substr(eocd), true},
      {"central signature broken", with_byte(good, cd, 'X'), true},
      {"directory offset past the end", with_byte(good, eocd + 19, '\x7F'), true},
      {"local signature broken", with_byte(good, 0, 'X'), false},
      {"deflate data corrupt", with_byte(good, 40, '\xFF'), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto za = ZipArchive::open(c.archive);
    if (c.open_fails) {
      ASSERT_FALSE(za);
      EXPECT_FALSE(za.error().empty());
      continue;
    }
    ASSERT_TRUE(za) << za.error();
    auto e = za->entry(0);
    // Either stage may report the damage; an error from entry() only has to carry a text, while
    // one from the read must also name the entry.
    if (!e) {
      EXPECT_FALSE(e.error().empty());
      continue;
    }
    auto r = read_entry(*za, *e, 1 << 20);
    ASSERT_FALSE(r);
    EXPECT_NE(r.error().find("a.txt"), std::string::npos) << r.error();
  }
}

TEST(ZipReader, CrcMismatchAndUnknownMethodAndEncryptionAreErrors) {
  ZipEntrySpec crc;
  crc.name = "crc";
  crc.content = "hello";
  crc.crc = 1234;
  ZipEntrySpec method;
  method.name = "method";
  method.method = 98;
  // Ready-made data spares the builder from having to compress with a method that the reader is
  // expected to refuse.
  method.raw_data = "xx";
  ZipEntrySpec enc;
  enc.name = "enc";
  enc.content = "x";
  // Bit 0 of the flags marks an encrypted entry.
  enc.extra_flags = 1;
  const std::string archive = ZipBuilder().add(crc).add(method).add(enc).build();
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za);
  for (std::size_t i = 0; i < 3; ++i) {
    auto e = za->entry(i);
    // Listing these entries must still work; only reading them fails.
    ASSERT_TRUE(e);
    auto r = read_entry(*za, *e, 100);
    EXPECT_FALSE(r) << i;
  }
  // A read cut short by the ceiling does not judge the CRC.
  EXPECT_EQ(*read_entry(*za, *za->entry(0), 3), "hel");
}

TEST(ZipReader, TruncatedStreamsAreErrors) {
  const std::string content = sample(100'000);
  // Stored entries are left out, as their raw bytes have no stream structure that could show a
  // cut.
  for (std::uint16_t m : {zm::kDeflate, zm::kBzip2, zm::kLzma, zm::kZstd, zm::kXz}) {
    SCOPED_TRACE(m);
    ZipEntrySpec s;
    s.name = "t";
    s.content = content;
    s.method = m;
    ZipBuilder probe;
    probe.add(s);
    const std::string full = probe.build();
    auto za = ZipArchive::open(full);
    ASSERT_TRUE(za);
    // Taken from the intact archive, so half of it ends inside the compressed stream. For LZMA the
    // decoder call also passes 2, the end-marker flag.
    const std::size_t csize = za->entry(0)->compressed_size;
    // Same entry with its compressed data cut in half.
    auto data = test::decode_stream(
        m, m == zm::kLzma ? 2 : 0,
        std::span(reinterpret_cast<const std::uint8_t*>(full.data()) + za->entry(0)->data_offset, csize / 2),
        content.size(), 1 << 20, 0);
    // Half a stream must give an error, not a shorter success.
    EXPECT_FALSE(data);
  }
}

}  // namespace
}  // namespace vesko::zip
