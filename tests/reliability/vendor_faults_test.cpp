// Vendor faults: the fake vendor on 127.0.0.1 answers 5xx, hangs past the time-out, cuts
// the body, sends a wrong digest, a zip bomb, traversal names and a truncated zip. After
// each: no file outside the destination, the old bundle and the old values kept, a clear
// error in the log and on the page (the asset-sync-progress and values-status events).
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <future>
#include <map>
#include <thread>

#include "app/splash_sequence.h"
#include "assets/asset_sync.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "fake_vendor/fake_vendor.h"
#include "support/fake_event_sink.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "values/data_client.h"

namespace vesko {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Every file below `root` with its bytes.
std::map<std::string, std::string> tree(const fs::path& root) {
  // Keys are paths relative to root with forward slashes, so two snapshots can be compared with
  // ==. A missing root gives an end iterator through ec, and so an empty map; directories leave no
  // entry. A file that can't be read is kept with "?" as its bytes, so it still shows up as
  // present.
  std::map<std::string, std::string> out;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); ++it)
    if (it->is_regular_file())
      out[fs::relative(it->path(), root).generic_string()] = read_file(it->path()).value_or("?");
  return out;
}

// ASSERT_TRUE needs a void function and returns from this helper alone: after a failed write the
// test is marked failed, but the caller runs on.
void spit(const fs::path& p, std::string_view bytes) {
  create_dirs_best_effort(p.parent_path());
  ASSERT_TRUE(write_file_atomic(p, bytes));
}

// The time-out is chosen per test. Both tests pass 1500ms, which the 2500ms delay of the hang
// faults has to outlast.
std::shared_ptr<HttpClient> client(std::chrono::milliseconds timeout) {
  HttpClientOptions o;
  o.user_agent = "reliability";
  o.timeout = timeout;
  return *make_http_client(o);
}

// One way for the vendor to misbehave. arrange gets the running vendor and its bundles folder, and
// both publishes the 2.0.0 bundle and plants the fault.
struct BundleFault {
  const char* name;
  std::function<void(fake::FakeVendor&, const fs::path& bundles)> arrange;
  bool may_update;  // the archive is usable once its unsafe entries are passed over
};

TEST(VendorFaults, BundlesKeepTheirOldContentAndEveryFailureIsShown) {
  const std::string good = test::ZipBuilder().file("model.bin", "new model").build();
  // Size and digest are taken from the bytes really published, so a case fails through its own
  // fault and not through a careless description. The truncated zip is described as the half it
  // is: its digest matches, and the failure has to come from the archive itself. Passing sha
  // replaces the digest alone.
  auto publish = [](const fs::path& bundles, const std::string& zip, std::optional<std::string> sha) {
    Json d{{"size", zip.size()}, {"version", "2.0.0"}};
    d["sha256"] = sha ? *sha : sha256_hex(zip);
    spit(bundles / "models" / "latest.json", to_json(d));
    spit(bundles / "models" / "bundle.zip", zip);
  };
  const std::vector<BundleFault> faults = {
      {"5xx on the description",
       [&](fake::FakeVendor& v, const fs::path& b) {
         publish(b, good, {});
         fake::Fault f;
         f.status = 503;
         v.set_fault("/api/overlay/models/latest", f);
       },
       false},
      {"5xx on the download",
       [&](fake::FakeVendor& v, const fs::path& b) {
         publish(b, good, {});
         fake::Fault f;
         f.status = 502;
         v.set_fault("/api/overlay/models/download", f);
       },
       false},
      {"hang past the time-out",
       [&](fake::FakeVendor& v, const fs::path& b) {
         publish(b, good, {});
         fake::Fault f;
         // One second longer than the client's 1500ms, so the client gives up before the answer
         // comes.
         f.delay = 2500ms;
         v.set_fault("/api/overlay/models/download", f);
       },
       false},
      {"cut body",
       [&](fake::FakeVendor& v, const fs::path& b) {
         publish(b, good, {});
         fake::Fault f;
         f.truncate = true;
         v.set_fault("/api/overlay/models/download", f);
       },
       false},
      {"wrong digest", [&](fake::FakeVendor&, const fs::path& b) { publish(b, good, std::string(64, 'a')); }, false},
      {"zip bomb",
       [&](fake::FakeVendor&, const fs::path& b) {
         // 16 MiB of zeros deflate to a tiny fraction of that, so the download is small and the
         // expansion is what has to be stopped.
         publish(b, test::ZipBuilder().file("bomb.bin", std::string(16u << 20, '\0'), test::zipm::kDeflate).build(),
                 {});
       },
       false},
      {"traversal names",
       [&](fake::FakeVendor&, const fs::path& b) {
         // Parent steps, an absolute path, a backslash and a drive letter each try another way out
         // of the folder; a/../../evil2.txt goes down one level and up two. The ordinary model.bin
         // among them shows that the rest of the archive is still installed.
         publish(b,
                 test::ZipBuilder()
                     .file("../evil.txt", "x")
                     .file("/abs-evil.txt", "x")
                     .file("a/../../evil2.txt", "x")
                     .file("..\\evil3.txt", "x")
                     .file("C:/evil4.txt", "x")
                     .file("model.bin", "new model")
                     .build(),
                 {});
       },
       true},
      {"truncated zip", [&](fake::FakeVendor&, const fs::path& b) { publish(b, good.substr(0, good.size() / 2), {}); },
       false},
  };

  // Each fault adds at most one to kept, shown and logged, so a full score equals faults.size().
  // outside counts files and has to stay 0.
  int kept = 0, shown = 0, logged = 0, outside = 0;
  for (const auto& fault : faults) {
    SCOPED_TRACE(fault.name);
    // A fresh folder per fault, so nothing one fault leaves behind can hide or cause a failure in
    // the next.
    test::TempDir dir;
    const fs::path app = dir.path() / "home" / "app";
    const fs::path cache = dir.path() / "home" / "cache";
    const fs::path models = app / "models";
    spit(models / "model.bin", "old model");
    spit(app / "models.version", "1.0.0");
    // The engine bundle is installed at 1.0.0 and the vendor also offers 1.0.0, which leaves
    // models as the one bundle whose versions differ.
    spit(app / "native-backend" / "ZavazEdizez.exe", "engine");
    spit(app / "native-backend.version", "1.0.0");
    fake::FakeVendor vendor(dir.path() / "vendor");
    ASSERT_GT(vendor.start(), 0);
    spit(dir.path() / "vendor" / "bundles" / "backend" / "latest.json", R"({"version":"1.0.0"})");
    fault.arrange(vendor, dir.path() / "vendor" / "bundles");
    // Taken after arrange, so the published files are in it; anything that appears in the vendor
    // folder later counts as outside.
    const auto vendor_files = tree(dir.path() / "vendor");

    test::FakeWindowHost windows;
    AppLog log;
    // The entries are read back after the sync, so keeping is switched on first.
    log.set_keeping(true);
    const BundleSyncEnv env{windows, log, vendor.base_url(), cache, client(1500ms), {}};
    // The wait callback does nothing, so pauses asked for through it take no time. The sync
    // callback holds env by reference, and env lives until the end of this loop pass.
    SplashDeps deps{windows, log, [](std::chrono::milliseconds) {},
                    [&env](const BundleSpec& spec) { return sync_bundle(env, spec); }};
    splash_bootstrap(deps, app, models);

    // Nothing outside the destination: every file is where a bundle, its staging folder
    // or the vendor's own folder keeps it.
    for (const auto& [rel, bytes] : tree(dir.path())) {
      // "vendor/" has seven characters, so substr(7) gives the key used in vendor_files. An
      // escaped home/app/evil.txt matches none of the prefixes and is counted.
      const bool allowed = rel.starts_with("home/app/models/") || rel.starts_with("home/app/native-backend/") ||
                           rel.starts_with("home/cache/vesko-asset-sync/") || rel == "home/app/models.version" ||
                           rel == "home/app/native-backend.version" ||
                           (rel.starts_with("vendor/") && vendor_files.count(rel.substr(7)));
      if (!allowed) {
        ++outside;
        ADD_FAILURE() << "a file outside the destination: " << rel;
      }
    }
    // The check above lets everything under home/app/models/ pass. This one narrows it to
    // model.bin, so an unpacked bomb.bin would be caught here.
    for (const auto& [rel, bytes] : tree(models))
      if (rel != "model.bin") {
        ++outside;
        ADD_FAILURE() << "an unexpected file in the bundle: " << rel;
      }

    const std::string content = read_file(models / "model.bin").value_or("");
    const std::string version = read_file(app / "models.version").value_or("");
    // Here the update has to succeed with the unsafe names passed over. There is no error to look
    // for, so all three counters are raised to keep the totals comparable with faults.size().
    if (fault.may_update) {
      EXPECT_EQ(content, "new model");
      EXPECT_EQ(version, "2.0.0");
      ++kept;
      ++shown;
      ++logged;
      continue;
    }
    // Content and version have to agree: old bytes beside a version of 2.0.0 count as a lost
    // bundle too.
    if (content == "old model" && version == "1.0.0")
      ++kept;
    else
      ADD_FAILURE() << "the old bundle is gone: " << content << " / " << version;

    std::string logged_error;
    // The prefix is 20 characters long, so substr(20) leaves the bare reason. With several matches
    // the last one is used.
    for (const auto& e : log.entries())
      if (e.message.starts_with("models sync failed: ")) logged_error = e.message.substr(20);
    if (!logged_error.empty())
      ++logged;
    else
      ADD_FAILURE() << "no error in the log";
    // The page may show a shorter text than the log, so the logged reason only has to start with
    // the page's message. Empty messages are ruled out first because every string starts with an
    // empty one.
    bool on_page = false;
    for (const auto& e : windows.events())
      if (e.event == "asset-sync-progress" && e.payload.value("phase", "") == "error" &&
          e.payload.value("bundle", "") == "models" && !e.payload.value("message", "").empty())
        on_page = on_page || logged_error.starts_with(e.payload["message"].get<std::string>());
    if (on_page)
      ++shown;
    else
      ADD_FAILURE() << "no error on the page for: " << logged_error;
    std::printf("  bundle fault %-24s -> %s\n", fault.name, logged_error.c_str());
  }
  std::printf(
      "vendor faults (bundles): %zu faults, %d old bundles kept, %d shown on the page, %d logged, "
      "%d files outside the destination\n",
      faults.size(), kept, shown, logged, outside);
  // shown and logged need no check here, as each miss has already added a failure above.
  EXPECT_EQ(kept, static_cast<int>(faults.size()));
  EXPECT_EQ(outside, 0);
}

// Unlike the bundle test, all faults share one vendor and one app folder. A good refresh fills the
// values first, and each fault is then compared with that one snapshot, so damage from an earlier
// fault would also show in later ones.
TEST(VendorFaults, ValuesKeepTheirOldContentAndEveryFailureIsShown) {
  test::TempDir dir;
  const fs::path vendor_root = dir.path() / "vendor";
  spit(vendor_root / "sources.json", R"(["consensus"])");
  spit(vendor_root / "sources" / "consensus" / "manifest.json",
       to_json(Json{{"source", "consensus.com"},
                    {"items", {{"pets", Json::array({Json{{"name", "Dog"}, {"baseValue", 5}}})}}}}));
  fake::FakeVendor vendor(vendor_root);
  ASSERT_GT(vendor.start(), 0);
  const fs::path app = dir.path() / "app";
  auto history = std::make_shared<HistoryDb>();
  prepare_history_databases(*history, app, dir.path() / "roaming");
  auto sources = std::make_shared<ValueSources>(app, history);
  auto events = std::make_shared<test::FakeEventSink>();
  const DataService service{client(1500ms), vendor.base_url()};
  ASSERT_TRUE(refresh_value_sources(*events, *sources, service));
  const auto before = tree(app / "values");
  const auto index = read_file(app / "manifest-cache" / "_source-index.json");
  // With an empty snapshot the later comparison would hold without proving that anything was kept.
  ASSERT_FALSE(before.empty());

  struct ValuesFault {
    const char* name;
    fake::Fault fault;
  };
  std::vector<ValuesFault> faults(4);
  faults[0] = {"5xx", {}};
  faults[0].fault.status = 500;
  faults[1] = {"hang past the time-out", {}};
  faults[1].fault.delay = 2500ms;
  faults[2] = {"cut body", {}};
  faults[2].fault.truncate = true;
  faults[3] = {"wrong shape", {}};
  faults[3].fault.wrong_shape = true;

  int kept = 0, shown = 0, logged = 0;
  for (const auto& f : faults) {
    SCOPED_TRACE(f.name);
    // The vendor and the event sink are reused, so the previous fault and its events are dropped;
    // the check below expects exactly one values-status event.
    vendor.clear_faults();
    vendor.set_fault("/api/data/sources", f.fault);
    events->clear();
    // The poller's first run, as at start-up.
    auto log = std::make_shared<AppLog>();
    log->set_keeping(true);
    {
      Runtime rt(1, 1);
      // With an hour between polls, just the first run falls inside the wait below.
      rt.spawn([&] { return values_poller_task(rt, events, sources, log, service, std::chrono::hours(1)); });
      // Waits up to 1000 times 10ms, about 10 s, for the first log entry, which leaves room for
      // the 1500ms time-out. The runtime is stopped before the log and the events are examined.
      for (int i = 0; i < 1000 && log->entries().empty(); ++i) std::this_thread::sleep_for(10ms);
      rt.stop();
    }
    std::string error;
    // The prefix is 13 characters long; what follows it has to equal the message on the page, not
    // merely start with it.
    for (const auto& e : log->entries())
      if (e.message.starts_with("Poll failed: ")) error = e.message.substr(13);
    if (!error.empty())
      ++logged;
    else
      ADD_FAILURE() << "no error in the log";
    auto status = events->named("values-status");
    if (status.size() == 1 && status[0].payload.value("status", "") == "error" &&
        status[0].payload.value("message", "") == error)
      ++shown;
    else
      ADD_FAILURE() << "no error on the page";
    // Three things have to survive: the value files byte for byte, the cached source index, and
    // the source as the running ValueSources object knows it.
    if (tree(app / "values") == before && read_file(app / "manifest-cache" / "_source-index.json") == index &&
        sources->has_source("consensus"))
      ++kept;
    else
      ADD_FAILURE() << "the old values changed";
    std::printf("  values fault %-24s -> %s\n", f.name, error.c_str());
  }
  std::printf("vendor faults (values): %zu faults, %d old values kept, %d shown on the page, %d logged\n",
              faults.size(), kept, shown, logged);
  EXPECT_EQ(kept, static_cast<int>(faults.size()));
}

}  // namespace
}  // namespace vesko
