/*
 * Finds and installs new versions along two separate paths. On the installer path,
 * check_for_update stores the server's answer in `state_`, and install_update reads it back,
 * downloads the file, compares its digest and launches it. On the feed path, the update framework
 * does that work on a blocking thread, while the coroutines around it turn exceptions into errors.
 * Both checks replace the same stored state and announce an available update, and both updates
 * take the same guard, so only one can run at a time.
 */
#include "updates/updater.h"

#include <cstdio>
#include <exception>
#include <fstream>
#include <system_error>
#include <thread>

#include "common/crypto.h"
#include "common/fatal.h"

namespace vesko::updates {
namespace {

namespace fs = std::filesystem;

// Hexadecimal digits mean the same in either case, so a digest the server wrote in capitals still
// matches the computed one.
bool same_digest(std::string_view computed, std::string_view expected) {
  if (computed.size() != expected.size()) return false;
  auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; };
  for (std::size_t i = 0; i < computed.size(); ++i)
    if (lower(computed[i]) != lower(expected[i])) return false;
  return true;
}

// The error-code overload does not throw for a missing or locked file, so cleanup cannot displace
// the error being reported.
void remove_quietly(const fs::path& path) {
  std::error_code ec;
  fs::remove(path, ec);
}

Json error_result(const std::string& running, const std::string& error) {
  Json r = Json::object();
  r["available"] = false;
  r["currentVersion"] = running;
  r["error"] = error;
  r["version"] = nullptr;
  return r;
}

}  // namespace

// The version comes from the server's answer and becomes part of a path. Allowing no separators
// and no ".." keeps the file inside the installer folder: "1.2.3" is used as it stands, while
// "1/2" or an empty text gives the fallback name.
std::string installer_file_name(std::string_view version) {
  auto allowed = [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '.' || c == '_' ||
           c == '+' || c == '-';
  };
  bool ok = !version.empty() && version.size() <= 64 && version.find("..") == std::string_view::npos;
  for (char c : version) ok = ok && allowed(c);
  if (!ok) return std::string(kFallbackInstallerName);
  return "VESKO-" + std::string(version) + "-setup.exe";
}

bool is_sha256_hex(std::string_view text) {
  // SHA-256 has 32 bytes, written as two digits each. A missing digest arrives here as empty text
  // and fails on the length.
  if (text.size() != 64) return false;
  for (char c : text) {
    const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    if (!hex) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------

Json UpdateState::initial() {
  Json r = Json::object();
  r["available"] = false;
  r["currentVersion"] = nullptr;
  r["error"] = nullptr;
  r["version"] = nullptr;
  return r;
}

// Starting with `available` false means an install requested before the first check is refused.
UpdateState::UpdateState() : value_(initial()) {}

// Returns a copy, so the caller can read it at length without the lock and unaffected by a later
// replace.
Json UpdateState::copy() const {
  std::lock_guard lk(mu_);
  return value_;
}

void UpdateState::replace(Json value) {
  std::lock_guard lk(mu_);
  value_ = std::move(value);
}

void StatusSender::send(const Json& payload) {
  sent_.store(true);
  // Seen before it is sent: a page that starts listening in between is given it again.
  if (deps_.on_status) deps_.on_status(payload);
  if (deps_.events) deps_.events->emit_all(kUpdaterStatusEvent, payload);
}

void StatusSender::fail_after_start(const std::string& text) {
  // Stays silent when no status went out: the page has shown no progress then, and the caller gets
  // the error as its answer.
  if (!sent_any()) return;
  send(Json{{"message", text}, {"phase", "error"}});
}

// ---------------------------------------------------------------------------------------

std::string update_feed_url(std::string_view api_base) { return std::string(api_base) + "/api/overlay/velopack"; }

// Fills the functions that are later called without a test. The event sink, callbacks, launcher
// and framework may stay unset and are tested where they are used.
Updater::Updater(UpdaterDeps deps) : deps_(std::move(deps)) {
  if (!deps_.now) deps_.now = [] { return std::chrono::steady_clock::now(); };
  if (!deps_.pause) deps_.pause = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  if (!deps_.http) deps_.http = [] { return updater_client(); };
  if (!deps_.api_base_url) deps_.api_base_url = [] { return std::string(); };
}

std::string Updater::feed_url() const { return update_feed_url(deps_.api_base_url()); }

void Updater::announce_if_available(const Json& result) {
  const auto it = result.find("available");
  // Anything but a literal true counts as no update, so failed checks pass through here without an
  // announcement.
  if (it == result.end() || !it->is_boolean() || !it->get<bool>()) return;
  if (deps_.on_available) deps_.on_available();
  if (deps_.events) deps_.events->emit_all(kUpdateAvailableEvent, result);
}

// Blocks until the server answers. Every outcome, failures included, becomes a result object that
// replaces the stored one, so a failed check also withdraws an update offered earlier.
Json Updater::check_for_update() {
  const std::string& running = deps_.running_version;
  HttpRequest req;
  req.url = deps_.api_base_url() + "/api/overlay/latest";
  req.headers = {{"Accept", "application/json"}};
  Json result;
  auto resp = deps_.http()->send(req);
  std::optional<Json> body;
  if (!resp) {
    result = error_result(running, resp.error());
  } else if (!resp->ok()) {
    result = error_result(running, "HTTP " + http_status_text(resp->status));
  } else if (!(body = parse_json(resp->body))) {
    result = error_result(running, "the update answer from " + req.url + " is not JSON");
  } else {
    const bool object = body->is_object();
    // Used when the answer is not an object or has no text version, so the comparison below has
    // something to parse.
    std::string offered = "0.0.0";
    if (object) {
      if (auto v = body->find("version"); v != body->end() && v->is_string()) offered = v->get<std::string>();
    }
    auto member = [&](const char* key) -> Json {
      if (!object) return nullptr;
      auto it = body->find(key);
      return it == body->end() ? Json(nullptr) : *it;
    };
    result = Json::object();
    // Parsed versions are compared because text order misleads: "1.10.0" sorts below "1.9.0" as
    // text.
    result["available"] = parse_version(offered) > parse_version(running);
    result["currentVersion"] = running;
    result["error"] = nullptr;
    // Missing members are passed on as null. The check still succeeds without a digest, but
    // download_and_launch will refuse to install.
    result["sha256"] = member("sha256");
    result["sizeBytes"] = member("sizeBytes");
    result["version"] = offered;
  }
  // Stored before it is announced, so a listener that reacts by starting the install finds this
  // result in place.
  state_.replace(result);
  announce_if_available(result);
  return result;
}

// ---------------------------------------------------------------------------------------
// The installer path

std::expected<void, std::string> Updater::install_update() {
  // The token is held until this method returns, so it covers the whole download and launch. A
  // second request, or one during a feed update, is turned away at once and sends no status.
  auto token = guard_.try_acquire();
  if (!token) return std::unexpected(std::string(kUpdateInProgress));
  // Working on a copy keeps version, digest and size together even if another check replaces the
  // state during the download.
  const Json update = state_.copy();
  const auto available = update.find("available");
  if (available == update.end() || !available->is_boolean() || !available->get<bool>())
    return std::unexpected(std::string(kNoUpdateAvailable));

  const auto pass = enter_writes(deps_.hold);
  if (!pass) return std::unexpected(std::string(kWritesHeld));
  StatusSender status(deps_);
  std::expected<void, std::string> r;
  // An exception from the download becomes an ordinary error here, so the page gets a closing
  // status instead of waiting on a progress display.
  try {
    r = download_and_launch(status, update);
  } catch (const std::exception& e) {
    r = std::unexpected(std::string(e.what()));
  }
  // Stopped for a wipe: the download did not fail, and the application restarts.
  if (!r && writes_held(deps_.hold)) return std::unexpected(std::string(kWritesHeld));
  if (!r) {
    // A refusal before the download still reaches the page.
    if (status.sent_any())
      status.fail_after_start(r.error());
    else
      status.send(Json{{"message", r.error()}, {"phase", "error"}});
  }
  return r;
}

// Downloads to a partial file, checks its digest, renames it and launches it, in that order, so
// the final name is given only to a file that matched. Until the rename, failures after the
// request remove the partial file; from then on they remove the target.
std::expected<void, std::string> Updater::download_and_launch(StatusSender& status, const Json& update) {
  const auto text_member = [&](const char* key) {
    auto it = update.find(key);
    return it != update.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string version = text_member("version");
  const std::string expected_digest = text_member("sha256");
  // No digest, no install: nothing unchecked is ever started.
  if (!is_sha256_hex(expected_digest)) return std::unexpected(std::string(kNoDigest));

  // 0 stands for an unknown size. The hint only serves the progress display when the response
  // announces no length; it does not limit the download.
  std::uint64_t size_hint = 0;
  if (auto it = update.find("sizeBytes"); it != update.end() && it->is_number_integer() && *it >= 0)
    size_hint = it->get<std::uint64_t>();

  // The "downloading" status below counts as the first report, so the next one waits a full
  // interval.
  auto last_sent = deps_.now();
  status.send(Json{{"phase", "downloading"}, {"progress", 0}, {"version", version}});

  const fs::path folder = deps_.download_dir / kInstallerFolder;
  std::error_code ec;
  // An existing folder is not an error here, so repeated installs pass.
  fs::create_directories(folder, ec);
  if (ec) return std::unexpected("cannot create " + folder.string() + ": " + ec.message());
  const fs::path target = folder / installer_file_name(version);
  fs::path partial = target;
  partial += ".part";

  HttpRequest req;
  req.url = deps_.api_base_url() + "/api/overlay/download";
  req.body_file = partial;
  req.max_body_bytes = deps_.max_installer_bytes;
  req.timeout = std::chrono::duration_cast<std::chrono::milliseconds>(kInstallerDownloadTimeout);
  req.stall_timeout = deps_.installer_stall_limit;
  // Returning false stops the transfer. The callback refers to locals of this method, which is
  // sound because the request finishes before the method goes on.
  req.on_progress = [&](std::uint64_t received, std::uint64_t announced) {
    if (writes_held(deps_.hold)) return false;  // cancelled: the data is being wiped
    const auto now = deps_.now();
    if (now - last_sent < kProgressInterval) return true;
    last_sent = now;
    const std::uint64_t total = announced ? announced : size_hint;
    Json p{{"phase", "downloading"}, {"receivedBytes", received}, {"totalBytes", total}, {"version", version}};
    // Whole-number division: 150 of 400 bytes gives 15000 / 400 = 37. Reaching or passing the
    // total gives 100, which also caps the value when the size hint was too small.
    if (total > 0) p["percent"] = received >= total ? 100 : static_cast<int>(received * 100 / total);
    status.send(p);
    return true;
  };
  auto resp = deps_.http()->send(req);
  auto fail = [&](std::string text) -> std::expected<void, std::string> {
    remove_quietly(partial);
    return std::unexpected(std::move(text));
  };
  // Tested before the response, because a cancelled transfer would otherwise be reported as a
  // network error.
  if (writes_held(deps_.hold)) return fail(std::string(kWritesHeld));
  if (!resp) return fail(resp.error());
  if (!resp->ok()) return fail("HTTP " + http_status_text(resp->status));

  // Hashes the file as it lies on disk, so an incomplete write is caught as well as a wrong
  // download.
  auto digest = file_sha256_hex(partial);
  if (!digest) return fail(digest.error());
  if (!same_digest(*digest, expected_digest)) return fail("SHA-256 mismatch: got " + *digest);
  // Asked again because hashing a large file takes time, and a hold may have begun meanwhile.
  if (writes_held(deps_.hold)) return fail(std::string(kWritesHeld));

  // Both names are in one folder, so this is a plain rename that also replaces an installer left
  // from an earlier attempt.
  fs::rename(partial, target, ec);
  if (ec) return fail("cannot write " + target.string() + ": " + ec.message());

  status.send(Json{{"phase", "installing"}, {"version", version}});
  if (!deps_.launcher) {
    remove_quietly(target);
    return std::unexpected(std::string("no installer launcher"));
  }
  auto launched = deps_.launcher->launch_detached(target, {"/S"});
  if (!launched) {
    remove_quietly(target);
    return std::unexpected(launched.error());
  }
  // Reached only once the installer has started; a failed launch returns above and leaves the
  // application running.
  deps_.pause(std::chrono::duration_cast<std::chrono::milliseconds>(kInstallerExitPause));
  deps_.launcher->exit_application();
  return {};
}

// ---------------------------------------------------------------------------------------
// The self-update path

FeedCheck Updater::feed_check() {
  // Runs on a blocking thread and leaves `state_` alone; finish_feed_check records the outcome.
  // The text of the result is an error for Failed and a version for Update.
  if (!deps_.framework) return {FeedCheck::Kind::Failed, "no update framework"};
  auto manager = deps_.framework->create_manager(feed_url());
  if (!manager) return {FeedCheck::Kind::Failed, manager.error()};
  auto found = (*manager)->check();
  if (!found) return {FeedCheck::Kind::Failed, found.error()};
  // Two layers: the outer value says the check worked, the inner one whether a release was found.
  if (!*found) return {FeedCheck::Kind::NoUpdate, {}};
  return {FeedCheck::Kind::Update, (*found)->version};
}

Json Updater::finish_feed_check(const std::expected<FeedCheck, std::string>& outcome) {
  Json r = Json::object();
  r["available"] = false;
  r["currentVersion"] = deps_.running_version;
  r["error"] = nullptr;
  r["version"] = nullptr;
  // An outer error means the job itself threw and gets the join prefix; a Failed outcome is the
  // framework's own error and is passed on bare. NoUpdate keeps the defaults above.
  if (!outcome) {
    r["error"] = std::string(kJoinErrorPrefix) + outcome.error();
  } else if (outcome->kind == FeedCheck::Kind::Failed) {
    r["error"] = outcome->text;
  } else if (outcome->kind == FeedCheck::Kind::Update) {
    r["available"] = true;
    r["version"] = outcome->text;
  }
  // This record has no sha256, so install_update, which needs one, refuses to act on an update
  // found through the feed.
  state_.replace(r);
  announce_if_available(r);
  return r;
}

// False means already up to date, true that the restart was requested. Failures before the
// "checking" status send nothing, so fail_after_start keeps quiet about them and only the caller
// hears.
std::expected<bool, std::string> Updater::run_feed_update(StatusSender& status) {
  if (!deps_.framework) return std::unexpected(std::string("no update framework"));
  auto manager = deps_.framework->create_manager(feed_url());
  if (!manager) return std::unexpected(manager.error());
  status.send(Json{{"phase", "checking"}});
  auto found = (*manager)->check();
  if (!found) return std::unexpected(found.error());
  if (!*found) {
    status.send(Json{{"phase", "up-to-date"}});
    return false;
  }
  // One copy serves the download, the status texts and the final apply, so all three refer to the
  // same release.
  const platform::UpdateRelease release = **found;
  status.send(Json{{"phase", "downloading"}, {"version", release.version}});
  auto last_sent = deps_.now();
  // The same progress as the installer path's: bytes, and the percentage once the size is known.
  auto downloaded = (*manager)->download(release, [&](std::uint64_t received, std::uint64_t total) {
    const auto now = deps_.now();
    if (now - last_sent < kProgressInterval) return;
    last_sent = now;
    Json p{{"phase", "downloading"}, {"receivedBytes", received}, {"totalBytes", total}, {"version", release.version}};
    // The percentage is left out while the total is 0, which also avoids dividing by zero.
    if (total > 0) p["percent"] = received >= total ? 100 : static_cast<int>(received * 100 / total);
    status.send(p);
  });
  if (!downloaded) return std::unexpected(downloaded.error());
  status.send(Json{{"phase", "installing"}, {"version", release.version}});
  auto applied = (*manager)->apply_and_restart(release);
  if (!applied) return std::unexpected(applied.error());
  return true;
}

Task<Json> Updater::velopack_check(Runtime& runtime) {
  std::expected<FeedCheck, std::string> outcome;
  // Named: GCC 12 destroys a lambda temporary inside a co_await expression twice.
  auto job = [this] { return feed_check(); };
  // Whatever the job throws is turned into an outcome, so the coroutine always reaches
  // finish_feed_check and the stored state does not keep an older answer.
  try {
    outcome = co_await runtime.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    outcome = std::unexpected(std::string(e.what()));
  } catch (...) {
    outcome = std::unexpected(std::string("unknown failure"));
  }
  co_return finish_feed_check(outcome);
}

Task<std::expected<bool, std::string>> Updater::velopack_update(Runtime& runtime) {
  // The token lives in the coroutine's frame, so the guard stays taken across the wait below and
  // is released when the coroutine ends.
  auto token = guard_.try_acquire();
  if (!token) co_return std::unexpected(std::string(kUpdateInProgress));
  // Shared between the job on the blocking thread and this coroutine, which still needs it
  // afterwards to report a failure.
  auto status = std::make_shared<StatusSender>(deps_);
  std::expected<bool, std::string> r;
  auto job = [this, status] { return run_feed_update(*status); };  // named, as above
  try {
    r = co_await runtime.run_blocking(std::move(job));
  } catch (const std::exception& e) {
    r = std::unexpected(std::string(e.what()));
  } catch (...) {
    r = std::unexpected(std::string("unknown failure"));
  }
  // An up-to-date answer is a success with the value false, so it does not get an error status.
  if (!r) status->fail_after_start(r.error());
  co_return r;
}

// ---------------------------------------------------------------------------------------

Task<void> update_check_loop(LoopSleep sleep, std::function<Task<void>()> check, std::function<bool()> enabled,
                             std::chrono::milliseconds interval) {
  // Checks once at the start and then after each interval. `enabled` is asked again every round,
  // so a changed setting takes effect at the next one, and an unset function counts as enabled.
  // The loop ends when `sleep` answers false.
  bool again = true;
  while (again) {
    if (!enabled || enabled()) co_await check();
    again = co_await sleep(interval);
  }
}

std::shared_ptr<HttpClient> updater_client() {
  // Built on first use and then shared by all callers; C++ runs this initializer once even when
  // threads arrive together.
  static const std::shared_ptr<HttpClient> client = [] {
    HttpClientOptions options;
    options.user_agent = std::string(kUpdaterUserAgent);
    // The general limit for requests; the installer download sets its own timeout on the request.
    options.timeout = std::chrono::seconds(60);
    auto c = make_http_client(std::move(options));
    // Nothing is returned for a failed build: the process ends here, so callers can use the client
    // without a null test.
    if (!c) end_process("cannot build the update client: " + c.error());
    return *c;
  }();
  return client;
}

}  // namespace vesko::updates
