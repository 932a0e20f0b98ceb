/*
 * Answers page requests from the compressed table in the executable. serve_page() turns the
 * request path into a table key, looks it up, unpacks the file and picks a content type from its
 * bytes and name. A bad path, an unknown key and a damaged stream all end in the same 404. Nothing
 * is cached, so each request decompresses its file again.
 */
#include "context/pages.h"

#include <brotli/decode.h>

#include <algorithm>
#include <vector>

#include "common/text.h"

namespace vesko {

// The binary search needs `files` sorted bytewise, as the string_view comparison orders them. The
// result points into the table and needs no release.
const EmbeddedFile* EmbeddedPages::find(std::string_view key) const {
  auto it = std::lower_bound(files.begin(), files.end(), key,
                             [](const EmbeddedFile& f, std::string_view k) { return f.path < k; });
  if (it == files.end() || it->path != key) return nullptr;
  return &*it;
}

std::optional<std::string> EmbeddedPages::read(const EmbeddedFile& file) const {
  if (file.blob >= blobs.size()) return std::nullopt;
  const EmbeddedBlob& b = blobs[file.blob];
  std::string out(b.plain_size, '\0');
  // Goes in as the room available and comes back as the bytes written; the comparison with
  // plain_size rejects a stream that is shorter than recorded.
  size_t decoded = out.size();
  // An empty file still has a (tiny) stream; BrotliDecoderDecompress needs a buffer.
  uint8_t dummy = 0;
  uint8_t* dst = out.empty() ? &dummy : reinterpret_cast<uint8_t*>(out.data());
  if (BrotliDecoderDecompress(b.size, b.data, &decoded, dst) != BROTLI_DECODER_RESULT_SUCCESS ||
      decoded != b.plain_size)
    return std::nullopt;
  return out;
}

namespace {}  // namespace

// The order of the steps matters. The query is cut off before decoding, so an escaped "%3F" stays
// part of the name, and segments are split after decoding, so "%2e%2e%2f" is resolved like "../".
// Decoding runs once: "%2541" becomes the literal text "%41".
std::optional<std::string> page_key_for_request(std::string_view path) {
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  std::string decoded;
  decoded.reserve(path.size());
  for (size_t i = 0; i < path.size(); ++i) {
    if (path[i] != '%') {
      decoded += path[i];
      continue;
    }
    // Both digits must lie inside the path: "%41" at the very end passes, "%4" does not.
    if (i + 2 >= path.size()) return std::nullopt;
    int hi = hex_digit_value(path[i + 1]), lo = hex_digit_value(path[i + 2]);
    if (hi < 0 || lo < 0) return std::nullopt;
    char c = static_cast<char>(hi * 16 + lo);
    if (c == '\0') return std::nullopt;
    decoded += c;
    i += 2;
  }
  // These are views into `decoded`, which must stay unchanged until the key is built.
  std::vector<std::string_view> segments;
  std::string_view rest(decoded);
  while (!rest.empty()) {
    // A backslash separates segments too, so it cannot hide a ".." inside a name. For example,
    // "/a\..\..\b.js" gives "/b.js".
    auto slash = rest.find_first_of("/\\");
    std::string_view seg = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash + 1);
    if (seg.empty() || seg == ".") continue;
    if (seg == "..") {
      if (!segments.empty()) segments.pop_back();  // never above the root
      continue;
    }
    segments.push_back(seg);
  }
  // Also reached by "" and "/a/..". Only the root gets this default: "/updater/" becomes the key
  // "/updater".
  if (segments.empty()) return std::string("/index.html");
  std::string key;
  for (auto seg : segments) {
    key += '/';
    key += seg;
  }
  return key;
}

std::string page_content_type(std::string_view key, std::string_view bytes) {
  // substr() shortens to what is there, so a file smaller than the signature does not match.
  auto starts = [&](std::string_view sig) { return bytes.substr(0, sig.size()) == sig; };
  if (starts("\x89PNG\r\n\x1a\n")) return "image/png";
  if (starts("\xff\xd8\xff")) return "image/jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "image/gif";
  // Bytes 4 to 7 hold a length that varies and are left out. The size test comes first because
  // substr(8, 4) throws on fewer than 8 bytes.
  if (bytes.size() >= 12 && starts("RIFF") && bytes.substr(8, 4) == "WEBP") return "image/webp";
  struct Ext {
    std::string_view ext, type;
  };
  static constexpr Ext kTypes[] = {
      {".html", "text/html"},        {".htm", "text/html"},     {".js", "text/javascript"},
      {".mjs", "text/javascript"},   {".css", "text/css"},      {".ico", "image/vnd.microsoft.icon"},
      {".json", "application/json"}, {".svg", "image/svg+xml"}, {".png", "image/png"},
      {".woff2", "font/woff2"},      {".woff", "font/woff"},    {".txt", "text/plain"},
  };
  // The order of the table does not matter, since each extension includes its dot: "x.mjs" does
  // not end in ".js".
  for (const auto& t : kTypes)
    if (ends_with_ascii_ci(key, t.ext)) return std::string(t.type);
  return "application/octet-stream";
}

ServedPage serve_page(const EmbeddedPages& table, std::string_view request_path) {
  ServedPage out;
  auto key = page_key_for_request(request_path);
  const EmbeddedFile* file = key ? table.find(*key) : nullptr;
  std::optional<std::string> body = file ? table.read(*file) : std::nullopt;
  if (!body) {
    out.status = 404;
    out.content_type = "text/plain";
    out.body = "not found";
    return out;
  }
  // Must come before the body is moved out on the next line. The status keeps its default on this
  // path.
  out.content_type = page_content_type(*key, *body);
  out.body = std::move(*body);
  return out;
}

}  // namespace vesko
