// First the ratio lines: a page of values_get_items (first call on a new registry, then a
// later call served from memory) against one read + parse of the same items.json, at 1k,
// 5k, 20k and 100k items, interleaved repetitions, minimum and median. Then the median
// times of the value queries over a generated 20,000-item source and of one full refresh
// of 10 sources from the fake vendor service, next to the read-and-parse baseline.
//
//   values_bench [--ratios-only] [--benchmark_filter=...]
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "assets/asset_catalog.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "platform/event_sink.h"
#include "values/data_client.h"
#include "values/value_commands.h"
#include "values/value_sources.h"

namespace vesko {
namespace {

// The size of the single source behind the query benchmarks, and also the size passed to the
// vendor generator for the refresh benchmark. The ratio lines use their own sizes.
constexpr int kItems = 20000;
constexpr int kQueryRepetitions = 200;

std::filesystem::path make_temp_dir(const char* tag) {
  // mkdtemp overwrites the six X characters in place, so the template has to be a writable string
  // that ends in them. The caller owns the new directory and removes it.
  std::string tmpl =
      (std::filesystem::temp_directory_path() / (std::string("vesko-bench-") + tag + "-XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Holds one registered source with a stored snapshot. `category_of` captures `this`, so a copied
// or moved fixture would still look names up in the old object's catalog; use it by reference
// only.
struct QueryFixture {
  QueryFixture() : dir(make_temp_dir("values")) {
    history = std::make_shared<HistoryDb>();
    prepare_history_databases(*history, dir, dir / "no-roaming");
    sources = std::make_unique<ValueSources>(dir, history);
    const Json manifest = fake::generated_manifest("consensus.com", kItems, 1);
    // Registration comes before the snapshot, because the next line dereferences the store that is
    // looked up by this id. The same manifest serves as the registration and, normalized, as the
    // stored values.
    sources->register_source("consensus", manifest);
    store_values_snapshot(*sources->source_store("consensus"), normalize_values_document(manifest));
  }
  ~QueryFixture() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
  std::filesystem::path dir;
  std::shared_ptr<HistoryDb> history;
  std::unique_ptr<ValueSources> sources;
  AssetCatalog catalog;
  DisplayCategoryLookup category_of = [this](std::string_view name) { return catalog.display_category(name); };
};

QueryFixture& fixture() {
  // Built on the first call and then shared by the four query benchmarks and all their
  // repetitions. Each of them calls fixture() before its timing loop, so the setup is not
  // measured, and a run with --ratios-only never builds it.
  static QueryFixture f;
  return f;
}

void BM_ReadAndParseItemsJson(benchmark::State& state) {
  auto& f = fixture();
  const auto path = f.sources->source_store("consensus")->items_path;
  for (auto _ : state) benchmark::DoNotOptimize(read_json_file(path));
}

void BM_GetItemsDefaultPaging(benchmark::State& state) {
  auto& f = fixture();
  const Json args = Json::object();
  // Reading the arguments is inside the timed part, as it is for the two queries below. The empty
  // object leaves every paging field at its default.
  for (auto _ : state)
    benchmark::DoNotOptimize(
        values_get_items(*f.sources, f.category_of, *ItemsQuery::read(ArgReader(args, "values_get_items"))));
}

void BM_Search(benchmark::State& state) {
  auto& f = fixture();
  const Json args = {{"query", "pet 1"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(values_search(*f.sources, *SearchArgs::read(ArgReader(args, "values_search"))));
}

void BM_GetItem(benchmark::State& state) {
  auto& f = fixture();
  const Json args = {{"cat", "pets"}, {"name", "pet 19999"}};
  for (auto _ : state)
    benchmark::DoNotOptimize(values_get_item(*f.sources, *ItemArgs::read(ArgReader(args, "values_get_item"))));
}

// Discards every event, so the refresh is timed without the cost of delivering them.
class NullSink : public platform::EventSink {
 public:
  void emit_all(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

// The vendor data is generated once per repetition, while each iteration refreshes into an empty
// application directory. That is why all ten sources must count as added.
void BM_FullRefreshOfTenSources(benchmark::State& state) {
  const auto vendor_root = make_temp_dir("vendor");
  fake::generate_vendor_root(vendor_root, 10, kItems);
  fake::FakeVendor vendor(vendor_root);
  if (vendor.start() < 0) {
    state.SkipWithError("cannot start the fake vendor service");
    return;
  }
  DataService service{data_http_client(), vendor.base_url()};
  NullSink sink;
  for (auto _ : state) {
    state.PauseTiming();
    const auto app = make_temp_dir("app");
    auto history = std::make_shared<HistoryDb>();
    prepare_history_databases(*history, app, app / "no-roaming");
    ValueSources sources(app, history);
    state.ResumeTiming();
    auto outcome = refresh_value_sources(sink, sources, service);
    // A refresh that brought in fewer sources would finish sooner and look like a better time, so
    // it is reported as an error.
    if (!outcome || outcome->added != 10) state.SkipWithError("refresh failed");
    state.PauseTiming();
    std::error_code ec;
    std::filesystem::remove_all(app, ec);
    // The library stops the timer itself when the loop ends and expects it to be running, so the
    // pause for the cleanup has to be undone here.
    state.ResumeTiming();
  }
  vendor.stop();
  std::error_code ec;
  std::filesystem::remove_all(vendor_root, ec);
}

// One call per repetition; the report shows the median of the repetitions.
#define VESKO_MEDIAN_OF(bm, n) \
  BENCHMARK(bm)->Iterations(1)->Repetitions(n)->ReportAggregatesOnly(true)->Unit(benchmark::kMillisecond)

VESKO_MEDIAN_OF(BM_ReadAndParseItemsJson, kQueryRepetitions);
VESKO_MEDIAN_OF(BM_GetItemsDefaultPaging, kQueryRepetitions);
VESKO_MEDIAN_OF(BM_Search, kQueryRepetitions);
VESKO_MEDIAN_OF(BM_GetItem, kQueryRepetitions);
// Every repetition runs the whole function again, including the data generation and the vendor
// start, hence far fewer than for the queries.
VESKO_MEDIAN_OF(BM_FullRefreshOfTenSources, 3);

double seconds_of(const auto& body) {
  const auto t0 = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

struct Spread {
  double min = 0, median = 0;
};
// Takes a copy because it sorts, and needs at least one value. With 11 values the median is v[5];
// an even count gives the upper of the two middle values, v[2] for four.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v.front(), v[v.size() / 2]};
}

// Ratio lines: "ratio values_get_items <which> <n> min <x> median <y>" against the floor.
void print_ratios() {
  constexpr int kRepetitions = 11;
  AssetCatalog catalog;
  DisplayCategoryLookup category_of = [&catalog](std::string_view name) { return catalog.display_category(name); };
  const Json args = Json::object();
  for (int n : {1000, 5000, 20000, 100000}) {
    const auto dir = make_temp_dir("ratios");
    auto history = std::make_shared<HistoryDb>();
    prepare_history_databases(*history, dir, dir / "no-roaming");
    const Json manifest = fake::generated_manifest("consensus.com", n, 1);
    {
      // This registry lives only in its own block, so the repetitions below share nothing with it
      // but the directory and `history`.
      ValueSources sources(dir, history);
      sources.register_source("consensus", manifest);
      store_values_snapshot(*sources.source_store("consensus"), normalize_values_document(manifest));
    }
    std::vector<double> first, later;
    for (int rep = 0; rep < kRepetitions; ++rep) {
      // A new registry for each repetition makes the first timed call a cold one again; reusing it
      // would turn every "first" after the initial repetition into a "later".
      ValueSources sources(dir, history);
      sources.register_source("consensus", manifest);
      const auto path = sources.source_store("consensus")->items_path;
      // The floor is measured right beside the two calls it divides, so a slow moment on the
      // machine tends to affect both sides of the ratio.
      const double floor = seconds_of([&] { benchmark::DoNotOptimize(read_json_file(path)); });
      const double one = seconds_of([&] {
        benchmark::DoNotOptimize(
            values_get_items(sources, category_of, *ItemsQuery::read(ArgReader(args, "values_get_items"))));
      });
      const double two = seconds_of([&] {
        benchmark::DoNotOptimize(
            values_get_items(sources, category_of, *ItemsQuery::read(ArgReader(args, "values_get_items"))));
      });
      // Below 1 means faster than reading and parsing the file: with a floor of 40 ms, a first
      // call of 44 ms gives 1.1 and a later one of 0.4 ms gives 0.01.
      first.push_back(one / floor);
      later.push_back(two / floor);
    }
    const auto f = spread(first), l = spread(later);
    std::printf("ratio values_get_items first %d min %.3f median %.3f (floor: read+parse)\n", n, f.min, f.median);
    std::printf("ratio values_get_items later %d min %.3f median %.3f (floor: read+parse)\n", n, l.min, l.median);
    // Shows each size as soon as it is done, even when the output goes to a pipe or a file.
    std::fflush(stdout);
    std::error_code ec;
    std::filesystem::remove_all(dir, ec);
  }
}

}  // namespace
}  // namespace vesko

int main(int argc, char** argv) {
  bool ratios_only = false;
  for (int i = 1; i < argc; ++i) ratios_only = ratios_only || std::strcmp(argv[i], "--ratios-only") == 0;
  // The ratios are printed on every run, whatever the benchmark filter says; the filter takes
  // effect only from Initialize on.
  vesko::print_ratios();
  if (ratios_only) return 0;
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
