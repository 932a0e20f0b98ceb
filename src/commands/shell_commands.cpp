/*
 * Registers the shell's synchronous page commands, each under a spec naming the windows it is
 * meant for. The stored lambdas capture the ShellCommands object, so it and the window host,
 * clipboard and probe it points to must outlive every use of the registry. Commands with arguments
 * name a struct whose read() turns the page's values into typed fields or an error text. Bodies
 * answer JSON on success, often just null, and a readable text on failure.
 */
#include "commands/shell_commands.h"

#include "common/os_info.h"
#include "common/time.h"

namespace vesko::commands {
namespace {

constexpr std::string_view kDashboard = "dashboard";
constexpr WindowSet kDashboardOnly{AppWindow::Dashboard};

// Every registration in register_commands goes through here, so none of these bodies runs as a
// worker task; they should stay short.
CommandSpec sync(std::string name, WindowSet windows) {
  return CommandSpec{std::move(name), CommandKind::Sync, windows};
}

// Turns the window host's success flag into an answer. A failed hide of the dashboard, for
// example, reads: window "dashboard": hide failed.
CommandResult window_op(bool ok, const std::string& label, std::string_view what) {
  if (!ok) return std::unexpected("window \"" + label + "\": " + std::string(what) + " failed");
  return Json(nullptr);
}

Json not_ok() {
  Json j = Json::object();
  j["ok"] = false;
  return j;
}

// `level` is a percentage; zoom_dashboard divides it by 100. No range is enforced here, so zero or
// negative numbers pass through.
struct ZoomArgs {
  double level = 0;
  static ArgResult<ZoomArgs> read(const ArgReader& in) {
    auto level = in.number("level");
    if (!level) return std::unexpected(level.error());
    return ZoomArgs{*level};
  }
};

// Both texts may be left out. The checks in read() test whether reading failed, not whether a text
// was given, so an absent mode is no error.
struct LaunchArgs {
  std::optional<std::string> mode;
  std::optional<std::string> private_code;
  static ArgResult<LaunchArgs> read(const ArgReader& in) {
    auto mode = in.optional_text("mode");
    if (!mode) return std::unexpected(mode.error());
    auto code = in.optional_text("privateCode");
    if (!code) return std::unexpected(code.error());
    return LaunchArgs{*mode, *code};
  }
};

// Shared by the two test capture commands. The path must be given, but their bodies take no
// arguments and open no file.
struct FilePathArgs {
  std::string file_path;
  static ArgResult<FilePathArgs> read(const ArgReader& in) {
    auto path = in.text("filePath");
    if (!path) return std::unexpected(path.error());
    return FilePathArgs{*path};
  }
};

}  // namespace

// Entries are written in the order given, each closed by a newline. A level "warn" from source
// "app" with message "slow" ends as "[warn] app: slow" after the time.
std::string format_log_lines(const std::vector<LogEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += format_utc_iso_ms(e.timestamp);
    out += " [" + e.level + "] " + e.source + ": " + e.message;
    out += '\n';
  }
  return out;
}

// Only the log is shared in ownership; the window host, clipboard and probe are borrowed. `log`
// must not be null, because the three log commands dereference it unchecked.
ShellCommands::ShellCommands(platform::WindowHost& windows, platform::Clipboard* clipboard,
                             platform::ProcessProbe* probe, std::shared_ptr<AppLog> log, std::string app_version)
    : windows_(windows),
      clipboard_(clipboard),
      probe_(probe),
      log_(std::move(log)),
      app_version_(std::move(app_version)) {}

// Call this on an object that stays where it is: the lambdas keep `this`, not a copy of the
// members.
void ShellCommands::register_commands(CommandRegistry& registry) {
  // The calling window must be one the window host knows.
  auto calling_window = [this](const CommandCall& call) -> ArgResult<std::string> {
    // An empty label is turned away before the host is asked. Both cases give the same error,
    // which names the command that was called.
    if (call.window.empty() || !windows_.exists(call.window)) return std::unexpected(no_window_error(call.name()));
    return call.window;
  };

  // calling_window is captured by value because it is a local: the stored body runs after
  // register_commands has returned, when a reference would dangle.
  registry.add(sync("win_minimize", kDashboardOnly), [this, calling_window](const CommandCall& call) -> CommandResult {
    auto label = calling_window(call);
    if (!label) return std::unexpected(label.error());
    return window_op(windows_.minimize(*label), *label, "minimize");
  });
  registry.add(sync("win_maximize", kDashboardOnly), [this, calling_window](const CommandCall& call) -> CommandResult {
    auto label = calling_window(call);
    if (!label) return std::unexpected(label.error());
    // The host toggles, so the same command also restores a maximized window, and a failed restore
    // is reported as "maximize" too.
    return window_op(windows_.toggle_maximize(*label), *label, "maximize");
  });
  // The dashboard is only hidden, so its state and timers survive and the tray's
  // "Open VESKO" can bring it back; every other window closes.
  registry.add(sync("win_close", kDashboardOnly), [this, calling_window](const CommandCall& call) -> CommandResult {
    auto label = calling_window(call);
    if (!label) return std::unexpected(label.error());
    if (*label == kDashboard) return window_op(windows_.hide(*label), *label, "hide");
    return window_op(windows_.close(*label), *label, "close");
  });
  registry.add<ZoomArgs>(sync("zoom_dashboard", kDashboardOnly), [this](const ZoomArgs& a) -> CommandResult {
    // A level of 125 becomes a factor of 1.25. Zooming is best effort: a missing dashboard or a
    // refused zoom still answers null, and the cast to void marks the result as dropped on
    // purpose.
    if (windows_.exists(kDashboard)) (void)windows_.set_zoom(kDashboard, a.level / 100.0);
    return Json(nullptr);
  });

  registry.add(sync("get_platform", {AppWindow::Overlay}),
               []() -> CommandResult { return Json(std::string(os_platform_name())); });
  registry.add(sync("get_app_version", {AppWindow::Splash, AppWindow::Overlay, AppWindow::Updater}),
               [this]() -> CommandResult { return Json(app_version_); });
  // Written version first (see command_answer_text).
  registry.add(sync("get_app_info", kDashboardOnly), [this]() -> CommandResult {
    Json info = Json::object();
    info["version"] = app_version_;
    info["platform"] = std::string(os_platform_name());
    return info;
  });
  // False also when the process list cannot be read.
  registry.add(sync("check_roblox_running", kDashboardOnly), [this]() -> CommandResult {
    // The probe is optional; without one the answer is false, not an error.
    if (!probe_) return Json(false);
    auto running = probe_->is_running(std::string(kGameProcessName));
    return Json(running.value_or(false));
  });
  // The body ignores the launch arguments; naming LaunchArgs still ties the command to that
  // argument shape.
  registry.add<LaunchArgs>(sync("launch_pettora", kDashboardOnly), []() -> CommandResult { return Json(nullptr); });

  registry.add(sync("get_logs", kDashboardOnly), [this]() -> CommandResult {
    Json list = Json::array();
    for (const auto& e : log_->entries()) list.push_back(e.to_json());
    return list;
  });
  registry.add(sync("copy_logs", kDashboardOnly), [this]() -> CommandResult {
    // Checked before the log is formatted, so a system without a clipboard does no needless work.
    if (!clipboard_) return std::unexpected("no clipboard on this system");
    auto copied = clipboard_->set_text(format_log_lines(log_->entries()));
    if (!copied) return std::unexpected(copied.error());
    return Json(nullptr);
  });
  registry.add(sync("clear_logs", kDashboardOnly), [this]() -> CommandResult {
    log_->clear();
    return Json(nullptr);
  });

  // The views point to string literals, and sync() takes an owning string, hence the conversion
  // for each name.
  for (std::string_view name : {"get_errors", "get_capture_folders", "list_test_captures", "get_test_capture_crops"}) {
    registry.add(sync(std::string(name), kDashboardOnly), []() -> CommandResult { return Json::array(); });
  }
  registry.add(sync("get_screenshot", kDashboardOnly), []() -> CommandResult { return Json(nullptr); });
  registry.add(sync("save_raw_capture", kDashboardOnly), []() -> CommandResult { return not_ok(); });
  registry.add<FilePathArgs>(sync("get_test_capture_thumbnail", kDashboardOnly),
                             []() -> CommandResult { return Json(nullptr); });
  // Answers {"ok": false} as a value, so the page's call succeeds and the refusal is found in the
  // object.
  registry.add<FilePathArgs>(sync("process_test_capture", kDashboardOnly), []() -> CommandResult { return not_ok(); });
}

}  // namespace vesko::commands
