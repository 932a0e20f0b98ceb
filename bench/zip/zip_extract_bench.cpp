// Extraction of whole archives by the system's extractor against the external tools that
// read the same archive (`bsdtar -xf`, `7z x`, `unzip -q`). First on archives built from
// files found on this machine: 20,000 small files (headers, documents, manual pages) and a
// few hundred MiB of large files (libraries), then one codec at a time on generated
// archives of many entries and of a few large entries. Every contender runs as a whole
// process of its own (ours is this program started again with --extract), once per round;
// the rounds interleave the contenders (rotating who goes first), and each ratio line gives
// the tool's time over ours at the median and at the minimum (>1: ours faster). Ours runs
// on one thread and with a pool of 8 threads, into a folder others may read meanwhile (every
// file moved into place under a temporary name, as the image cache is filled) and into a
// staging folder (as bundles and updates are unpacked before their swap: "-staged").
//
// Usage: zip_extract_bench [rounds, default 9] [MiB per fast-codec archive, default 32] [codec|real]
//        (VESKO_ZIP_BENCH_OUT: the folder the files are extracted under, default beside the archives)
//        zip_extract_bench --extract <archive> <folder> <threads> [staging]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "assets/zip_extract.h"
#include "common/fs.h"
#include "support/zip_builder.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
namespace zm = vesko::test::zipm;

namespace {

// Compressible text with some noise.
std::string make_file(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  static const char* words[] = {"trade ", "value ", "item ", "pet ", "rare ", "legendary\n", "offer ", "accept "};
  std::string s;
  s.reserve(n + 16);
  while (s.size() < n) {
    if (rng() % 16 == 0)
      s += std::to_string(rng());
    else
      s += words[rng() % 8];
  }
  s.resize(n);
  return s;
}

void write_bytes(const fs::path& p, const std::string& s) {
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

bool have(const char* tool) {
  return std::system(("command -v " + std::string(tool) + " >/dev/null 2>&1").c_str()) == 0;
}

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct Contender {
  std::string name;
  std::function<double(const fs::path& archive, const fs::path& out)> run;  // seconds, < 0 on failure
  std::vector<double> times;
  bool failed = false;
  bool ours = false;
};

double run_tool(const std::string& cmd_prefix, const fs::path& archive, const fs::path& out) {
  const std::string cmd = "cd '" + out.string() + "' && " + cmd_prefix + " '" + archive.string() + "' >/dev/null 2>&1";
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = seconds_since(t0);
  return rc == 0 ? s : -1.0;
}

std::string self_path;

// The extraction as a process of its own, as the tools run.
int extract_main(const fs::path& archive, const fs::path& out, std::size_t threads, bool staging) {
  auto mapped = vesko::MappedFile::open(archive);
  if (!mapped) return 2;
  std::vector<std::thread> pool;
  vesko::ZipExtractOptions options;
  options.destination_is_staging = staging;
  if (threads > 1) {
    options.helpers = threads - 1;
    options.spawn = [&pool](std::function<void()> fn) { pool.emplace_back(std::move(fn)); };
  }
  auto r = vesko::extract_zip_to_dir(mapped->bytes(), out, options);
  for (auto& t : pool) t.join();
  if (!r) {
    std::fprintf(stderr, "extraction failed: %s\n", r.error().c_str());
    return 1;
  }
  return 0;
}

double run_ours(std::size_t threads, bool staging, const fs::path& archive, const fs::path& out) {
  const std::string cmd = "'" + self_path + "' --extract '" + archive.string() + "' '" + out.string() + "' " +
                          std::to_string(threads) + (staging ? " staging" : "");
  const auto t0 = Clock::now();
  const int rc = std::system(cmd.c_str());
  const double s = seconds_since(t0);
  return rc == 0 ? s : -1.0;
}

[[maybe_unused]] double run_ours_in_process(std::size_t threads, const fs::path& archive, const fs::path& out) {
  const auto t0 = Clock::now();
  auto mapped = vesko::MappedFile::open(archive);
  if (!mapped) return -1.0;
  std::vector<std::thread> pool;
  vesko::ZipExtractOptions options;
  if (threads > 1) {
    options.helpers = threads - 1;
    options.spawn = [&pool](std::function<void()> fn) { pool.emplace_back(std::move(fn)); };
  }
  auto r = vesko::extract_zip_to_dir(mapped->bytes(), out, options);
  for (auto& t : pool) t.join();
  const double s = seconds_since(t0);
  if (!r) {
    std::fprintf(stderr, "extraction failed: %s\n", r.error().c_str());
    return -1.0;
  }
  return s;
}

double percentile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1) + 0.5)];
}

struct Case {
  std::string codec;
  std::string shape;  // "many" or "large"
  fs::path archive;
  double mib;
  std::vector<std::string> tools;  // which external tools read it
  std::string floor;               // the tool the goal is stated against
};

void run_case(const Case& c, int rounds, const fs::path& work) {
  std::vector<Contender> cs;
  for (const bool staging : {false, true})
    for (const std::size_t threads : {1u, 8u})
      cs.push_back({"ours-" + std::to_string(threads) + "t" + (staging ? "-staged" : ""),
                    [=](const fs::path& a, const fs::path& o) { return run_ours(threads, staging, a, o); },
                    {},
                    false,
                    true});
  for (const auto& t : c.tools) {
    std::string cmd = t == "bsdtar" ? "bsdtar -xf" : t == "7z" ? "7z x -y -bd" : "unzip -q -o";
    cs.push_back({t, [cmd](const fs::path& a, const fs::path& o) { return run_tool(cmd, a, o); }, {}, false, false});
  }
  // VESKO_ZIP_BENCH_OUT puts the extracted files elsewhere (a memory file system, say, on a
  // machine whose disk others are busy with).
  const char* out_root = std::getenv("VESKO_ZIP_BENCH_OUT");
  const fs::path out =
      out_root && *out_root ? fs::path(out_root) / ("vesko-zip-out-" + std::to_string(::getpid())) : work / "out";
  for (int r = 0; r < rounds; ++r) {
    for (std::size_t k = 0; k < cs.size(); ++k) {
      Contender& x = cs[(k + static_cast<std::size_t>(r)) % cs.size()];
      if (x.failed) continue;
      fs::remove_all(out);
      fs::create_directories(out);
      // No sync here: on a shared machine a flush waits for everyone's writes; the page cache
      // takes every contender's files alike.
      const double s = x.run(c.archive, out);
      if (s < 0)
        x.failed = true;
      else
        x.times.push_back(s);
    }
  }
  fs::remove_all(out);
  std::printf("%s/%s: %.0f MiB, %d rounds\n", c.codec.c_str(), c.shape.c_str(), c.mib, rounds);
  for (const auto& x : cs) {
    if (x.failed || x.times.empty()) {
      std::printf("  %-15s failed\n", x.name.c_str());
      continue;
    }
    const double mn = percentile(x.times, 0.0), md = percentile(x.times, 0.5);
    std::printf("  %-15s min %7.3f s  median %7.3f s  %8.1f MiB/s\n", x.name.c_str(), mn, md, c.mib / md);
  }
  for (const Contender& o : cs) {
    if (!o.ours || o.failed || o.times.empty()) continue;
    for (const Contender& t : cs) {
      if (t.ours || t.failed || t.times.empty()) continue;
      std::printf("ratio zip %s/%s %s vs %s%s: median %.2fx min %.2fx\n", c.codec.c_str(), c.shape.c_str(),
                  o.name.c_str(), t.name.c_str(), t.name == c.floor ? " (floor)" : "",
                  percentile(t.times, 0.5) / percentile(o.times, 0.5),
                  percentile(t.times, 0.0) / percentile(o.times, 0.0));
    }
  }
  std::fflush(stdout);
}

}  // namespace

// Regular files found under `roots`, in the order found, readable, at least `min_bytes`
// and at most `max_bytes` each, until `count` files or `budget` bytes.
std::vector<fs::path> machine_files(const std::vector<std::string>& roots, std::size_t count, std::uintmax_t min_bytes,
                                    std::uintmax_t max_bytes, std::uintmax_t budget) {
  std::vector<fs::path> out;
  std::uintmax_t total = 0;
  for (const auto& root : roots) {
    std::error_code ec;
    fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
    for (; !ec && it != end && out.size() < count && total < budget; it.increment(ec)) {
      std::error_code e2;
      if (!it->is_regular_file(e2) || it->is_symlink(e2)) continue;
      const auto size = it->file_size(e2);
      if (e2 || size < min_bytes || size > max_bytes || ::access(it->path().c_str(), R_OK) != 0) continue;
      out.push_back(it->path());
      total += size;
    }
  }
  return out;
}

std::string read_bytes(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A deflate archive of `files`, named by their paths without the leading '/'.
double build_machine_archive(const std::vector<fs::path>& files, const fs::path& archive) {
  vesko::test::ZipBuilder b;
  std::uintmax_t total = 0;
  std::set<std::string> seen;
  for (const auto& f : files) {
    std::string name = f.relative_path().generic_string();
    if (!seen.insert(name).second) continue;
    std::string bytes = read_bytes(f);
    total += bytes.size();
    b.file(std::move(name), std::move(bytes), zm::kDeflate);
  }
  write_bytes(archive, b.build());
  return static_cast<double>(total) / 1048576.0;
}

int main(int argc, char** argv) {
  self_path = fs::canonical("/proc/self/exe").string();
  if ((argc == 5 || argc == 6) && std::string(argv[1]) == "--extract")
    return extract_main(argv[2], argv[3], std::strtoul(argv[4], nullptr, 10),
                        argc == 6 && std::string(argv[5]) == "staging");
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 9;
  const std::size_t fast_mib = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 32;
  const std::string only = argc > 3 ? argv[3] : "";
  const fs::path work = fs::temp_directory_path() / ("vesko-zip-bench-" + std::to_string(::getpid()));
  fs::create_directories(work);

  const bool has_bsdtar = have("bsdtar"), has_7z = have("7z"), has_unzip = have("unzip");
  std::vector<Case> cases;
  if (only.empty() || only == "real") {
    std::vector<std::string> tools;
    for (const char* t : {"bsdtar", "7z", "unzip"})
      if (have(t)) tools.emplace_back(t);
    const auto small = machine_files({"/usr/include", "/usr/share/doc", "/usr/share/man", "/usr/share/locale"}, 20000,
                                     1, std::uintmax_t{1} << 20, std::uintmax_t{1} << 32);
    const auto large = machine_files({"/usr/lib/x86_64-linux-gnu", "/usr/lib", "/usr/bin"}, 1000,
                                     std::uintmax_t{4} << 20, std::uintmax_t{128} << 20, std::uintmax_t{384} << 20);
    for (const auto& [shape, files] : {std::pair{"small", small}, std::pair{"large", large}}) {
      const fs::path archive = work / (std::string("machine-") + shape + ".zip");
      const double mib = build_machine_archive(files, archive);
      std::printf("machine/%s: %zu files from this machine\n", shape, files.size());
      run_case(Case{"machine", shape, archive, mib, tools, "bsdtar"}, rounds, work);
      fs::remove(archive);
    }
  }
  // Archives: many entries of 256 KiB, or few entries of 8 MiB; the slow codecs get a
  // quarter (LZMA) or an eighth (bzip2) of the bytes so that a run stays within minutes.
  struct Codec {
    std::string name;
    std::uint16_t method;
    std::size_t mib;
    std::vector<std::string> tools;
    std::string floor;
  };
  std::vector<Codec> codecs = {
      {"deflate", zm::kDeflate, fast_mib, {"bsdtar", "7z", "unzip"}, "bsdtar"},
      {"deflate64", zm::kDeflate64, fast_mib, {"7z", "unzip"}, "7z"},
      {"zstd", zm::kZstd, fast_mib, {"bsdtar", "7z"}, ""},  // neither reads it here; listed in case one does
      {"bzip2", zm::kBzip2, std::max<std::size_t>(1, fast_mib / 8), {"bsdtar", "7z", "unzip"}, "bsdtar"},
      {"lzma", zm::kLzma, std::max<std::size_t>(1, fast_mib / 4), {"bsdtar", "7z"}, "7z"},
  };
  for (const auto& codec : codecs) {
    if (!only.empty() && codec.name != only) continue;
    for (const std::string shape : {"many", "large"}) {
      const std::size_t file_bytes = shape == "many" ? (256u << 10) : (8u << 20);
      const std::size_t files = std::max<std::size_t>(1, (codec.mib << 20) / file_bytes);
      const fs::path archive = work / (codec.name + "-" + shape + ".zip");
      if (codec.method == zm::kDeflate64) {
        // No encoder of our own: 7z writes it.
        if (!has_7z) continue;
        const fs::path src = work / "src";
        fs::create_directories(src);
        for (std::size_t i = 0; i < files; ++i)
          write_bytes(src / ("file" + std::to_string(i) + ".txt"), make_file(file_bytes, static_cast<unsigned>(i + 1)));
        const std::string cmd =
            "cd '" + src.string() + "' && 7z a -tzip -mm=Deflate64 -mx=5 '" + archive.string() + "' . >/dev/null 2>&1";
        const int rc = std::system(cmd.c_str());
        fs::remove_all(src);
        if (rc != 0) {
          std::fprintf(stderr, "7z could not write the deflate64 archive\n");
          continue;
        }
      } else {
        vesko::test::ZipBuilder b;
        for (std::size_t i = 0; i < files; ++i) {
          std::string name = "d";
          name += std::to_string(i % 16);
          name += "/file";
          name += std::to_string(i);
          name += ".txt";
          b.file(std::move(name), make_file(file_bytes, static_cast<unsigned>(i + 1)), codec.method);
        }
        write_bytes(archive, b.build());
      }
      Case c{codec.name, shape, archive, static_cast<double>(files * file_bytes) / 1048576.0, {}, codec.floor};
      for (const auto& t : codec.tools)
        if ((t == "bsdtar" && has_bsdtar) || (t == "7z" && has_7z) || (t == "unzip" && has_unzip)) c.tools.push_back(t);
      run_case(c, rounds, work);
      fs::remove(archive);
    }
  }
  fs::remove_all(work);
  return 0;
}
