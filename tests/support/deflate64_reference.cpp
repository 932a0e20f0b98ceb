/*
 * Decodes a raw Deflate64 stream into a string, one bit at a time, with small count tables instead
 * of fast lookups. inflate64 walks the blocks: stored ones are copied directly, while fixed and
 * dynamic ones go through build, which makes the tables, and codes, which decodes literals and
 * matches. The output string doubles as the history that matches copy from. One BitReader is
 * shared by all steps, so each must consume exactly its own bits before the next begins.
 */
#include "support/deflate64_reference.h"

#include <array>
#include <cstddef>
#include <utility>

namespace vesko::test {
namespace {

constexpr int kMaxBits = 15;
// The fixed code defines 288 symbols; a dynamic block may send at most 286.
constexpr int kMaxLitLen = 288;
// Deflate64 uses all 32 distance codes, where plain Deflate stops at 30.
constexpr int kMaxDist = 32;

// count[len] is the number of codes of that length, and symbol lists the symbols by length, then
// by value. Lengths {2,1,2} give count[1]=1, count[2]=2 and symbol {1,0,2}, which stands for the
// codes 10, 0 and 11.
struct Huffman {
  std::array<std::uint16_t, kMaxBits + 1> count{};
  std::array<std::uint16_t, kMaxLitLen> symbol{};
};

class BitReader {
 public:
  explicit BitReader(std::span<const std::uint8_t> in) : in_(in) {}

  // Reads `n` (<= 16) bits, least significant first. False when the input ran out.
  bool bits(int n, std::uint32_t& value) {
    // Loads a byte only when short of bits, so fewer than 8 stay behind and buf_ holds at most 23.
    // n = 0 succeeds with value 0 even at the end of the input, which codes without extra bits
    // rely on.
    while (count_ < n) {
      if (pos_ >= in_.size()) return false;
      buf_ |= static_cast<std::uint32_t>(in_[pos_++]) << count_;
      count_ += 8;
    }
    value = buf_ & ((1u << n) - 1u);
    buf_ >>= n;
    count_ -= n;
    return true;
  }
  // Fewer than 8 bits are ever left over, so dropping them skips to the next byte boundary, where
  // pos_ already stands.
  void align() {
    buf_ = 0;
    count_ = 0;
  }
  std::size_t pos() const { return pos_; }
  // Unchecked: callers compare with remaining() first. It also ignores buffered bits, so align()
  // has to come before it.
  void advance(std::size_t n) { pos_ += n; }
  std::size_t remaining() const { return in_.size() - pos_; }
  const std::uint8_t* here() const { return in_.data() + pos_; }

 private:
  std::span<const std::uint8_t> in_;
  std::size_t pos_ = 0;
  std::uint32_t buf_ = 0;
  int count_ = 0;
};

// Builds the canonical code from code lengths. False when the lengths over-subscribe
// the code space (incomplete codes are accepted; an unused code fails at decode time).
bool build(Huffman& h, const std::uint8_t* lengths, int n) {
  // The same table may be built twice, so old counts must go. Old symbols can stay, since decode
  // reaches no further than the counts allow.
  h.count.fill(0);
  for (int i = 0; i < n; ++i) h.count[lengths[i]]++;
  if (h.count[0] == n) return true;  // no codes: any decode fails
  // left is the number of codes still free at this length. Three codes of length 1 give 2 - 3 =
  // -1, which is over-subscribed.
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= h.count[len];
    if (left < 0) return false;
  }
  // offs[len] is where the symbols of that length start; for lengths {2,1,2}, length 1 starts at 0
  // and length 2 at 1.
  std::array<std::uint16_t, kMaxBits + 2> offs{};
  for (int len = 1; len < kMaxBits; ++len) offs[len + 1] = offs[len] + h.count[len];
  for (int i = 0; i < n; ++i)
    if (lengths[i] != 0) h.symbol[offs[lengths[i]]++] = static_cast<std::uint16_t>(i);
  return true;
}

// -1: out of input, -2: code not in the table.
int decode(BitReader& br, const Huffman& h) {
  // Code bits arrive most significant first, so they are shifted in singly. first is the lowest
  // code of the current length and index its place in symbol. With lengths {2,1,2}, the bits 1,1
  // miss at length 1, then give code 3, first 2, index 1, hence symbol[2] = 2.
  int code = 0, first = 0, index = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    std::uint32_t bit;
    if (!br.bits(1, bit)) return -1;
    code |= static_cast<int>(bit);
    const int count = h.count[len];
    if (code - count < first) return h.symbol[index + (code - first)];
    index += count;
    first += count;
    first <<= 1;
    code <<= 1;
  }
  return -2;
}

// The last entry, symbol 285, differs from plain Deflate: base 3 with 16 extra bits, for lengths 3
// to 65538, instead of a fixed 258.
constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
// The last two entries are the Deflate64 additions; 49153 plus 14 extra bits reaches 65536.
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

const std::string kTruncated = "deflate64 stream is truncated";

// How a block ended without an error: at its end code, or because the output reached max_out.
enum class Step { kOk, kLimit };

std::expected<Step, std::string> codes(BitReader& br, std::string& out, std::uint64_t max_out, const Huffman& lencode,
                                       const Huffman& distcode) {
  for (;;) {
    const int sym = decode(br, lencode);
    if (sym == -1) return std::unexpected(kTruncated);
    if (sym < 0) return std::unexpected("deflate64 stream has an invalid literal/length code");
    if (sym < 256) {
      // Tested only when another byte is due, so output of exactly max_out bytes followed by the
      // end code still counts as complete.
      if (out.size() >= max_out) return Step::kLimit;
      out.push_back(static_cast<char>(sym));
      continue;
    }
    if (sym == 256) return Step::kOk;
    const int li = sym - 257;
    // The fixed code can also yield 286 and 287, which lie past the 29 table entries.
    if (li >= 29) return std::unexpected("deflate64 stream has an invalid length symbol");
    std::uint32_t extra = 0;
    if (!br.bits(kLenExtra[li], extra)) return std::unexpected(kTruncated);
    // Symbol 266 has li 9, base 13 and one extra bit, so the length is 13 or 14.
    const std::uint64_t len = kLenBase[li] + extra;
    const int ds = decode(br, distcode);
    if (ds == -1) return std::unexpected(kTruncated);
    if (ds < 0) return std::unexpected("deflate64 stream has an invalid distance code");
    if (!br.bits(kDistExtra[ds], extra)) return std::unexpected(kTruncated);
    const std::uint64_t dist = kDistBase[ds] + extra;
    if (dist > out.size()) return std::unexpected("deflate64 distance reaches before the output start");
    std::uint64_t n = len;
    bool limited = false;
    // A match that crosses the limit is cut, and the part that fits is still written.
    if (out.size() + n > max_out) {
      n = max_out - out.size();
      limited = true;
    }
    std::size_t from = out.size() - dist;
    // Copies byte by byte because a match may overlap its own output: "ab" with distance 1 and
    // length 3 becomes "abbbb". Indexing stays valid when push_back moves the buffer.
    for (std::uint64_t i = 0; i < n; ++i) out.push_back(out[from + i]);
    if (limited) return Step::kLimit;
  }
}

}  // namespace

// True means the final block ended, false that max_out cut the output. out is appended to, so
// bytes already there count towards max_out and can be reached by distances; it must not start
// longer than max_out. After an error it keeps what was decoded so far.
std::expected<bool, std::string> inflate64(std::span<const std::uint8_t> input, std::string& out,
                                           std::uint64_t max_out) {
  BitReader br(input);
  static const std::pair<Huffman, Huffman> fixed = [] {
    std::pair<Huffman, Huffman> f;
    std::array<std::uint8_t, kMaxLitLen> l{};
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    build(f.first, l.data(), kMaxLitLen);
    std::array<std::uint8_t, kMaxDist> d{};
    d.fill(5);
    build(f.second, d.data(), kMaxDist);
    return f;
  }();

  for (;;) {
    std::uint32_t last = 0, type = 0;
    if (!br.bits(1, last) || !br.bits(2, type)) return std::unexpected(kTruncated);
    std::expected<Step, std::string> step = Step::kOk;
    if (type == 0) {
      br.align();
      if (br.remaining() < 4) return std::unexpected(kTruncated);
      const std::uint8_t* p = br.here();
      const unsigned len = p[0] | (p[1] << 8);
      const unsigned nlen = p[2] | (p[3] << 8);
      // The second word is the complement of the first: length 5 is stored as 0x0005 and 0xFFFA.
      if (len != (~nlen & 0xffffu)) return std::unexpected("deflate64 stored block length is corrupt");
      br.advance(4);
      // The whole block has to be present, even when the limit allows just part of it to be
      // copied.
      if (br.remaining() < len) return std::unexpected(kTruncated);
      std::uint64_t n = len;
      if (out.size() + n > max_out) n = max_out - out.size();
      out.append(reinterpret_cast<const char*>(br.here()), n);
      br.advance(len);
      if (n < len) return false;
    } else if (type == 1) {
      step = codes(br, out, max_out, fixed.first, fixed.second);
    } else if (type == 2) {
      std::uint32_t nlen = 0, ndist = 0, ncode = 0;
      if (!br.bits(5, nlen) || !br.bits(5, ndist) || !br.bits(4, ncode)) return std::unexpected(kTruncated);
      nlen += 257;
      ndist += 1;
      ncode += 4;
      // Five bits plus 257 can reach 288. ndist needs no such test, as it ends at 32.
      if (nlen > 286) return std::unexpected("deflate64 block has too many length codes");
      static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
      // Lengths that are not sent stay 0, meaning unused.
      std::array<std::uint8_t, 19> cl{};
      for (std::uint32_t i = 0; i < ncode; ++i) {
        std::uint32_t v;
        if (!br.bits(3, v)) return std::unexpected(kTruncated);
        cl[kOrder[i]] = static_cast<std::uint8_t>(v);
      }
      // lencode first holds the code-length code, then is rebuilt below as the literal/length
      // code.
      Huffman lencode, distcode;
      if (!build(lencode, cl.data(), 19))
        return std::unexpected("deflate64 block has an over-subscribed code-length code");
      std::array<std::uint8_t, kMaxLitLen + kMaxDist> lengths{};
      std::uint32_t index = 0;
      // Both length lists are read as one sequence, so a repeat may run from the first into the
      // second.
      while (index < nlen + ndist) {
        int sym = decode(br, lencode);
        if (sym == -1) return std::unexpected(kTruncated);
        if (sym < 0) return std::unexpected("deflate64 block has an invalid code-length code");
        if (sym < 16) {
          lengths[index++] = static_cast<std::uint8_t>(sym);
          continue;
        }
        std::uint8_t value = 0;
        std::uint32_t rep = 0;
        if (sym == 16) {
          if (index == 0) return std::unexpected("deflate64 block repeats a length before the first");
          value = lengths[index - 1];
          if (!br.bits(2, rep)) return std::unexpected(kTruncated);
          rep += 3;
        } else if (sym == 17) {
          if (!br.bits(3, rep)) return std::unexpected(kTruncated);
          rep += 3;
        } else {
          if (!br.bits(7, rep)) return std::unexpected(kTruncated);
          rep += 11;
        }
        // Checked before writing, which keeps index within the array: at most 286 + 32 = 318 of
        // 320 slots.
        if (index + rep > nlen + ndist) return std::unexpected("deflate64 block has too many lengths");
        while (rep--) lengths[index++] = value;
      }
      // Without symbol 256 the block could not end.
      if (lengths[256] == 0) return std::unexpected("deflate64 block has no end-of-block code");
      if (!build(lencode, lengths.data(), static_cast<int>(nlen)) ||
          !build(distcode, lengths.data() + nlen, static_cast<int>(ndist)))
        return std::unexpected("deflate64 block has an over-subscribed code");
      step = codes(br, out, max_out, lencode, distcode);
    } else {
      return std::unexpected("deflate64 stream has an invalid block type");
    }
    if (!step) return std::unexpected(step.error());
    // Tested before last, so a final block cut by the limit still returns false.
    if (*step == Step::kLimit) return false;
    if (last) return true;
  }
}

}  // namespace vesko::test
