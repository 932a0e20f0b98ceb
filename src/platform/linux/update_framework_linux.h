// The update framework on Linux: installed copies that read a release feed, download a
// release package, check it, unpack it beside the running version and restart into it.
//
// An installed copy lives under one root (`cmake --install` and scripts/run.sh make
// ~/.local/lib/vesko):
//
//   <root>/.vesko-install           marker: this is an installed copy
//   <root>/<version>/bin/vesko      one complete version (its pages are embedded)
//   <root>/<version>/share/vesko.png
//   <root>/current -> <version>     the version that starts; replaced by a rename only
//   <root>/previous                 the version before the current one (kept)
//   <root>/<version>.first-run      present until that version has started once
//   <root>/<version>.partial/       a version being unpacked (never started)
//   <root>/packages/<version>.zip   a downloaded package whose digest was checked, with
//                                   <version>.zip.sha256 beside it
//   <root>/.update.lock             held (flock) while a package arrives or is applied
//   <root>/update.log               one line for every hook run
//
// A copy started from anywhere else (a build folder) is not installed: it never updates.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/http_client.h"
#include "platform/update_framework.h"

namespace vesko::platform {

inline constexpr const char* kNotInstalled = "this copy is not installed; updates apply to installed copies";
inline constexpr const char* kInstallMarker = ".vesko-install";
inline constexpr const char* kHookFlag = "--vesko-hook";
inline constexpr const char* kFeedFile = "releases.linux.json";
// The largest package accepted, whatever the feed announces.
inline constexpr std::uint64_t kMaxPackageBytes = std::uint64_t{1} << 30;

struct InstalledCopy {
  std::filesystem::path root;
  std::string version;  // the name of the running version's folder
  std::filesystem::path version_dir() const { return root / version; }
};

// The installed copy `executable` (a resolved path) belongs to: <root>/<version>/bin/vesko
// with the marker in <root>. None for a copy started from anywhere else.
std::optional<InstalledCopy> locate_installed_copy(const std::filesystem::path& executable);

// A version text that can name a folder of the root: 1 to 64 of [0-9A-Za-z._+-], not
// starting with a dot and without "..".
bool is_version_folder_name(std::string_view version);

struct FeedRelease {
  std::string version;
  std::string file;  // package name inside the feed folder
  std::uint64_t size = 0;
  std::string sha256;  // 64 hexadecimal digits, lower case
};

// Reads {"releases": [{"version", "file", "size", "sha256"}]} and picks the newest release
// above `running`. Entries without a 64-hex digest, a size (1 byte to 1 GiB), a plain file
// name or a usable version are no update. A body that is no such object is an error.
std::expected<std::optional<FeedRelease>, std::string> newest_feed_release(std::string_view body,
                                                                           std::string_view running);

using PackageExtractor =
    std::function<std::expected<void, std::string>(std::string_view archive, const std::filesystem::path& dest)>;

// The steps of applying a package, named for tests that stop or break one of them.
enum class ApplyStep { Verify, Unpack, CheckBinary, CheckVersion, Rename, Hook, Swap, Cleanup };

struct ApplyOptions {
  PackageExtractor extract;
  // How long `vesko --version` and the hook run may take.
  std::chrono::milliseconds program_limit{std::chrono::seconds(60)};
  // Called before each step; an error answered here fails that step (tests).
  std::function<std::expected<void, std::string>(ApplyStep)> before_step;
};

// Unpacks the checked package `package` (its digest `sha256` is checked again first) into
// <version>.partial, checks that bin/vesko is there and reports `version`, names the folder
// <version>, runs its "updated" hook and makes it current (a new link renamed over the
// old one). On any failure `current` is left as it was. Answers the new program's path.
std::expected<std::filesystem::path, std::string> apply_package(const InstalledCopy& copy,
                                                                const std::filesystem::path& package,
                                                                const std::string& version, const std::string& sha256,
                                                                const ApplyOptions& options);

// The version folder `current` names, when it names one.
std::optional<std::string> current_version(const std::filesystem::path& root);

// Points `current` at `version` with one rename (the old target becomes `previous`).
std::expected<void, std::string> make_current(const std::filesystem::path& root, const std::string& version);

// An exclusive flock on <root>/.update.lock, released when the object goes.
class UpdateLock {
 public:
  static std::expected<UpdateLock, std::string> try_take(const std::filesystem::path& root);
  UpdateLock(UpdateLock&& o) noexcept;
  UpdateLock& operator=(UpdateLock&&) = delete;
  UpdateLock(const UpdateLock&) = delete;
  ~UpdateLock();

 private:
  explicit UpdateLock(int fd) : fd_(fd) {}
  int fd_ = -1;
};

struct LinuxUpdateOptions {
  std::string running_version;
  PackageExtractor extract;
  // The running program; /proc/self/exe when empty.
  std::optional<std::filesystem::path> executable;
  // The feed and package client; one of the updater's own when empty.
  std::shared_ptr<HttpClient> http;
  // A download that receives nothing for this long fails.
  std::chrono::seconds stall_limit{60};
  // Starts `program` with the command line passed on and the restart marker naming this
  // process; the default spawns it and ends this process with code 0.
  std::function<std::expected<void, std::string>(const std::filesystem::path& program)> restart;
  // Where hook runs write their line; <root>/update.log when empty.
  std::optional<std::filesystem::path> hook_log;
};

class LinuxUpdateFramework final : public UpdateFramework {
 public:
  // Not installed, with no way to unpack: what a build without a setup gets.
  LinuxUpdateFramework();
  explicit LinuxUpdateFramework(LinuxUpdateOptions options);

  HookOutcome run_startup_hooks(const std::vector<std::string>& args,
                                const std::function<void(const std::string&)>& on_first_run) override;
  bool is_installed() const override { return copy_.has_value(); }
  std::expected<std::unique_ptr<UpdateManager>, std::string> create_manager(const std::string& feed_url) override;

  const std::optional<InstalledCopy>& installed_copy() const { return copy_; }

 private:
  class Manager;
  bool handle_hook(const std::vector<std::string>& args);
  bool apply_downloaded_release();
  void tidy_after_start(const std::function<void(const std::string&)>& on_first_run);
  void log_line(const std::string& line) const;

  LinuxUpdateOptions options_;
  std::optional<InstalledCopy> copy_;
  bool first_run_reported_ = false;
};

// Writes the sign-in scheme's desktop entry for `executable`. For an installed copy the entry
// starts <root>/current/bin/vesko and is the application's menu entry, with its icon.
std::expected<void, std::string> register_scheme_entry(const std::filesystem::path& executable,
                                                       const std::string& scheme, const std::string& app_name);

// The hook arguments: install, updated, obsolete, uninstall.
bool is_hook_name(std::string_view name);

}  // namespace vesko::platform
