// The two update paths and the state they share.
//
// The installer path asks the vendor's update endpoint for the newest release, compares
// versions and, on request, downloads the installer, checks its digest and hands it to
// the platform's installer launcher. The self-update path asks the update framework
// (feed "/api/overlay/velopack") to check, download and apply a release. Both report to
// the pages with "update-available" and "updater-status"; only one update runs at a time.
#pragma once

#include <atomic>
#include <chrono>
#include <compare>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "common/http_client.h"
#include "common/json.h"
#include "common/runtime.h"
#include "common/version.h"
#include "common/write_hold.h"
#include "platform/event_sink.h"
#include "platform/installer_launcher.h"
#include "platform/update_framework.h"

namespace vesko::updates {

inline constexpr std::string_view kUpdateAvailableEvent = "update-available";
inline constexpr std::string_view kUpdaterStatusEvent = "updater-status";

inline constexpr std::chrono::seconds kUpdateCheckInterval{120};
// The installer body is written as it arrives and may not exceed this size.
inline constexpr std::uint64_t kMaxInstallerBytes = std::uint64_t{1} << 30;
// Download progress reaches the pages at most ten times a second.
inline constexpr std::chrono::milliseconds kProgressInterval{100};
// Shown before the application ends for a started installer.
inline constexpr std::chrono::seconds kInstallerExitPause{1};
// A whole installer download; the check keeps the client's 60 s.
inline constexpr std::chrono::minutes kInstallerDownloadTimeout{30};
// A download from which nothing has arrived for this long has stalled and fails.
inline constexpr std::chrono::seconds kInstallerStallLimit{60};

inline constexpr std::string_view kUpdaterUserAgent = "PettoraOverlay-Updater";
inline constexpr std::string_view kInstallerFolder = "vesko-updater";
inline constexpr std::string_view kFallbackInstallerName = "VESKO-update-setup.exe";

inline constexpr std::string_view kNoUpdateAvailable = "No update available";
inline constexpr std::string_view kNoDigest = "the update has no SHA-256 digest";
inline constexpr std::string_view kUpdateInProgress = "an update is already in progress";
inline constexpr std::string_view kJoinErrorPrefix = "join error: ";

// The version comparison both paths share (and the update framework's feed reading).
using ::vesko::parse_version;
using ::vesko::Version;

// The installer's file name: "VESKO-{version}-setup.exe" when the version is 1 to 64 of
// [0-9A-Za-z._+-] without "..", otherwise kFallbackInstallerName.
std::string installer_file_name(std::string_view version);

// Exactly 64 hexadecimal digits (either case).
bool is_sha256_hex(std::string_view text);

// The last check's result, shared by both paths. Each check replaces it whole.
class UpdateState {
 public:
  UpdateState();
  Json copy() const;
  void replace(Json value);

  // {"available": false, "currentVersion": null, "error": null, "version": null}
  static Json initial();

 private:
  mutable std::mutex mu_;
  Json value_;
};

// Held while an update runs; a second one is refused.
class UpdateGuard {
 public:
  class Token {
   public:
    explicit Token(std::atomic<bool>* busy) : busy_(busy) {}
    Token(Token&& o) noexcept : busy_(std::exchange(o.busy_, nullptr)) {}
    Token(const Token&) = delete;
    Token& operator=(const Token&) = delete;
    Token& operator=(Token&&) = delete;
    ~Token() {
      if (busy_) busy_->store(false);
    }

   private:
    std::atomic<bool>* busy_;
  };
  std::optional<Token> try_acquire() {
    bool expected = false;
    if (!busy_.compare_exchange_strong(expected, true)) return std::nullopt;
    return Token(&busy_);
  }

 private:
  std::atomic<bool> busy_{false};
};

struct UpdaterDeps {
  // The application version of the configuration ("3.7.28").
  std::string running_version;
  // The vendor service's base address without a trailing "/", read on every request.
  std::function<std::string()> api_base_url;
  // The update client (built on first use by the caller).
  std::function<std::shared_ptr<HttpClient>()> http;
  // Every window.
  platform::EventSink* events = nullptr;
  platform::UpdateFramework* framework = nullptr;
  platform::InstallerLauncher* launcher = nullptr;
  // The private per-user folder; the installer goes into kInstallerFolder below it.
  std::filesystem::path download_dir;
  // Sees every "updater-status" payload just before it is sent (the updater window).
  std::function<void(const Json&)> on_status;
  // Called when a check finds a newer version (just before "update-available" goes out).
  std::function<void()> on_available;
  // The installer body's size limit.
  std::uint64_t max_installer_bytes = kMaxInstallerBytes;
  // How long the installer download may go without a byte before it fails.
  std::chrono::seconds installer_stall_limit = kInstallerStallLimit;
  // Clock of the progress throttle; steady_clock when empty.
  std::function<std::chrono::steady_clock::time_point()> now;
  // The pause before the application ends for a started installer; a sleep when empty.
  std::function<void(std::chrono::milliseconds)> pause;
  // Once held (a wipe is under way), the installer download is cancelled and ends quietly,
  // and no new one starts (null: never held).
  std::shared_ptr<WriteHold> hold;
};

// What the framework's check found, or its failure text.
struct FeedCheck {
  enum class Kind { Update, NoUpdate, Failed };
  Kind kind = Kind::NoUpdate;
  std::string text;  // the version (Update) or the error text (Failed)
};

// Sends "updater-status" and remembers whether anything was sent.
class StatusSender {
 public:
  explicit StatusSender(const UpdaterDeps& deps) : deps_(deps) {}
  void send(const Json& payload);
  bool sent_any() const { return sent_.load(); }
  // {"message": text, "phase": "error"}, but only once something was sent before.
  void fail_after_start(const std::string& text);

 private:
  const UpdaterDeps& deps_;
  std::atomic<bool> sent_{false};
};

class Updater {
 public:
  explicit Updater(UpdaterDeps deps);

  // GET /api/overlay/latest; stores and, when newer, announces the result. Blocks.
  Json check_for_update();
  Json update_info() const { return state_.copy(); }

  // Downloads, verifies and starts the installer of the stored update. Blocks. Returns
  // only on failure (or when a test's launcher lets the exit request return); stopped by a
  // hold of the writes it answers kWritesHeld and sends no status.
  std::expected<void, std::string> install_update();

  // The framework's check on the feed. Blocks; a throwing framework throws.
  FeedCheck feed_check();
  // Builds the self-update check result from the outcome (or the failure of the blocking
  // work itself), stores it and announces it when an update exists.
  Json finish_feed_check(const std::expected<FeedCheck, std::string>& outcome);

  // create, check, download, apply over the framework, reporting each phase. Blocks.
  std::expected<bool, std::string> run_feed_update(StatusSender& status);

  // Both coroutines run the framework on the runtime's pool for blocking work.
  Task<Json> velopack_check(Runtime& runtime);
  Task<std::expected<bool, std::string>> velopack_update(Runtime& runtime);

  std::string feed_url() const;
  const UpdaterDeps& deps() const { return deps_; }
  UpdateState& state() { return state_; }
  UpdateGuard& guard() { return guard_; }

 private:
  std::expected<void, std::string> download_and_launch(StatusSender& status, const Json& update);
  void announce_if_available(const Json& result);

  UpdaterDeps deps_;
  UpdateState state_;
  UpdateGuard guard_;
};

// The address of the self-update feed: base followed by "/api/overlay/velopack".
std::string update_feed_url(std::string_view api_base);

// The periodic check: `check` once, then again `interval` after each one has finished,
// skipped while `enabled` says no. Ends when `sleep` answers false.
using LoopSleep = std::function<Task<bool>(std::chrono::milliseconds)>;
Task<void> update_check_loop(LoopSleep sleep, std::function<Task<void>()> check, std::function<bool()> enabled,
                             std::chrono::milliseconds interval = kUpdateCheckInterval);

// The shared update client: user agent kUpdaterUserAgent, 60 s time-out. Built on first
// use; the process ends when it cannot be built.
std::shared_ptr<HttpClient> updater_client();

}  // namespace vesko::updates
