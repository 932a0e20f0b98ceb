/*
 * Runs the streaming Deflate64 inflater on hand-made bit streams and on 7-Zip output, and holds it
 * to a plainer reference inflater. BitWriter assembles a stream, inflate_both feeds it to both
 * decoders and hands back the reference's answer, so a single check on that answer covers the two.
 * An answer is true for a finished stream, false when decoding stopped early at the output ceiling
 * or at the sink's wish, and an error for malformed data. The tests that need 7z skip themselves
 * where it is not installed.
 */
#include "assets/deflate64.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>

#include "assets/zip_reader.h"
#include "support/deflate64_reference.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "support/zip_read_reference.h"

namespace vesko::zip {
namespace {

// Writes a deflate bit stream by hand, least significant bit first.
class BitWriter {
 public:
  // Plain fields such as block headers and extra bits go lowest bit first, so bits(1, 2) pushes 1
  // and then 0.
  void bits(std::uint32_t v, int n) {
    for (int i = 0; i < n; ++i) push((v >> i) & 1);
  }
  // Huffman codes go most significant bit first.
  void code(std::uint32_t c, int len) {
    for (int i = len - 1; i >= 0; --i) push((c >> i) & 1);
  }
  // Fixed-code literal/length symbol.
  void fixed_sym(int sym) {
    // The four ranges of the fixed literal/length code. For example 'a' is 97, so it becomes 0x30
    // + 97 = 0x91 in 8 bits; the end marker 256 becomes seven zero bits; 285 becomes 0xC0 + 5 =
    // 0xC5 in 8 bits.
    if (sym < 144)
      code(0x30 + sym, 8);
    else if (sym < 256)
      code(0x190 + (sym - 144), 9);
    else if (sym < 280)
      code(sym - 256, 7);
    else
      code(0xC0 + (sym - 280), 8);
  }
  // With the fixed codes a distance symbol is simply its own number in five bits, sent highest bit
  // first.
  void fixed_dist(int d) { code(d, 5); }
  void align() {
    while (nbits_ != 0) push(0);
  }
  // Goes straight to the output and past the bits still held in cur_, so call align() first;
  // otherwise the byte would land ahead of them.
  void byte(std::uint8_t b) { out_.push_back(static_cast<char>(b)); }
  std::string done() {
    // Pads the last partial byte with zero bits. When already aligned this adds nothing, so
    // calling done() again returns the same bytes.
    align();
    return out_;
  }

 private:
  void push(unsigned bit) {
    // The first bit pushed ends up as the lowest bit of the byte, which is the packing order
    // deflate uses.
    cur_ |= bit << nbits_;
    if (++nbits_ == 8) {
      out_.push_back(static_cast<char>(cur_));
      cur_ = 0;
      nbits_ = 0;
    }
  }
  std::string out_;
  unsigned cur_ = 0;
  int nbits_ = 0;
};

// The span only borrows the string's bytes, so the string must outlive every use of it.
std::span<const std::uint8_t> as_span(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Both inflaters on one stream: the table-driven streaming one must give the plain one's
// bytes, result and error text. Answers the plain one's result, its bytes in `out`.
std::expected<bool, std::string> inflate_both(const std::string& stream, std::string& out, std::uint64_t max) {
  // `out` may already hold text, so only what is appended after this point is compared with the
  // streamed pieces.
  const std::size_t before = out.size();
  auto plain = test::inflate64(as_span(stream), out, max);
  std::string pieces;
  auto fast = inflate64_stream(as_span(stream), max, [&](const std::uint8_t* d, std::size_t n) {
    // Each piece is copied at once, and returning true asks the inflater to go on.
    pieces.append(reinterpret_cast<const char*>(d), n);
    return true;
  });
  EXPECT_EQ(plain.has_value(), fast.has_value());
  if (plain && fast) {
    EXPECT_EQ(*plain, *fast);
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not megabytes of binary
    // data.
    EXPECT_TRUE(pieces == out.substr(before)) << pieces.size() << " bytes, want " << out.size() - before;
  } else if (!plain && !fast) {
    EXPECT_EQ(plain.error(), fast.error());
  }
  return plain;
}

std::string random_bytes(std::size_t n, unsigned seed) {
  // The standard fixes the output of mt19937 for a given seed, so the same arguments give the same
  // bytes on every platform.
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(rng() & 0xFF);
  return s;
}

// A stored block of `data` (at most 65535 bytes), not final.
void stored(BitWriter& w, const std::string& data) {
  // Header of a stored block: a clear final bit, type 0, padding to a byte boundary, then the
  // length and its complement, low byte first. For 65535 bytes that is FF FF 00 00. A longer
  // string would not fit the two length bytes.
  w.bits(0, 1);
  w.bits(0, 2);
  w.align();
  w.byte(data.size() & 0xFF);
  w.byte(data.size() >> 8);
  w.byte(~data.size() & 0xFF);
  w.byte((~data.size() >> 8) & 0xFF);
  for (char c : data) w.byte(static_cast<std::uint8_t>(c));
}

TEST(Deflate64, LengthCode285CarriesSixteenExtraBits) {
  BitWriter w;
  w.bits(1, 1);  // final
  w.bits(1, 2);  // fixed codes
  w.fixed_sym('a');
  w.fixed_sym(285);
  // In plain deflate symbol 285 means exactly 258 bytes and has no extra bits. Here the 16 bits
  // add to a base of 3, giving 60,003 copies after the one literal, hence the 60,004 bytes
  // expected below.
  w.bits(60'000, 16);  // length 3 + 60000
  w.fixed_dist(0);     // distance 1
  w.fixed_sym(256);
  const std::string stream = w.done();
  std::string out;
  auto r = inflate_both(stream, out, 1 << 20);
  ASSERT_TRUE(r) << r.error();
  EXPECT_TRUE(*r);
  EXPECT_EQ(out, std::string(60'004, 'a'));
}

TEST(Deflate64, DistanceCodes30And31ReachBeyond32KiB) {
  // 65,535 bytes is both the most one stored block can carry and just enough history for the
  // farthest distance tried.
  const std::string head = random_bytes(65'535, 11);
  struct Case {
    int code;
    std::uint32_t extra;
    std::uint32_t distance;
  };
  // Code 30 starts at distance 32,769 and code 31 at 49,153, each plus 14 extra bits. The last
  // case stops at 16,382 because 16,383 would mean distance 65,536, one more than the history
  // holds.
  for (const Case c : {Case{30, 0, 32'769}, Case{30, 16'383, 49'152}, Case{31, 0, 49'153}, Case{31, 16'382, 65'535}}) {
    SCOPED_TRACE(c.distance);
    BitWriter w;
    stored(w, head);
    w.bits(1, 1);
    w.bits(1, 2);
    w.fixed_sym(265);  // length 11 + 1 extra bit
    w.bits(1, 1);      // length 12
    w.fixed_dist(c.code);
    w.bits(c.extra, 14);
    w.fixed_sym(256);
    const std::string stream = w.done();
    std::string out;
    auto r = inflate_both(stream, out, 1 << 20);
    ASSERT_TRUE(r) << r.error();
    ASSERT_EQ(out.size(), head.size() + 12);
    // Each distance is larger than the 12 bytes copied, so the match never reads its own output
    // and a plain slice of the head is the right answer. At distance 65,535 the slice starts at
    // offset 0.
    EXPECT_EQ(out.substr(head.size()), head.substr(head.size() - c.distance, 12));
  }
}

TEST(Deflate64, MalformedStreamsFail) {
  struct Case {
    const char* what;
    std::string stream;
  };
  BitWriter too_far;  // distance 2 with one byte of output
  too_far.bits(1, 1);
  too_far.bits(1, 2);
  too_far.fixed_sym('x');
  // Symbol 257 is a match of length 3, and distance symbol 1 below means two bytes back.
  too_far.fixed_sym(257);
  too_far.fixed_dist(1);
  too_far.fixed_sym(256);
  BitWriter type3;
  type3.bits(1, 1);
  type3.bits(3, 2);
  BitWriter nlen;
  nlen.bits(1, 1);
  nlen.bits(0, 2);
  nlen.align();
  // Length 5 followed by 5 again, where the complement FA FF would be needed.
  for (int b : {5, 0, 5, 0}) nlen.byte(static_cast<std::uint8_t>(b));
  BitWriter nofinal;  // a non-final empty block and then nothing
  nofinal.bits(0, 1);
  nofinal.bits(1, 2);
  nofinal.fixed_sym(256);
  const Case cases[] = {{"empty", ""},
                        {"distance before the start", too_far.done()},
                        {"block type 3", type3.done()},
                        {"stored length check", nlen.done()},
                        {"ends without a final block", nofinal.done()}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    std::string out;
    auto r = inflate_both(c.stream, out, 1 << 20);
    EXPECT_FALSE(r);
    // Every shorter prefix fails too, the same way in both.
    for (std::size_t cut = 0; cut < c.stream.size(); ++cut) {
      std::string part;
      // Cutting a stream short must yield an error, never a false or a partial success. For the
      // empty stream this loop has no rounds.
      EXPECT_FALSE(inflate_both(c.stream.substr(0, cut), part, 1 << 20)) << cut;
    }
  }
}

TEST(Deflate64, StopsAtTheOutputCeiling) {
  BitWriter w;
  w.bits(1, 1);
  w.bits(1, 2);
  w.fixed_sym('a');
  w.fixed_sym(285);
  // The match is 3 + 65,535 = 65,538 bytes long, so the ceiling of 1000 falls inside it and the
  // copy itself has to be cut.
  w.bits(65'535, 16);
  w.fixed_dist(0);
  w.fixed_sym(256);
  const std::string stream = w.done();
  std::string out;
  auto r = inflate_both(stream, out, 1000);
  ASSERT_TRUE(r) << r.error();
  // Reaching the ceiling is reported as a value of false, not as an error, and the bytes up to it
  // are kept.
  EXPECT_FALSE(*r);
  EXPECT_EQ(out.size(), 1000u);
}

// Archives written by 7-Zip's deflate64 encoder, made at test time.
TEST(Deflate64, ReadsArchivesFrom7Zip) {
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
  test::TempDir tmp;
  // 40 KiB of noise repeated: only distances beyond 32 KiB can shrink the second copy;
  // a long run of one byte gives matches far longer than 258.
  const std::string noise = random_bytes(40'000, 5);
  const std::string content = noise + noise + std::string(200'000, 'z') + noise.substr(0, 1000);
  {
    // The inner scope closes the stream, so all bytes are on disk before 7z reads the file.
    std::ofstream f(tmp.path() / "data.bin", std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::string cmd =
      "cd '" + tmp.path().string() + "' && 7z a -tzip -mm=Deflate64 -mx=9 out.zip data.bin >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(tmp.path() / "out.zip", std::ios::binary);
  // The extra parentheses keep this from being parsed as a function declaration.
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  auto e = za->entry(0);
  ASSERT_TRUE(e) << e.error();
  // 9 is the ZIP method number of Deflate64; without this check the test could pass on an archive
  // packed some other way.
  EXPECT_EQ(e->method, 9);
  // The second copy of the noise was matched from 40,000 bytes back.
  EXPECT_LT(e->compressed_size, 50'000u);
  // The limit is one byte above the expected size, so output that ran too long would show up in
  // the comparison.
  auto bytes = test::read_whole(*za, *e, content.size() + 1);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, content);
}

// A stream of several MiB from 7-Zip (pieces handed on, the window moved many times):
// equal output under every ceiling and for cut-off streams.
TEST(Deflate64, TableDrivenInflaterMatchesThePlainOne) {
  if (std::system("command -v 7z >/dev/null 2>&1") != 0) GTEST_SKIP() << "7z is not installed";
  test::TempDir tmp;
  std::string content;
  std::mt19937 rng(9);
  const std::string noise = random_bytes(70'000, 3);
  while (content.size() < (3u << 20)) {
    switch (rng() % 4) {
      // The four kinds of data mix literals, far matches into shared noise, long runs and short
      // copies of recent output, so the decoder meets many match lengths and distances.
      case 0:
        content += random_bytes(1 + rng() % 5000, static_cast<unsigned>(rng()));
        break;
      case 1:
        // The slice ends at 59,999 + 9,000 = 68,999 at the latest, inside the 70,000 bytes of
        // noise.
        content += noise.substr(rng() % 60'000, 1 + rng() % 9000);
        break;
      case 2:
        content += std::string(1 + rng() % 70'000, static_cast<char>(rng()));
        break;
      default:
        content +=
            content.substr(content.size() - std::min<std::size_t>(content.size(), 1 + rng() % 65'000), 1 + rng() % 300);
        break;
    }
  }
  {
    std::ofstream f(tmp.path() / "data.bin", std::ios::binary);
    f.write(content.data(), static_cast<std::streamsize>(content.size()));
  }
  const std::string cmd =
      "cd '" + tmp.path().string() + "' && 7z a -tzip -mm=Deflate64 -mx=7 out.zip data.bin >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0);
  std::ifstream in(tmp.path() / "out.zip", std::ios::binary);
  const std::string archive((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto za = ZipArchive::open(archive);
  ASSERT_TRUE(za) << za.error();
  auto e = za->entry(0);
  ASSERT_TRUE(e) << e.error();
  // Cuts out the bare compressed bytes, without the ZIP headers, since both inflaters take a raw
  // stream.
  const std::string stream =
      archive.substr(static_cast<std::size_t>(e->data_offset), static_cast<std::size_t>(e->compressed_size));
  for (const std::uint64_t max :
       {std::uint64_t{0}, std::uint64_t{1}, std::uint64_t{65'536}, std::uint64_t{262'145},
        std::uint64_t{content.size() - 1}, std::uint64_t{content.size()}, std::uint64_t{1} << 30}) {
    SCOPED_TRACE(max);
    std::string out;
    auto r = inflate_both(stream, out, max);
    ASSERT_TRUE(r) << r.error();
    // A ceiling equal to the content size still counts as finished; one byte less does not.
    EXPECT_EQ(*r, max >= content.size());
    EXPECT_TRUE(out == content.substr(0, static_cast<std::size_t>(max)));
  }
  for (const std::size_t cut :
       {std::size_t{1}, std::size_t{100}, stream.size() / 3, stream.size() / 2, stream.size() - 1}) {
    SCOPED_TRACE(cut);
    std::string out;
    EXPECT_FALSE(inflate_both(stream.substr(0, cut), out, 1 << 30));
  }
  // A writer that stops: decoding stops, nothing is reported as an error.
  std::size_t calls = 0;
  auto stopped = inflate64_stream(as_span(stream), 1 << 30, [&](const std::uint8_t*, std::size_t) {
    // The sink refuses its very first piece. It must not be called again, and the result is false,
    // the same as for a ceiling.
    ++calls;
    return false;
  });
  ASSERT_TRUE(stopped);
  EXPECT_FALSE(*stopped);
  EXPECT_EQ(calls, 1u);
}

}  // namespace
}  // namespace vesko::zip
