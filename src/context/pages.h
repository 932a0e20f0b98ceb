// The embedded page table: every page file stored Brotli-compressed in the executable,
// identical files stored once, looked up by path. Generated at build time from src-ui/
// by tools/embed_pages; immutable and shared, so concurrent lookups need no lock.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/served_page.h"

namespace vesko {

struct EmbeddedBlob {
  const unsigned char* data = nullptr;  // Brotli stream
  std::size_t size = 0;
  std::size_t plain_size = 0;
};

struct EmbeddedFile {
  std::string_view path;  // "/dashboard/app.js": leading "/", "/" separators
  std::size_t blob = 0;   // index into EmbeddedPages::blobs
};

struct EmbeddedPages {
  std::span<const EmbeddedFile> files;  // sorted bytewise by path
  std::span<const EmbeddedBlob> blobs;

  // The entry whose key equals `key` byte for byte.
  const EmbeddedFile* find(std::string_view key) const;
  // The decompressed bytes of an entry (a new buffer each call); nullopt if the stored
  // stream is damaged.
  std::optional<std::string> read(const EmbeddedFile& file) const;
};

// The application's pages (src-ui/), generated.
const EmbeddedPages& embedded_asset_table();

// The table key for a request path: the query and fragment dropped, percent escapes
// decoded, "." and ".." segments resolved without ever climbing above the root, empty
// segments removed; "/" alone stands for "/index.html". Nullopt for a path that decodes
// to a NUL byte or holds a broken escape.
std::optional<std::string> page_key_for_request(std::string_view request_path);

// The content type of a served file: PNG (and a few other pictures) by signature, text by
// extension ("text/html", "text/javascript", "text/css", "image/vnd.microsoft.icon", ...),
// otherwise "application/octet-stream".
std::string page_content_type(std::string_view key, std::string_view bytes);

// Answers a request path from a table: 200 with the decompressed bytes, or 404.
ServedPage serve_page(const EmbeddedPages& table, std::string_view request_path);

}  // namespace vesko
