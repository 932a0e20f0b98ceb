// One cached item picture served through the item-img scheme (path decoding, catalog
// lookup under its locks, the file read, the answer) against reading the same file from
// disk, the floor. The repetitions of both run interleaved in random order in one run;
// the last line gives the ratio of the medians.
//
//   images_bench [--benchmark_repetitions=N] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <iostream>
#include <map>
#include <string>
#include <vector>

#include "assets/image_scheme.h"
#include "common/fs.h"
#include "fake_vendor/image_fixtures.h"

namespace vesko {
namespace {

struct Fixture {
  Fixture() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "vesko-bench-images-XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
    // A catalog the size of the real one, and one 128-pixel picture in it.
    for (int i = 0; i < 2500; ++i)
      catalog.insert("Item " + std::to_string(i), "pets", "pets/item_" + std::to_string(i) + ".png");
    catalog.insert("Frost Dragon", "pets", "pets/frost_dragon.png");
    file = dir / "pets" / "frost_dragon.png";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << fake::solid_png(128, 128, {230, 57, 70});
    catalog.set_cache_dir(dir);
    catalog.set_use_cache(true);
    sources.catalog = &catalog;
    sources.badges_cache_dir = dir / "badges";
  }
  ~Fixture() {
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir, file;
  AssetCatalog catalog;
  ImageSources sources;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_ReadFileFromDisk(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    auto bytes = read_file(f.file);
    if (!bytes) state.SkipWithError("read failed");
    benchmark::DoNotOptimize(bytes);
  }
}

void BM_ServeThroughScheme(benchmark::State& state) {
  auto& f = fixture();
  for (auto _ : state) {
    ImageResponse r = serve_item_image(&f.sources, "/item/Frost%20Dragon");
    if (r.status != 200) state.SkipWithError("not served");
    benchmark::DoNotOptimize(r);
  }
}

BENCHMARK(BM_ReadFileFromDisk)->MinTime(0.05)->Repetitions(15)->ReportAggregatesOnly(true);
BENCHMARK(BM_ServeThroughScheme)->MinTime(0.05)->Repetitions(15)->ReportAggregatesOnly(true);

// Keeps the medians for the ratio line.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& run : runs)
      if (run.aggregate_name == "median") medians_[run.run_name.function_name] = run.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    auto floor = medians_.find("BM_ReadFileFromDisk"), scheme = medians_.find("BM_ServeThroughScheme");
    if (floor != medians_.end() && scheme != medians_.end() && floor->second > 0)
      std::cout << "ratio scheme/disk (median): " << scheme->second / floor->second << "\n";
  }

 private:
  std::map<std::string, double> medians_;
};

}  // namespace
}  // namespace vesko

int main(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  vesko::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
