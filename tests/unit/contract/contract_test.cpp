// The shared samples in tests/contract/ that the page tests replay, checked against what
// the native code really answers and sends: one parameterised case per sample file.
//
// A command sample is run through the real dispatcher against a small state (settings in
// a temporary folder, one value source with two snapshots written by the values module);
// an event sample is produced by the native function that sends it. The real JSON must
// have the sample's shape: the same types, the same member names (for maps keyed by data
// only the value shapes), every array element shaped like one of the sample's elements,
// and the members in the order the writer puts them. Answers that are fixed for the state
// are compared exactly.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>
#include <asio/io_context.hpp>

#include "account/account_module.h"
#include "account/sync_manager.h"
#include "app/application.h"
#include "app/pointer_forwarder.h"
#include "app/splash_sequence.h"
#include "assets/asset_sync.h"
#include "assets/zip_extract.h"
#include "commands/command_dispatcher.h"
#include "commands/shell_commands.h"
#include "common/crypto.h"
#include "common/fs.h"
#include "common/os_info.h"
#include "common/time.h"
#include "fake_vendor/fake_vendor.h"
#include "settings/settings.h"
#include "support/fake_desktop.h"
#include "support/fake_event_sink.h"
#include "support/fake_process.h"
#include "support/fake_secret_protector.h"
#include "support/fake_window_host.h"
#include "support/temp_dir.h"
#include "support/zip_builder.h"
#include "trade/backend.h"
#include "trade/overlay_control.h"
#include "trade/pipe_client.h"
#include "unit/account/account_support.h"
#include "unit/commands/command_fixture.h"
#include "unit/contract/update_samples.h"
#include "values/history_db.h"
#include "values/value_sources.h"
#include "values/values_store.h"

namespace vesko::contract {
namespace {

namespace fs = std::filesystem;
using Ordered = nlohmann::ordered_json;

const fs::path kContractDir = fs::path(VESKO_SOURCE_DIR_PATH) / "tests" / "contract";

struct Sample {
  std::string kind;  // "commands" or "events"
  std::string file;  // file name without ".json"
  std::string name;  // the command or event name (the part before "--")
  fs::path path;
};

std::vector<Sample> samples() {
  std::vector<Sample> out;
  for (const char* kind : {"commands", "events"}) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(kContractDir / kind))
      if (e.path().extension() == ".json") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    for (const auto& p : files) {
      const std::string stem = p.stem().string();
      const auto cut = stem.find("--");
      out.push_back({kind, stem, cut == std::string::npos ? stem : stem.substr(0, cut), p});
    }
  }
  return out;
}

void PrintTo(const Sample& s, std::ostream* os) { *os << s.kind << "/" << s.file; }

std::string sample_label(const ::testing::TestParamInfo<Sample>& info) {
  std::string s = info.param.kind + "_" + info.param.file;
  for (char& c : s)
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  return s;
}

// ---------------------------------------------------------------------------------------
// Shape comparison

std::string type_name(const Json& j) {
  if (j.is_null()) return "null";
  if (j.is_boolean()) return "boolean";
  if (j.is_number()) return "number";
  if (j.is_string()) return "string";
  if (j.is_array()) return "array";
  return "object";
}

bool is_scalar(const Json& j) { return j.is_boolean() || j.is_number() || j.is_string(); }

struct ShapeRules {
  // Paths ("/values", "/[]/values") of objects keyed by data: only value shapes count.
  std::set<std::string> data_keyed;
  // Members that the source's own item may or may not carry (passed through as they are).
  std::set<std::string> optional;
};

void compare_shape(const Json& real, const Json& sample, const std::string& path, const ShapeRules& rules,
                   std::vector<std::string>& problems);

// The problems of `real` against one sample element, without adding them to the list.
std::vector<std::string> element_problems(const Json& real, const Json& sample, const std::string& path,
                                          const ShapeRules& rules) {
  std::vector<std::string> p;
  compare_shape(real, sample, path, rules, p);
  return p;
}

void compare_shape(const Json& real, const Json& sample, const std::string& path, const ShapeRules& rules,
                   std::vector<std::string>& problems) {
  const std::string at = path.empty() ? "/" : path;
  // A member that may be null: null against a scalar is the same member either way.
  if ((real.is_null() && is_scalar(sample)) || (sample.is_null() && is_scalar(real))) return;
  if (type_name(real) != type_name(sample)) {
    problems.push_back(at + ": native " + type_name(real) + " " + to_json(real) + ", sample " + type_name(sample));
    return;
  }
  if (real.is_object()) {
    if (rules.data_keyed.count(path)) {
      if (sample.empty()) return;
      const Json& model = sample.begin().value();
      for (auto it = real.begin(); it != real.end(); ++it)
        compare_shape(it.value(), model, path + "/*", rules, problems);
      return;
    }
    for (auto it = sample.begin(); it != sample.end(); ++it)
      if (!real.contains(it.key()) && !rules.optional.count(it.key()))
        problems.push_back(at + ": native lacks member \"" + it.key() + "\"");
    for (auto it = real.begin(); it != real.end(); ++it) {
      if (!sample.contains(it.key())) {
        if (rules.optional.count(it.key())) continue;
        problems.push_back(at + ": native has extra member \"" + it.key() + "\"");
        continue;
      }
      compare_shape(it.value(), sample[it.key()], path + "/" + it.key(), rules, problems);
    }
    return;
  }
  if (real.is_array()) {
    if (sample.empty()) return;  // nothing to compare the elements with
    for (std::size_t i = 0; i < real.size(); ++i) {
      // Lists may mix forms (pets and other items): each element must fit one of them.
      std::vector<std::string> best;
      bool fits = false;
      for (const auto& s : sample) {
        auto p = element_problems(real[i], s, path + "/[]", rules);
        if (p.empty()) {
          fits = true;
          break;
        }
        if (best.empty() || p.size() < best.size()) best = std::move(p);
      }
      if (!fits) {
        problems.push_back(at + "[" + std::to_string(i) + "] fits no sample element:");
        for (auto& b : best) problems.push_back("  " + b);
      }
    }
    // And every form the sample shows must be among the native elements.
    if (real.empty()) return;
    for (std::size_t i = 0; i < sample.size(); ++i) {
      bool found = false;
      for (const auto& r : real)
        if (element_problems(sample[i], r, path + "/[]", rules).empty()) {
          found = true;
          break;
        }
      if (!found) problems.push_back(at + ": sample element " + std::to_string(i) + " has no native counterpart");
    }
  }
}

// Member order: every object of the written text lists its members in the order of the
// sample file (which is ascending, except where the system writes another order).
void compare_order(const Ordered& real, const Ordered& sample, const std::string& path,
                   std::vector<std::string>& problems) {
  if (real.is_object() && sample.is_object()) {
    std::vector<std::string> real_keys, sample_keys;
    for (auto it = real.begin(); it != real.end(); ++it)
      if (sample.contains(it.key())) real_keys.push_back(it.key());
    for (auto it = sample.begin(); it != sample.end(); ++it)
      if (real.contains(it.key())) sample_keys.push_back(it.key());
    if (real_keys != sample_keys) {
      std::string r, s;
      for (auto& k : real_keys) r += k + " ";
      for (auto& k : sample_keys) s += k + " ";
      problems.push_back((path.empty() ? "/" : path) + ": native member order [" + r + "], sample [" + s + "]");
    }
    for (auto it = real.begin(); it != real.end(); ++it)
      if (sample.contains(it.key())) compare_order(it.value(), sample[it.key()], path + "/" + it.key(), problems);
  } else if (real.is_array() && sample.is_array() && !sample.empty()) {
    for (std::size_t i = 0; i < real.size(); ++i)
      compare_order(real[i], sample[std::min(i, sample.size() - 1)], path + "/[]", problems);
  }
}

// Sample objects list their members in ascending byte order of the keys (the writer's
// order; the page tests rely on it too).
void check_sample_sorted(const Ordered& j, const std::string& path, std::vector<std::string>& problems) {
  if (j.is_object()) {
    std::string prev;
    bool first = true;
    for (auto it = j.begin(); it != j.end(); ++it) {
      if (!first && !(prev < it.key()))
        problems.push_back((path.empty() ? "/" : path) + ": sample member \"" + it.key() + "\" out of order");
      prev = it.key();
      first = false;
      check_sample_sorted(it.value(), path + "/" + it.key(), problems);
    }
  } else if (j.is_array()) {
    for (const auto& e : j) check_sample_sorted(e, path + "/[]", problems);
  }
}

std::string joined(const std::vector<std::string>& problems) {
  std::string out;
  for (const auto& p : problems) out += "\n  " + p;
  return out;
}

Ordered read_ordered(const fs::path& p) {
  auto text = read_file(p);
  EXPECT_TRUE(text.has_value()) << p;
  return Ordered::parse(text ? *text : std::string("null"));
}

// Shape, member order and (when `exact`) equality of a written JSON text with a sample.
void expect_matches(const std::string& real_text, const Ordered& sample, const ShapeRules& rules, bool exact,
                    const std::string& what, bool check_order = true) {
  const Json real = Json::parse(real_text);
  const Json sample_plain = Json::parse(sample.dump());
  std::vector<std::string> problems;
  compare_shape(real, sample_plain, "", rules, problems);
  if (check_order) compare_order(Ordered::parse(real_text), sample, "", problems);
  EXPECT_TRUE(problems.empty()) << what << " differs from the sample in shape:" << joined(problems)
                                << "\n  native: " << real_text;
  if (exact) {
    EXPECT_EQ(real, sample_plain) << what << ": native " << real_text;
  }
}

// ---------------------------------------------------------------------------------------
// The state the command samples run against

Json frost_dragon(double base) {
  return {{"name", "Frost Dragon"},
          {"baseValue", base},
          {"demand", "Very High"},
          {"rarity", "Legendary"},
          {"changePct", 2.5},
          {"values",
           {{"Normal", base},
            {"NormalFlyRide", 1.25},
            {"Neon", 3.5},
            {"NeonFlyRide", 4.2},
            {"Mega", 12.0},
            {"MegaFlyRide", 14.5}}}};
}
Json frost_fury() {
  return {{"name", "Frost Fury"},  {"baseValue", 0.12}, {"demand", "Good"},
          {"rarity", "Legendary"}, {"changePct", 0.0},  {"values", {{"Normal", 0.12}, {"Neon", 0.4}, {"Mega", 1.6}}}};
}
Json other_item(const std::string& name, double value, const std::string& demand, const std::string& rarity) {
  return {{"name", name}, {"value", value}, {"demand", demand}, {"rarity", rarity}, {"changePct", -1.2}};
}
Json values_document(double dragon, double wings) {
  return {{"exportedAt", "2026-12-20T00:00:00.000Z"},
          {"pets", Json::array({frost_dragon(dragon), frost_fury()})},
          {"other", Json::array({other_item("Golden Wings", wings, "Good", "Ultra Rare"),
                                 other_item("Frosty Scarf", 0.02, "Low", "Rare")})}};
}

class ContractState : public commands::test::CommandFixture {
 public:
  using CommandFixture::api_base_url_;
  using CommandFixture::app;
  using CommandFixture::call;
  using CommandFixture::dir_;
  using CommandFixture::dispatcher;
  using CommandFixture::installer_launcher_;
  using CommandFixture::log_;
  using CommandFixture::probe_;
  using CommandFixture::runtime_;
  using CommandFixture::update_framework_;
  using CommandFixture::windows_;

  // Set-up done, an engine handle that is not running, and one value source "consensus"
  // with two snapshots (so history points and change records exist).
  Application& full_state() {
    Application& a = app();
    prepare_history_databases(*a.values.history(), a.folders.app_data_dir, dir_.path() / "roaming");
    a.values.sources()->register_source("consensus", Json::object());
    auto store = a.values.sources()->source_store("consensus");
    // Recent enough for the change list's time window.
    const std::int64_t now = now_unix_ms();
    store_values_snapshot_at(*store, values_document(0.95, 0.4), now - 2 * 3600 * 1000);
    store_values_snapshot_at(*store, values_document(1.0, 0.35), now - 3600 * 1000);
    log_->info("values", "Values refreshed");
    log_->warn("sync", "Trade history cleared locally; server clear failed: not authenticated");
    return a;
  }
  // The vendor service on 127.0.0.1, serving from a folder of this test.
  fake::FakeVendor& vendor() {
    if (!vendor_) {
      vendor_ = std::make_unique<fake::FakeVendor>(dir_.path() / "vendor");
      EXPECT_GT(vendor_->start(), 0);
      api_base_url_ = vendor_->base_url();
    }
    return *vendor_;
  }
  void vendor_file(const fs::path& rel, std::string_view bytes) {
    const fs::path p = vendor().root() / rel;
    create_dirs_best_effort(p.parent_path());
    EXPECT_TRUE(write_file_atomic(p, bytes));
  }
  // The source list and one changed manifest of "consensus" (it counts as updated).
  void publish_consensus(Application& a) {
    vendor_file("sources.json", R"(["consensus"])");
    vendor_file("sources/consensus/manifest.json",
                to_json(Json{{"source", "consensus.com"}, {"items", Json::object()}}));
    a.values.sources()->set_manifest_hash("consensus", "an older manifest");
  }
  // A published bundle: its description (with the digest unless `digest` is false) and archive.
  void publish_bundle(const std::string& name, const std::string& version, bool digest) {
    const std::string zip = vesko::test::ZipBuilder().file("ZavazEdizez.exe", "engine").build();
    Json d{{"size", zip.size()}, {"version", version}};
    if (digest) d["sha256"] = sha256_hex(zip);
    vendor_file(fs::path("bundles") / name / "latest.json", to_json(d));
    vendor_file(fs::path("bundles") / name / "bundle.zip", zip);
  }
  // An engine executable and a spawner whose children never exit on their own.
  void install_fake_engine(Application& a) {
    const fs::path exe = a.folders.app_data_dir / "native-backend" / "ZavazEdizez.exe";
    create_dirs_best_effort(exe.parent_path());
    EXPECT_TRUE(write_file_atomic(exe, "engine"));
    BackendServices s;
    s.spawner = std::make_shared<vesko::test::FakeSpawner>();
    s.events = std::shared_ptr<platform::EventSink>(&windows_, [](auto*) {});
    s.executor = runtime_.executor();
    s.exit_poll_interval = std::chrono::milliseconds(20);
    a.trade.backend()->set_services(std::move(s));
  }
  void TestBody() override {}

 private:
  std::unique_ptr<fake::FakeVendor> vendor_;
};

// ---------------------------------------------------------------------------------------
// Settings as the pages leave them

// The arguments of the set_setting samples, in file order: what the settings page stores
// (its page test checks that its controls send exactly these).
std::vector<Json> page_setting_writes() {
  std::vector<Json> out;
  for (const auto& s : samples())
    if (s.kind == "commands" && s.name == "set_setting")
      out.push_back(Json::parse(read_ordered(s.path)["args"].dump()));
  return out;
}

const Json* default_setting(std::string_view key) {
  for (const auto& [k, v] : SettingsStore::defaults())
    if (k == key) return &v;
  return nullptr;
}

// Brings a state's settings to what a settings sample shows, through the real set_setting:
// every member is either the built-in default or the value one of the set_setting samples
// writes. A value that neither the defaults nor the page's writes produce is a sample
// fault (a settings sample once held an opacity of 0.95 and a layout the page never offers).
void store_as_the_page_does(ContractState& st, const Json& settings, const std::string& what) {
  const auto writes = page_setting_writes();
  for (auto it = settings.begin(); it != settings.end(); ++it) {
    const Json* def = default_setting(it.key());
    // Nothing writes the tokens to a page: get_settings blanks them.
    if (def && *def == it.value()) continue;
    if (it.key() == "apiToken" || it.key() == "refreshToken") continue;
    auto w = std::find_if(writes.begin(), writes.end(),
                          [&](const Json& a) { return a["key"] == it.key() && a["value"] == it.value(); });
    if (w == writes.end()) {
      ADD_FAILURE() << what << ": " << it.key() << " = " << to_json(it.value()) << " is neither the default ("
                    << (def ? to_json(*def) : std::string("none")) << ") nor written by a set_setting sample";
      continue;
    }
    auto r = st.call("set_setting", *w, "dashboard");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  }
}

// The settings backup the account server holds: what the real backup sends from a store
// that took every set_setting sample in file order, as another machine's page wrote them.
Json backup_payload_of_page_writes() {
  ContractState st;
  Application& a = st.app();
  for (const auto& w : page_setting_writes()) {
    auto r = st.call("set_setting", w, "dashboard");
    EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
  }
  return settings_backup_payload(a.settings.store()->snapshot());
}

std::string settings_backup_body() {
  return to_json(Json{{"payload", backup_payload_of_page_writes()}, {"updatedAt", "2026-12-19T18:00:00.000Z"}});
}

// ---------------------------------------------------------------------------------------
// Command samples

// Maps keyed by data (item variants, list names), per command.
const std::map<std::string, std::set<std::string>, std::less<>> kDataKeyed = {
    {"values_get_item", {"/values", "/variants"}},
    {"values_get_items", {"/[]/values"}},
    {"values_search", {"/[]/values"}},
    {"values_get_status", {"/counts"}},
};

// Answers that are fixed for the state above, compared exactly (scalar answers always are).
const std::set<std::string, std::less<>> kExact = {"get_settings",
                                                   "sync_peek_server_settings",
                                                   "auth_get_stored_credentials",
                                                   "sync_apply_settings_restore",
                                                   "values_get_item_history--empty",
                                                   "get_errors",
                                                   "get_update_info",
                                                   "velopack_check",
                                                   "velopack_check--linux",
                                                   "ensure_bundles_current",
                                                   "ensure_bundles_current--backend-failed"};

// Builds the situation a sample shows, beyond the common state: the vendor's answers, an
// installed bundle, an engine that can be started.
void build_situation(ContractState& st, const Sample& s, Application& app) {
  if (s.file == "values_refresh") st.publish_consensus(app);
  if (s.file == "toggle_overlay" || s.file == "start_overlay") st.install_fake_engine(app);
  if (s.file == "ensure_bundles_current") {
    st.publish_bundle("backend", "1.4.2", true);  // models: nothing published, nothing installed
    st.vendor();
  }
  if (s.file == "ensure_bundles_current--backend-failed") {
    st.publish_bundle("backend", "1.5.0", false);  // no digest: an engine is never installed so
    st.publish_bundle("models", "2026.12.01", true);
    create_dirs_best_effort(app.folders.models_dir);
    EXPECT_TRUE(write_file_atomic(app.folders.models_dir / "model.bin", "m"));
    EXPECT_TRUE(write_installed_version(app.folders.models_dir, "2026.12.01"));
  }
}

class CommandSample : public ::testing::TestWithParam<Sample> {};

// The account commands run over the account module of the state's settings and trade
// store, against a scripted account server: the settings backup answered for the samples
// that show one (404 otherwise), every other request accepted. The avatar lookup gets no
// answer, as when the thumbnail service cannot be reached.
const std::set<std::string, std::less<>> kAccountCommands = {
    "auth_get_stored_credentials", "auth_get_roblox_avatar",        "get_trade_history",
    "sync_backfill_status",        "sync_dismiss_settings_restore", "sync_pull_trades_now",
    "clear_trade_history",         "sync_peek_server_settings",     "sync_apply_settings_restore"};

CommandResult call_account(ContractState& st, Application& app, const Sample& s, const Json& sample_answer,
                           const Json& args) {
  std::optional<std::string> backup;
  if (s.file == "sync_apply_settings_restore" || s.file == "sync_peek_server_settings") backup = settings_backup_body();
  auto http =
      std::make_shared<test::ScriptedHttp>([backup](const HttpRequest& r) -> std::expected<HttpResponse, std::string> {
        if (r.url.find("/api/sync/settings") != std::string::npos)
          return backup ? test::answer(200, *backup) : test::answer(404);
        return test::answer(200, R"({"trades":[],"total":0})");
      });
  // Signed in, except for the stored credentials, whose sample shows a signed-out user.
  if (s.name != "auth_get_stored_credentials") app.settings.store()->set("apiToken", "contract-token");
  // The stored trades are the sample's.
  if (s.name == "get_trade_history") {
    for (const auto& t : sample_answer) {
      EXPECT_TRUE(app.trade.trades()->record_completed_trade(t));
    }
  }
  if (s.name == "sync_backfill_status") {
    for (int i = 0; i < 2; ++i) {
      EXPECT_TRUE(
          app.trade.trades()->record_completed_trade(Json{{"type", "trade_completed"}, {"timestamp", 1000 + i}}));
    }
  }

  AccountServices services;
  services.runtime = &st.runtime_;
  services.events = std::shared_ptr<platform::EventSink>(&st.windows_, [](platform::EventSink*) {});
  services.account_base_url = [] { return std::string("http://127.0.0.1:1"); };
  services.login_base = "https://service.example";
  services.sync_client_factory = [http]() -> std::expected<std::shared_ptr<HttpClient>, std::string> { return http; };
  services.desktop_client_factory = []() -> std::expected<std::shared_ptr<HttpClient>, std::string> {
    return std::make_shared<test::ScriptedHttp>(
        [](const HttpRequest&) -> std::expected<HttpResponse, std::string> { return std::unexpected("unreachable"); });
  };
  // Lives until the process ends: a started download may still use it.
  static std::vector<std::unique_ptr<AccountModule>> modules;
  modules.push_back(
      std::make_unique<AccountModule>(AccountParts{app.settings.store(), app.trade.trades(), app.trade.sync(), app.log,
                                                   false, app.account.parts().apply_settings},
                                      std::move(services)));
  CommandRegistry registry;
  modules.back()->register_commands(registry);
  commands::CommandDispatcher dispatcher(std::move(registry), &st.runtime_);
  commands::test::ReplyBox box;
  dispatcher.dispatch("dashboard", s.name, args, box.reply());
  EXPECT_TRUE(box.wait()) << s.name;
  EXPECT_EQ(box.count(), 1u);
  if (box.answers.empty()) return std::unexpected(std::string("no answer"));
  return box.answers.front();
}

void run_command_sample(const Sample& s) {
  const Ordered sample = read_ordered(s.path);
  ASSERT_TRUE(sample.is_object() && sample.contains("args")) << s.file;
  const bool wants_error = sample.contains("error");
  ASSERT_TRUE(wants_error != sample.contains("answer")) << s.file << ": exactly one of answer and error";

  // The updater module runs over a framework scripted for this sample (outlives the state).
  const auto update_parts = update_parts_for(s.file);
  ContractState st;
  st.update_framework_ = update_parts->framework();
  st.installer_launcher_ = update_parts->launcher();
  Json sample_answer = wants_error ? Json() : Json::parse(sample["answer"].dump());
  Application& app = st.full_state();
  // The sample shows a stored file merged over the defaults: written as the page writes it.
  if (s.file == "get_settings") store_as_the_page_does(st, sample_answer, s.file);
  // Called from the dashboard when it may call the command, else from its first window.
  const auto* entry = st.dispatcher().registry().find(s.name);
  ASSERT_NE(entry, nullptr) << s.name << " is not a registered command";
  std::string window =
      entry->spec.windows.allows("dashboard") ? "dashboard" : std::string(entry->spec.windows.labels().front());
  if (s.file == "set_click_through--refused") st.windows_.fail("set_ignore_cursor_events");
  if ((s.file == "toggle_overlay--not-found" || s.file == "start_overlay--not-found") &&
      locate_backend_exe(backend_search_roots(*app.trade.backend(), app.folders.app_data_dir)).has_value())
    GTEST_SKIP() << s.name << ": an engine executable is present next to the test program";
  // The game client's state is the probe's answer.
  if (s.name == "check_roblox_running") st.probe_.answer = sample_answer.is_boolean() && sample_answer.get<bool>();

  build_situation(st, s, app);

  CommandResult result = std::unexpected(std::string());
  if (s.file == "backend_command--closed") {
    // The engine connection ended with the command still queued: its channel is closed.
    CommandChannel closed;
    closed.close();
    auto sent = send_backend_command(closed, Json::parse(sample["args"]["cmd"].dump()));
    if (sent)
      result = Json(nullptr);
    else
      result = std::unexpected(sent.error());
  } else if (kAccountCommands.count(s.name)) {
    result = call_account(st, app, s, sample_answer, Json::parse(sample["args"].dump()));
  } else {
    result = st.call(s.name, Json::parse(sample["args"].dump()), window);
  }
  if (!result && result.error() == not_available_error(s.name))
    GTEST_SKIP() << s.name << ": not available in this build";

  if (wants_error) {
    ASSERT_FALSE(result.has_value()) << s.file << ": the sample fails, native answered " << to_json(*result);
    EXPECT_EQ(result.error(), sample["error"].get<std::string>()) << s.file << ": error text";
    return;
  }
  ASSERT_TRUE(result.has_value()) << s.file << ": the sample answers, native failed with \"" << result.error() << "\"";
  const std::string text = command_answer_text(s.name, *result);

  Ordered expected = sample["answer"];
  // The platform text is this build's own.
  if (s.name == "get_platform") expected = std::string(os_platform_name());
  if (s.name == "get_app_info") expected["platform"] = std::string(os_platform_name());

  ShapeRules rules;
  if (auto it = kDataKeyed.find(s.name); it != kDataKeyed.end()) rules.data_keyed = it->second;
  if (s.name == "values_get_items" || s.name == "values_search") rules.optional = {"changePct"};
  const bool exact = !expected.is_structured() || kExact.count(s.file) || s.name == "get_app_info";
  // get_app_info is the one answer not written in key order; the samples all keep
  // ascending order, so its written text is checked on its own.
  const bool own_order = s.name == "get_app_info";
  if (own_order) {
    EXPECT_EQ(text, R"({"version":")" + expected["version"].get<std::string>() + R"(","platform":")" +
                        std::string(os_platform_name()) + R"("})");
  }
  expect_matches(text, expected, rules, exact, s.file, !own_order);
  // An empty sample list leaves nothing to compare elements with: the state above has
  // data for every non-empty one.
  if (expected.is_array() && !expected.empty()) {
    EXPECT_FALSE(result->empty()) << s.file << ": no elements to check";
  }
}

// ---------------------------------------------------------------------------------------
// Event samples

// Produces the event through the native code; false when this test does not produce it.
using EventMaker = std::function<std::optional<Json>(const Json& sample)>;

std::optional<Json> only_event(const test::FakeEventSink& sink, std::string_view name) {
  auto events = sink.named(name);
  EXPECT_EQ(events.size(), 1u) << name;
  if (events.empty()) return std::nullopt;
  return events.front().payload;
}

std::optional<Json> window_event(const test::FakeWindowHost& host, std::string_view name) {
  std::optional<Json> out;
  int n = 0;
  for (const auto& e : host.events())
    if (e.event == name) {
      out = e.payload;
      ++n;
    }
  EXPECT_EQ(n, 1) << name;
  return out;
}

// Time that never waits, for running the sync tasks to their end.
class InstantClock final : public SyncClock {
 public:
  std::int64_t now_ms() override { return now_unix_ms(); }
  Task<void> sleep(std::chrono::milliseconds) override { co_return; }
  Task<void> wait_wake(Notify&, std::chrono::milliseconds) override { co_return; }
};

// Runs one sync task to its end against a scripted account server; the events it sent.
std::shared_ptr<test::FakeEventSink> run_sync_task(test::ScriptedHttp::Handler server,
                                                   std::function<Task<void>(SyncDeps)> task) {
  test::TempDir dir;
  SyncDeps deps;
  deps.settings = SettingsStore::load(dir.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
  deps.settings->set("apiToken", "contract-token");
  deps.trades = std::make_shared<TradeStore>(dir.path() / "trade-history.db");
  deps.sync = std::make_shared<SyncState>();
  deps.log = std::make_shared<AppLog>();
  auto events = std::make_shared<test::FakeEventSink>();
  deps.events = events;
  deps.clock = std::make_shared<InstantClock>();
  auto http = std::make_shared<test::ScriptedHttp>(std::move(server));
  SyncClientOptions o;
  o.settings = deps.settings;
  o.base_url = [] { return std::string("http://127.0.0.1:1"); };
  o.make_client = [http]() -> std::expected<std::shared_ptr<HttpClient>, std::string> { return http; };
  o.run = test::yielding_runner();
  deps.server = std::make_shared<SyncClient>(std::move(o));
  asio::io_context io;
  asio::co_spawn(io, task(std::move(deps)), asio::detached);
  io.run();
  return events;
}

std::optional<Json> sign_in_event(const std::string& url, std::string_view name) {
  test::TempDir dir;
  auto settings = SettingsStore::load(dir.path() / "settings.json", std::make_shared<test::FakeSecretProtector>());
  SignInFlow flow;
  flow.begin("https://service.example");
  test::FakeEventSink sink;
  flow.handle_callback(url, *settings, &sink, nullptr);
  auto events = sink.named(name);
  EXPECT_EQ(events.size(), 1u) << name;
  if (events.empty()) return std::nullopt;
  EXPECT_EQ(events.front().target, "dashboard");
  return events.front().payload;
}

// The engine message as the pipe relays it, after the connection's "auth_ok".
std::optional<Json> relayed_trade_data(const Json& message) {
  auto sink = std::make_shared<test::FakeEventSink>();
  PipeLinkDeps deps;
  deps.events = sink;
  deps.log = std::make_shared<AppLog>();
  test::TempDir dir;
  deps.store = std::make_shared<TradeStore>(dir.path() / "trade-history.db");
  PipeSession session(deps);
  EXPECT_TRUE(session.handle_line(R"({"type":"auth_ok"})"));
  EXPECT_TRUE(session.handle_line(to_json(message)));
  return only_event(*sink, "trade-data");
}

// The event of a refresh against the vendor service: the counts, or the failure with the
// service's address written as in the sample.
std::optional<Json> refresh_event(bool fail) {
  ContractState st;
  Application& a = st.full_state();
  st.publish_consensus(a);
  if (fail) {
    fake::Fault f;
    f.status = 503;
    st.vendor().set_fault("/api/data/sources", f);
  }
  auto r = st.call("values_refresh");
  EXPECT_EQ(r.has_value(), !fail);
  auto payload = window_event(st.windows_, "values-status");
  if (payload && payload->contains("message")) {
    std::string m = (*payload)["message"].get<std::string>();
    const std::string base = st.vendor().base_url();
    if (auto at = m.find(base); at != std::string::npos) m.replace(at, base.size(), "http://127.0.0.1:8123");
    (*payload)["message"] = m;
  }
  return payload;
}

const std::map<std::string, EventMaker, std::less<>> kEventMakers = {
    {"sync-restore-available",
     [](const Json&) -> std::optional<Json> {
       auto body = settings_backup_body();
       auto events = run_sync_task([body](const HttpRequest&) { return test::answer(200, body); },
                                   [](SyncDeps d) { return sync_startup_task(std::move(d)); });
       return only_event(*events, "sync-restore-available");
     }},
    {"trade-sync-progress",
     [](const Json& p) -> std::optional<Json> {
       const bool fails = p.contains("message");
       auto pages = std::make_shared<int>(0);
       const std::int64_t n = p["downloaded"].get<std::int64_t>(), total = p["total"].get<std::int64_t>();
       auto events = run_sync_task(
           [=](const HttpRequest&) -> std::expected<HttpResponse, std::string> {
             if ((*pages)++ > 0) return fails ? test::answer(502) : test::answer(200, R"({"trades":[],"total":0})");
             Json trades = Json::array();
             for (std::int64_t i = 0; i < n; ++i)
               trades.push_back(Json{{"clientTradeId", "id" + std::to_string(i)},
                                     {"payload", Json{{"n", i}}},
                                     {"recordedAtMs", 1000 + i}});
             return test::answer(200, to_json(Json{{"nextBeforeMs", 999}, {"total", total}, {"trades", trades}}));
           },
           [](SyncDeps d) {
             d.sync->set_backfill_running(true);
             return trade_backfill_task(std::move(d));
           });
       for (const auto& e : events->named("trade-sync-progress")) {
         EXPECT_EQ(e.target, "dashboard");
         if (e.payload["status"] == p["status"] && e.payload["downloaded"] == p["downloaded"]) return e.payload;
       }
       return std::nullopt;
     }},
    {"roblox-auth-success",
     [](const Json& p) -> std::optional<Json> {
       return sign_in_event("vesko-auth://callback?token=t&username=" + p["username"].get<std::string>(),
                            "roblox-auth-success");
     }},
    {"roblox-auth-error",
     [](const Json& p) -> std::optional<Json> {
       return sign_in_event("vesko-auth://callback?error=" + p.get<std::string>(), "roblox-auth-error");
     }},
    {"log-entry",
     [](const Json& p) -> std::optional<Json> {
       AppLog log;
       std::optional<Json> seen;
       log.set_emitter([&](std::string_view event, const Json& payload) {
         EXPECT_EQ(event, "log-entry");
         seen = payload;
       });
       log.write(p["source"].get<std::string>(), p["message"].get<std::string>(), p["level"].get<std::string>());
       return seen;
     }},
    {"update-available", make_update_available},
    {"updater-status", make_updater_status},
    {"trade-data", [](const Json& p) -> std::optional<Json> { return relayed_trade_data(p); }},
    {"values-status",
     [](const Json& p) -> std::optional<Json> { return refresh_event(p.value("status", "") == "error"); }},
    {"status-changed",
     [](const Json& p) -> std::optional<Json> {
       ContractState st;
       Application& a = st.full_state();
       st.install_fake_engine(a);
       if (!p["running"].get<bool>()) {
         EXPECT_TRUE(st.call("toggle_overlay").has_value());
       }
       st.windows_.clear_events();
       auto r = st.call("toggle_overlay");
       EXPECT_TRUE(r.has_value() && *r == p["running"]);
       return window_event(st.windows_, "status-changed");
     }},
    {"splash-fade-out",
     [](const Json&) -> std::optional<Json> {
       test::TempDir dir;
       test::FakeWindowHost windows;
       windows.add_window("splash");
       windows.add_window("dashboard");
       AppLog log;
       SplashDeps deps{
           windows, log, [](std::chrono::milliseconds) {},
           [](const BundleSpec&) -> std::expected<BundleSyncOutcome, std::string> { return BundleSyncOutcome{}; }};
       splash_bootstrap(deps, dir.path() / "app", dir.path() / "app" / "models");
       return window_event(windows, "splash-fade-out");
     }},
    {"log-entry",
     [](const Json& p) -> std::optional<Json> {
       AppLog log;
       std::optional<Json> seen;
       log.set_emitter([&](std::string_view event, const Json& payload) {
         EXPECT_EQ(event, "log-entry");
         seen = payload;
       });
       log.write(p["source"].get<std::string>(), p["message"].get<std::string>(), p["level"].get<std::string>());
       return seen;
     }},
    {"setting-changed",
     [](const Json& p) -> std::optional<Json> {
       // A change the settings page makes.
       const auto writes = page_setting_writes();
       EXPECT_NE(std::find(writes.begin(), writes.end(), p), writes.end())
           << to_json(p) << " is not written by a set_setting sample";
       ContractState st;
       st.full_state();
       auto r = st.call("set_setting", p);
       EXPECT_TRUE(r.has_value()) << (r ? "" : r.error());
       return window_event(st.windows_, "setting-changed");
     }},
    {"cursor-forward",
     [](const Json& p) -> std::optional<Json> {
       return cursor_forward_payload(p["inside"].get<bool>(), p["x"].get<double>(), p["y"].get<double>());
     }},
    {"splash-status",
     [](const Json& p) -> std::optional<Json> {
       test::FakeEventSink sink;
       emit_splash_status(sink, p.get<std::string>());
       return only_event(sink, "splash-status");
     }},
    {"asset-download-progress",
     [](const Json& p) -> std::optional<Json> {
       test::FakeEventSink sink;
       emit_asset_download_progress(sink, p["done"].get<std::uint32_t>(), p["total"].get<std::uint32_t>());
       return only_event(sink, "asset-download-progress");
     }},
    {"asset-sync-progress",
     [](const Json& p) -> std::optional<Json> {
       if (!p.contains("downloaded")) {
         // The note, sent once for a downloaded bundle, or the failure of a sync.
         const std::string phase = p["phase"].get<std::string>();
         ContractState st;
         st.full_state();
         st.publish_bundle("backend", "1.4.2", phase != "error");
         EXPECT_TRUE(st.call("ensure_bundles_current").has_value());
         std::optional<Json> found;
         int seen = 0;
         for (const auto& e : st.windows_.events())
           if (e.event == "asset-sync-progress" && e.payload.value("phase", "") == phase &&
               e.payload.value("bundle", "") != "models") {
             found = e.payload;
             ++seen;
           }
         EXPECT_EQ(seen, 1);
         return found;
       }
       test::FakeEventSink sink;
       std::optional<std::string> version;
       if (p.contains("version") && p["version"].is_string()) version = p["version"].get<std::string>();
       emit_asset_sync_progress(sink, p["bundle"].get<std::string>(), p["phase"].get<std::string>(),
                                version ? std::optional<std::string_view>(*version) : std::nullopt,
                                p["downloaded"].get<std::uint64_t>(), p["total"].get<std::uint64_t>());
       return only_event(sink, "asset-sync-progress");
     }},
};

// Events whose payload the native code fixes completely from the inputs taken from the
// sample: compared exactly.
const std::set<std::string, std::less<>> kExactEvents = {
    "setting-changed",        "cursor-forward",      "splash-status",     "update-available",
    "sync-restore-available", "roblox-auth-success", "roblox-auth-error", "asset-download-progress",
    "asset-sync-progress",    "trade-data",          "values-status",     "status-changed",
    "splash-fade-out"};

void run_event_sample(const Sample& s) {
  const Ordered sample = read_ordered(s.path);
  ASSERT_TRUE(sample.is_object() && sample.contains("payload")) << s.file;
  auto maker = kEventMakers.find(s.name);
  if (maker == kEventMakers.end()) GTEST_SKIP() << s.name << ": not produced by this test";
  const Json sample_payload = Json::parse(sample["payload"].dump());
  const std::optional<Json> real = maker->second(sample_payload);
  ASSERT_TRUE(real.has_value()) << s.file << ": no event was sent";

  Ordered expected = sample["payload"];
  bool exact = kExactEvents.count(s.name) > 0;
  if (s.name == "log-entry") {
    // The timestamp is the clock's; everything else comes from the write.
    Json r = *real;
    ASSERT_TRUE(r.contains("timestamp") && r["timestamp"].is_number_integer()) << to_json(r);
    r["timestamp"] = sample_payload["timestamp"];
    EXPECT_EQ(r, sample_payload);
  }
  expect_matches(to_json(*real), expected, {}, exact, s.file);
}

TEST_P(CommandSample, MatchesTheNativeSide) {
  const Sample& s = GetParam();
  {
    std::vector<std::string> problems;
    const Ordered sample = read_ordered(s.path);
    check_sample_sorted(sample, "", problems);
    EXPECT_TRUE(problems.empty()) << s.file << ":" << joined(problems);
  }
  if (s.kind == "commands")
    run_command_sample(s);
  else
    run_event_sample(s);
}

INSTANTIATE_TEST_SUITE_P(Samples, CommandSample, ::testing::ValuesIn(samples()), sample_label);

// The comparison itself must catch what it is there to catch.
TEST(ShapeComparison, CatchesTypeMemberAndOrderFaults) {
  const Ordered sample = Ordered::parse(R"({"a":1,"b":{"c":"x"},"d":[{"e":true}],"n":null})");
  struct Case {
    const char* native;
    bool ok;
  } cases[] = {
      {R"({"a":2,"b":{"c":"y"},"d":[{"e":false},{"e":true}],"n":"t"})", true},
      {R"({"a":2,"b":{"c":"y"},"d":[],"n":null})", true},
      {R"({"a":"2","b":{"c":"y"},"d":[],"n":null})", false},          // type
      {R"({"a":2,"b":{"c":"y"},"d":[],"n":null,"z":1})", false},      // extra member
      {R"({"a":2,"b":{},"d":[],"n":null})", false},                   // missing member
      {R"({"a":2,"b":{"c":"y"},"d":[{"f":true}],"n":null})", false},  // element shape
      {R"({"a":2,"b":null,"d":[],"n":null})", false},                 // null for an object
      {R"({"a":2,"b":{"c":"y"},"d":[{"e":1}],"n":null})", false},     // element type
      {R"({"b":{"c":"y"},"a":2,"d":[],"n":null})", false},            // member order
  };
  for (const auto& c : cases) {
    std::vector<std::string> problems;
    compare_shape(Json::parse(c.native), Json::parse(sample.dump()), "", {}, problems);
    compare_order(Ordered::parse(c.native), sample, "", problems);
    EXPECT_EQ(problems.empty(), c.ok) << c.native << joined(problems);
  }
  std::vector<std::string> problems;
  compare_shape(Json::parse(R"({"m":{"k1":1,"k2":"x"}})"), Json::parse(R"({"m":{"other":2}})"), "",
                ShapeRules{.data_keyed = {"/m"}, .optional = {}}, problems);
  EXPECT_EQ(problems.size(), 1u) << "data-keyed map values are checked" << joined(problems);
}

}  // namespace
}  // namespace vesko::contract
