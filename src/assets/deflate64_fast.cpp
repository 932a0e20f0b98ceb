// Table-driven deflate64 inflater that streams its output. Codes are looked up in two-level
// tables (a root table indexed by the next bits of the stream, sub-tables for the longer
// codes); bits come from a 64-bit buffer refilled eight bytes at a time; the output goes
// into one buffer that keeps the last 64 KiB as the window and hands the rest on in pieces.
//
// It accepts and refuses exactly what the plain bit-at-a-time inflater the tests compare it
// with does, with the same error texts, and stops at the output ceiling at the same point.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <memory>
#include <vector>

#include "assets/deflate64.h"

namespace vesko::zip {
namespace {

constexpr int kMaxBits = 15;
constexpr int kLitRootBits = 10;
constexpr int kDistRootBits = 8;
constexpr int kCodeLenRootBits = 7;
constexpr std::size_t kWindow = 65536;
constexpr std::size_t kMaxMatch = 65538;
constexpr std::size_t kOutPiece = 256 * 1024;

const char* const kTruncated = "deflate64 stream is truncated";

constexpr std::array<std::uint16_t, 29> kLenBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                    31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 3};
constexpr std::array<std::uint8_t, 29> kLenExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                    2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 16};
constexpr std::array<std::uint32_t, 32> kDistBase = {
    1,   2,   3,   4,   5,    7,    9,    13,   17,   25,   33,   49,    65,    97,    129,   193,
    257, 385, 513, 769, 1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577, 32769, 49153};
constexpr std::array<std::uint8_t, 32> kDistExtra = {0, 0, 0, 0, 1, 1, 2,  2,  3,  3,  4,  4,  5,  5,  6,  6,
                                                     7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13, 14, 14};

// A table entry: the symbol in the high 16 bits and the code length in the low 8; a root
// entry for longer codes holds the sub-table's offset in the high 16 bits, its index width
// in bits 8..15 and kLink in the low 8. Zero: no code.
constexpr std::uint32_t kLink = 0xFF;

struct Table {
  std::vector<std::uint32_t> entries;
  int root = 0;
  bool empty = true;  // no codes at all: every lookup fails
};

std::uint32_t reverse_bits(std::uint32_t code, int len) {
  std::uint32_t r = 0;
  for (int i = 0; i < len; ++i) {
    r = (r << 1) | (code & 1);
    code >>= 1;
  }
  return r;
}

// Builds the table of the canonical code given by `lengths`. False when the lengths
// over-subscribe the code space; incomplete codes are accepted (a lookup of an unused code
// fails), as the plain inflater does.
bool build(Table& t, const std::uint8_t* lengths, int n, int root) {
  std::array<int, kMaxBits + 1> count{};
  for (int i = 0; i < n; ++i) count[lengths[i]]++;
  t.root = root;
  t.entries.assign(std::size_t{1} << root, 0);
  t.empty = count[0] == n;
  if (t.empty) return true;
  int left = 1;
  for (int len = 1; len <= kMaxBits; ++len) {
    left <<= 1;
    left -= count[len];
    if (left < 0) return false;
  }
  std::array<std::uint32_t, kMaxBits + 2> next{};
  std::uint32_t code = 0;
  count[0] = 0;
  for (int len = 1; len <= kMaxBits; ++len) {
    code = (code + static_cast<std::uint32_t>(count[len - 1])) << 1;
    next[len] = code;
  }
  std::vector<std::uint32_t> rev(static_cast<std::size_t>(n));
  // Width of the sub-table under each root index: the longest code sharing that prefix.
  std::vector<int> sub_bits(std::size_t{1} << root, 0);
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    rev[s] = reverse_bits(next[len]++, len);
    if (len > root) {
      auto& w = sub_bits[rev[s] & ((1u << root) - 1)];
      w = std::max(w, len - root);
    }
  }
  for (std::size_t r = 0; r < sub_bits.size(); ++r) {
    if (sub_bits[r] == 0) continue;
    const std::size_t offset = t.entries.size();
    t.entries[r] = (static_cast<std::uint32_t>(offset) << 16) | (static_cast<std::uint32_t>(sub_bits[r]) << 8) | kLink;
    t.entries.resize(offset + (std::size_t{1} << sub_bits[r]), 0);
  }
  for (int s = 0; s < n; ++s) {
    const int len = lengths[s];
    if (len == 0) continue;
    const std::uint32_t entry = (static_cast<std::uint32_t>(s) << 16) | static_cast<std::uint32_t>(len);
    if (len <= root) {
      for (std::uint32_t i = rev[s]; i < (1u << root); i += 1u << len) t.entries[i] = entry;
    } else {
      const std::uint32_t link = t.entries[rev[s] & ((1u << root) - 1)];
      const std::size_t offset = link >> 16;
      const int width = static_cast<int>((link >> 8) & 0xFF);
      const int rest = len - root;
      for (std::uint32_t i = rev[s] >> root; i < (1u << width); i += 1u << rest) t.entries[offset + i] = entry;
    }
  }
  return true;
}

class Inflater {
 public:
  Inflater(std::span<const std::uint8_t> in, std::uint64_t max_out, const Inflate64Writer& write)
      : start_(in.data()),
        p_(in.data()),
        end_(in.data() + in.size()),
        in_bits_(static_cast<std::uint64_t>(in.size()) * 8),
        max_(max_out),
        write_(write),
        buf_(new std::uint8_t[kCapacity]) {}

  std::expected<bool, std::string> run();

 private:
  static constexpr std::size_t kFlushAt = kWindow + kOutPiece;
  static constexpr std::size_t kCapacity = kFlushAt + kMaxMatch + 16;

  enum class Step { kOk, kLimit, kStopped };

  // Keeps at least 56 bits in the buffer; past the end of the input zeros come in, and
  // `truncated()` tells whether any of them were used.
  void refill() {
    if (end_ - p_ >= 8) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap64(v);
      bits_ |= v << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
    } else {
      while (count_ <= 56) {
        if (p_ < end_) bits_ |= static_cast<std::uint64_t>(*p_++) << count_;
        count_ += 8;
      }
    }
  }
  void consume(int n) {
    bits_ >>= n;
    count_ -= n;
    used_ += static_cast<std::uint64_t>(n);
  }
  bool truncated() const { return used_ > in_bits_; }
  // Reads `n` (<= 32) bits after a refill; false when they ran past the input.
  bool take(int n, std::uint32_t& v) {
    if (count_ < n) refill();
    v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    consume(n);
    return !truncated();
  }
  // -1: ran out of input, -2: no such code (the plain inflater's two failures).
  int decode(const Table& t) {
    if (count_ < kMaxBits) refill();
    if (t.empty) return available() < kMaxBits ? -1 : -2;
    std::uint32_t e = t.entries[bits_ & ((1u << t.root) - 1)];
    if ((e & 0xFF) == kLink) {
      const int width = static_cast<int>((e >> 8) & 0xFF);
      e = t.entries[(e >> 16) + ((bits_ >> t.root) & ((1u << width) - 1))];
    }
    if (e == 0) return available() < kMaxBits ? -1 : -2;
    const int len = static_cast<int>(e & 0xFF);
    if (static_cast<std::uint64_t>(len) > available()) return -1;
    consume(len);
    return static_cast<int>(e >> 16);
  }
  std::uint64_t available() const { return in_bits_ > used_ ? in_bits_ - used_ : 0; }

  bool flush_to(std::size_t upto) {
    if (upto > flushed_) {
      if (!write_(buf_.get() + flushed_, upto - flushed_)) return false;
      flushed_ = upto;
    }
    return true;
  }
  // Makes room: hands on what is new and keeps the last 64 KiB as the window.
  bool make_room() {
    if (!flush_to(o_)) return false;
    std::memmove(buf_.get(), buf_.get() + o_ - kWindow, kWindow);
    o_ = kWindow;
    flushed_ = kWindow;
    return true;
  }
  std::uint64_t produced() const { return base_ + o_; }

  std::expected<Step, std::string> codes(const Table& lit, const Table& dist);
  std::expected<Step, std::string> stored();

  const std::uint8_t* start_;
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t in_bits_;
  std::uint64_t used_ = 0;
  std::uint64_t bits_ = 0;
  int count_ = 0;
  std::uint64_t max_;
  const Inflate64Writer& write_;
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t o_ = 0;        // write position in buf_
  std::size_t flushed_ = 0;  // buf_ up to here has been handed on
  std::uint64_t base_ = 0;   // bytes produced before buf_[0] (minus the kept window)
};

std::expected<Inflater::Step, std::string> Inflater::codes(const Table& lit, const Table& dist) {
  std::uint8_t* const out = buf_.get();
  for (;;) {
    if (o_ >= kFlushAt) {
      const std::size_t dropped = o_ - kWindow;
      if (!make_room()) return Step::kStopped;
      base_ += dropped;
    }
    const int sym = decode(lit);
    if (sym < 256) {
      if (sym == -1) return std::unexpected(kTruncated);
      if (sym < 0) return std::unexpected("deflate64 stream has an invalid literal/length code");
      if (produced() >= max_) return Step::kLimit;
      out[o_++] = static_cast<std::uint8_t>(sym);
      continue;
    }
    if (sym == 256) return Step::kOk;
    const int li = sym - 257;
    if (li >= 29) return std::unexpected("deflate64 stream has an invalid length symbol");
    std::uint32_t extra = 0;
    if (!take(kLenExtra[li], extra)) return std::unexpected(kTruncated);
    std::uint64_t len = kLenBase[li] + extra;
    const int ds = decode(dist);
    if (ds == -1) return std::unexpected(kTruncated);
    if (ds < 0) return std::unexpected("deflate64 stream has an invalid distance code");
    if (!take(kDistExtra[ds], extra)) return std::unexpected(kTruncated);
    const std::size_t d = kDistBase[ds] + extra;
    if (d > produced()) return std::unexpected("deflate64 distance reaches before the output start");
    bool limited = false;
    if (produced() + len > max_) {
      len = max_ - produced();
      limited = true;
    }
    std::uint8_t* to = out + o_;
    const std::uint8_t* from = to - d;
    const std::size_t n = static_cast<std::size_t>(len);
    if (d >= 8) {
      // Eight bytes at a time; may write up to seven bytes past the match, into the slack.
      for (std::size_t i = 0; i < n; i += 8) std::memcpy(to + i, from + i, 8);
    } else if (d == 1) {
      std::memset(to, *from, n);
    } else {
      for (std::size_t i = 0; i < n; ++i) to[i] = from[i];
    }
    o_ += n;
    if (limited) return Step::kLimit;
  }
}

std::expected<Inflater::Step, std::string> Inflater::stored() {
  // Back to the byte boundary after the bits used so far; bytes read ahead into the bit
  // buffer are read again from the input.
  const std::uint64_t next = (used_ + 7) / 8;
  p_ = start_ + next;
  bits_ = 0;
  count_ = 0;
  used_ = next * 8;
  if (end_ - p_ < 4) return std::unexpected(kTruncated);
  const unsigned len = p_[0] | (p_[1] << 8);
  const unsigned nlen = p_[2] | (p_[3] << 8);
  if (len != (~nlen & 0xffffu)) return std::unexpected("deflate64 stored block length is corrupt");
  p_ += 4;
  if (static_cast<std::size_t>(end_ - p_) < len) return std::unexpected(kTruncated);
  std::uint64_t n = len;
  if (produced() + n > max_) n = max_ - produced();
  for (std::uint64_t done = 0; done < n;) {
    if (o_ >= kFlushAt) {
      const std::size_t dropped = o_ - kWindow;
      if (!make_room()) return Step::kStopped;
      base_ += dropped;
    }
    const std::size_t k = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, kCapacity - 16 - o_));
    std::memcpy(buf_.get() + o_, p_ + done, k);
    o_ += k;
    done += k;
  }
  p_ += len;
  used_ += static_cast<std::uint64_t>(len + 4) * 8;
  return n < len ? Step::kLimit : Step::kOk;
}

std::expected<bool, std::string> Inflater::run() {
  static const std::pair<Table, Table> fixed = [] {
    std::pair<Table, Table> f;
    std::array<std::uint8_t, 288> l{};
    for (int i = 0; i < 144; ++i) l[i] = 8;
    for (int i = 144; i < 256; ++i) l[i] = 9;
    for (int i = 256; i < 280; ++i) l[i] = 7;
    for (int i = 280; i < 288; ++i) l[i] = 8;
    build(f.first, l.data(), 288, kLitRootBits);
    std::array<std::uint8_t, 32> d{};
    d.fill(5);
    build(f.second, d.data(), 32, kDistRootBits);
    return f;
  }();
  Table lencode, distcode, clcode;
  auto finish = [&](bool ended) -> std::expected<bool, std::string> {
    if (!flush_to(o_)) return false;
    return ended;
  };
  for (;;) {
    std::uint32_t last = 0, type = 0;
    if (!take(1, last) || !take(2, type)) return std::unexpected(kTruncated);
    std::expected<Step, std::string> step = Step::kOk;
    if (type == 0) {
      step = stored();
    } else if (type == 1) {
      step = codes(fixed.first, fixed.second);
    } else if (type == 2) {
      std::uint32_t nlen = 0, ndist = 0, ncode = 0;
      if (!take(5, nlen) || !take(5, ndist) || !take(4, ncode)) return std::unexpected(kTruncated);
      nlen += 257;
      ndist += 1;
      ncode += 4;
      if (nlen > 286) return std::unexpected("deflate64 block has too many length codes");
      static constexpr std::array<std::uint8_t, 19> kOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                              11, 4,  12, 3, 13, 2, 14, 1, 15};
      std::array<std::uint8_t, 19> cl{};
      for (std::uint32_t i = 0; i < ncode; ++i) {
        std::uint32_t v;
        if (!take(3, v)) return std::unexpected(kTruncated);
        cl[kOrder[i]] = static_cast<std::uint8_t>(v);
      }
      if (!build(clcode, cl.data(), 19, kCodeLenRootBits))
        return std::unexpected("deflate64 block has an over-subscribed code-length code");
      std::array<std::uint8_t, 288 + 32> lengths{};
      std::uint32_t index = 0;
      while (index < nlen + ndist) {
        const int sym = decode(clcode);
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
          if (!take(2, rep)) return std::unexpected(kTruncated);
          rep += 3;
        } else if (sym == 17) {
          if (!take(3, rep)) return std::unexpected(kTruncated);
          rep += 3;
        } else {
          if (!take(7, rep)) return std::unexpected(kTruncated);
          rep += 11;
        }
        if (index + rep > nlen + ndist) return std::unexpected("deflate64 block has too many lengths");
        while (rep--) lengths[index++] = value;
      }
      if (lengths[256] == 0) return std::unexpected("deflate64 block has no end-of-block code");
      if (!build(lencode, lengths.data(), static_cast<int>(nlen), kLitRootBits) ||
          !build(distcode, lengths.data() + nlen, static_cast<int>(ndist), kDistRootBits))
        return std::unexpected("deflate64 block has an over-subscribed code");
      step = codes(lencode, distcode);
    } else {
      return std::unexpected("deflate64 stream has an invalid block type");
    }
    if (!step) return std::unexpected(step.error());
    if (*step == Step::kStopped) return false;
    if (*step == Step::kLimit) return finish(false);
    if (last) return finish(true);
  }
}

}  // namespace

std::expected<bool, std::string> inflate64_stream(std::span<const std::uint8_t> input, std::uint64_t max_out,
                                                  const Inflate64Writer& write) {
  Inflater inflater(input, max_out, write);
  return inflater.run();
}

}  // namespace vesko::zip
