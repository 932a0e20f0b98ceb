// libFuzzer target: opens any buffer as a zip archive and reads every entry with a
// small output ceiling, both whole and streamed (which must agree); also feeds the buffer straight to the deflate64
// inflater.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/asset_util.h"
#include "assets/deflate64.h"
#include "assets/zip_reader.h"
#include "support/deflate64_reference.h"
#include "support/zip_read_reference.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (auto za = vesko::zip::ZipArchive::open(in)) {
    for (std::size_t i = 0; i < za->size() && i < 64; ++i) {
      auto e = za->entry(i);
      if (!e) continue;
      (void)e->is_dir();
      (void)e->enclosed_name();
      (void)e->unix_mode();
      auto bytes = vesko::test::read_whole(*za, *e, 1 << 20, e->declared_size < (1u << 16) ? e->declared_size : 0);
      if (bytes) (void)vesko::is_lfs_pointer(*bytes);
      // The streaming path must give the plain path's bytes, or its error.
      std::string pieces;
      auto streamed = za->stream(*e, 1 << 20, [&](std::string_view p) -> std::expected<void, std::string> {
        pieces.append(p);
        return {};
      });
      if (bytes.has_value() != streamed.has_value()) __builtin_trap();
      if (bytes && (pieces != *bytes || streamed->size != bytes->size())) __builtin_trap();
      if (!bytes && bytes.error() != streamed.error()) __builtin_trap();
    }
  }
  std::string out;
  (void)vesko::test::inflate64(in, out, 1 << 20);
  return 0;
}
