// The bundle sync's test fixture: a fake vendor on 127.0.0.1 that publishes bundles, the
// sync's environment over it, and readers of what the sync reported.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "assets/asset_sync.h"
#include "common/crypto.h"
#include "common/json.h"
#include "fake_vendor/fake_vendor.h"
#include "support/fake_event_sink.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"

namespace vesko {

namespace fs = std::filesystem;
using test::ZipBuilder;

inline std::string slurp(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}
inline void spit(const fs::path& p, std::string_view s) {
  fs::create_directories(p.parent_path());
  std::ofstream out(p, std::ios::binary);
  out.write(s.data(), static_cast<std::streamsize>(s.size()));
}

inline std::string bundle_zip(const std::string& marker) {
  test::ZipEntrySpec exe;
  exe.name = "ZavazEdizez.exe";
  exe.content = "#!/bin/sh\necho " + marker + "\n";
  exe.unix_mode = 0100755;
  return ZipBuilder().add(exe).file("data/" + marker + ".txt", marker, test::zipm::kDeflate).build();
}

// Whether an event is a tick of a download under way (phase "downloading" without a
// version). How many of those a download sends depends on how fast the machine is at the
// moment, so the sequences below leave them out; the throttled ticks have a test of their own.
inline bool is_download_tick(const Json& payload) {
  return payload.value("phase", "") == "downloading" && payload.contains("version") && payload["version"].is_null();
}

// Events of the progress channel as compact JSON, in order, without download ticks.
inline std::vector<std::string> progress_texts(const test::FakeEventSink& sink) {
  std::vector<std::string> out;
  for (const auto& e : sink.named("asset-sync-progress"))
    if (!is_download_tick(e.payload)) out.push_back(to_json(e.payload));
  return out;
}

inline std::string ev(const std::string& bundle, const std::string& phase, const char* version, std::uint64_t done,
                      std::uint64_t total) {
  return to_json(Json{{"bundle", bundle},
                      {"downloaded", done},
                      {"phase", phase},
                      {"total", total},
                      {"version", version ? Json(version) : Json(nullptr)}});
}
inline std::string note(const std::string& bundle) {
  return to_json(
      Json{{"bundle", "meta"}, {"message", bundle + " signature check skipped: no trust root"}, {"phase", "note"}});
}

class BundleSync : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.set_keeping(true);
    ASSERT_GT(vendor_.start(), 0);
    HttpClientOptions options;
    options.user_agent = "test";
    options.timeout = std::chrono::seconds(20);
    auto client = make_http_client(options);
    ASSERT_TRUE(client);
    http_ = *client;
    models_ = {tmp_.path() / "app" / "models", "models", "/api/overlay/models", false};
    backend_ = backend_bundle_spec(tmp_.path() / "app");
  }

  BundleSyncEnv env(std::string base = "") {
    return BundleSyncEnv{events_, log_, base.empty() ? vendor_.base_url() : base, tmp_.path() / "systmp", http_, {}};
  }

  // Publishes `zip` as the bundle's newest version; `sha` "" leaves the member out.
  void publish(const std::string& bundle, const std::string& version, const std::string& zip,
               std::optional<std::string> sha = {}) {
    Json d{{"version", version}, {"size", zip.size()}, {"signature", "c2ln"}};
    const std::string digest = sha ? *sha : sha256_hex(zip);
    if (!digest.empty()) d["sha256"] = digest;
    spit(root() / bundle / "latest.json", to_json(d));
    spit(root() / bundle / "bundle.zip", zip);
  }
  fs::path root() const { return tmp_.path() / "vendor" / "bundles"; }
  int downloads(const std::string& bundle) const {
    return vendor_.request_count("/api/overlay/" + bundle + "/download");
  }
  // The log's messages; without the lines of download ticks unless `with_ticks`.
  std::vector<std::string> log_lines(bool with_ticks = false) const {
    std::vector<std::string> out;
    for (const auto& e : log_.entries())
      if (with_ticks || e.message.find(" dl tick: ") == std::string::npos) out.push_back(e.message);
    return out;
  }

  test::TempDir tmp_;
  fake::FakeVendor vendor_{tmp_.path() / "vendor"};
  std::shared_ptr<HttpClient> http_;
  test::FakeEventSink events_;
  AppLog log_;
  BundleSpec models_;
  BundleSpec backend_;
};

}  // namespace vesko
