// Extraction throughput: the system's extractor on a deflate archive and on a zstd
// archive of the same files, against `bsdtar -xf` and `unzip` on the same archives in
// the same run. Prints MiB/s and the ratios to the external tools.
//
// Usage: zip_extract_bench [total MiB, default 256]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "assets/zip_extract.h"
#include "assets/zip_reader.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

// Compressible text with some noise: a few MiB per file.
std::string make_file(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"trade ", "value ", "item ", "pet ", "rare ", "legendary\n", "offer ", "accept "};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    if (rng() % 16 == 0) s += std::to_string(rng());
    else s += words[rng() % 8];
  }
  s.resize(n);
  return s;
}

void write_bytes(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

double run_shell(const std::string& cmd) {
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  return rc == 0 ? s : -1.0;
}

double run_ours(const std::string& archive, const fs::path& dest) {
  fs::remove_all(dest);
  const auto t0 = Clock::now();
  auto r = vesko::extract_zip_to_dir(archive, dest);
  const double s = std::chrono::duration<double>(Clock::now() - t0).count();
  if (!r) {
    std::fprintf(stderr, "extraction failed: %s\n", r.error().c_str());
    return -1.0;
  }
  return s;
}

// Decompression alone, every entry into memory, no files written.
double run_decode_only(const std::string& archive) {
  const auto t0 = Clock::now();
  auto za = vesko::zip::ZipArchive::open(archive);
  if (!za) return -1.0;
  for (std::size_t i = 0; i < za->size(); ++i) {
    auto e = za->entry(i);
    if (!e) return -1.0;
    auto bytes = za->read(*e, vesko::kMaxZipEntryBytes + 1, e->declared_size);
    if (!bytes) return -1.0;
  }
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

void report(const char* label, double seconds, double mib) {
  if (seconds < 0) std::printf("%-34s failed\n", label);
  else std::printf("%-34s %8.3f s %9.1f MiB/s\n", label, seconds, mib / seconds);
}

void ratio(const char* label, double ours, double theirs) {
  if (ours > 0 && theirs > 0) std::printf("%-34s %6.2fx (>1: ours faster)\n", label, theirs / ours);
}

}  // namespace

int main(int argc, char** argv) {
  const std::size_t total_mib = argc > 1 ? std::strtoul(argv[1], nullptr, 10) : 256;
  const std::size_t file_mib = 8;
  const std::size_t files = std::max<std::size_t>(1, total_mib / file_mib);
  const fs::path work = fs::temp_directory_path() / ("vesko-zip-bench-" + std::to_string(::getpid()));
  fs::create_directories(work / "src");

  vesko::test::ZipBuilder zstd_zip;
  for (std::size_t i = 0; i < files; ++i) {
    const std::string name = "file" + std::to_string(i) + ".txt";
    const std::string body = make_file(file_mib << 20, static_cast<unsigned>(i + 1));
    write_bytes(work / "src" / name, body);
    zstd_zip.file(name, body, vesko::test::zipm::kZstd);
  }
  const double mib = static_cast<double>(files * file_mib);
  write_bytes(work / "zstd.zip", zstd_zip.build());
  if (std::system(("cd '" + (work / "src").string() + "' && zip -q -6 -r ../deflate.zip .").c_str()) != 0) {
    std::fprintf(stderr, "zip failed\n");
    return 1;
  }
  fs::remove_all(work / "src");
  const std::string deflate_archive = read_bytes(work / "deflate.zip");
  const std::string zstd_archive = read_bytes(work / "zstd.zip");
  std::printf("%zu files, %.0f MiB; deflate archive %.1f MiB, zstd archive %.1f MiB\n", files, mib,
              deflate_archive.size() / 1048576.0, zstd_archive.size() / 1048576.0);

  const double decode_deflate = run_decode_only(deflate_archive);
  const double decode_zstd = run_decode_only(zstd_archive);
  const fs::path out = work / "out";
  const double ours_deflate = run_ours(deflate_archive, out);
  const double ours_zstd = run_ours(zstd_archive, out);
  auto tool = [&](const std::string& cmd) {
    fs::remove_all(out);
    fs::create_directories(out);
    return run_shell("cd '" + out.string() + "' && " + cmd + " >/dev/null 2>&1");
  };
  const double bsdtar_deflate = tool("bsdtar -xf '" + (work / "deflate.zip").string() + "'");
  const double unzip_deflate = tool("unzip -q -o '" + (work / "deflate.zip").string() + "'");
  const double bsdtar_zstd = tool("bsdtar -xf '" + (work / "zstd.zip").string() + "'");

  report("decode only, deflate", decode_deflate, mib);
  report("decode only, zstd", decode_zstd, mib);
  report("ours, deflate", ours_deflate, mib);
  report("ours, zstd", ours_zstd, mib);
  report("bsdtar -xf, deflate", bsdtar_deflate, mib);
  report("unzip, deflate", unzip_deflate, mib);
  report("bsdtar -xf, zstd", bsdtar_zstd, mib);
  ratio("deflate: ours vs bsdtar", ours_deflate, bsdtar_deflate);
  ratio("deflate: ours vs unzip", ours_deflate, unzip_deflate);
  ratio("zstd (ours) vs deflate bsdtar", ours_zstd, bsdtar_deflate);
  ratio("zstd (ours) vs deflate unzip", ours_zstd, unzip_deflate);
  ratio("zstd: ours vs bsdtar", ours_zstd, bsdtar_zstd);
  fs::remove_all(work);
  return 0;
}
