// libFuzzer target: opens any buffer as a zip archive and reads every entry with a
// small output ceiling; also feeds the buffer straight to the deflate64 inflater.
#include <cstddef>
#include <cstdint>
#include <string>

#include "assets/asset_util.h"
#include "assets/deflate64.h"
#include "assets/zip_reader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> in(data, size);
  if (auto za = vesko::zip::ZipArchive::open(in)) {
    for (std::size_t i = 0; i < za->size() && i < 64; ++i) {
      auto e = za->entry(i);
      if (!e) continue;
      (void)e->is_dir();
      (void)e->enclosed_name();
      (void)e->unix_mode();
      if (auto bytes = za->read(*e, 1 << 20, e->declared_size < (1u << 16) ? e->declared_size : 0))
        (void)vesko::is_lfs_pointer(*bytes);
    }
  }
  std::string out;
  (void)vesko::zip::inflate64(in, out, 1 << 20);
  return 0;
}
