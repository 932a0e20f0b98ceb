// Pieces the shell probes share (Linux, behind VESKO_BUILD_GUI): the recorder of a
// probe's checks, which writes them as JSON and ends the shell; its dashboard form, which
// polls a script in the dashboard until it answers what is wanted and photographs the
// page; and a dispatcher that hands a chosen set of commands to the real registry and
// answers the rest from the shared contract samples.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "commands/command_dispatcher.h"
#include "common/fs.h"
#include "common/json.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "platform/shell.h"

namespace vesko::test::probe {

// What a probe saw: each check by name with its outcome and a detail, written to
// `result_path` when the scenario ends.
struct Recorder {
  platform::LinuxShell* shell = nullptr;
  std::string result_path, shots;
  Json checks = Json::object();
  bool finished = false;

  // Takes "--result <file.json>" and "--shots <folder>" from the probe's arguments.
  void read_args(const std::vector<std::string>& args) {
    for (size_t i = 1; i + 1 < args.size(); ++i) {
      if (args[i] == "--result") result_path = args[i + 1];
      if (args[i] == "--shots") shots = args[i + 1];
    }
  }

  void check(const std::string& name, bool ok, const std::string& detail = "") {
    checks[name] = Json{{"ok", ok}, {"detail", detail}};
    std::fprintf(stderr, "probe: %s %s %s\n", ok ? "ok  " : "FAIL", name.c_str(), detail.c_str());
  }

  // Writes the checks and ends the shell with `code`; only the first call counts.
  void finish(int code) {
    if (finished) return;
    finished = true;
    std::ofstream(result_path) << to_json_pretty(checks) << "\n";
    shell->quit(code);
  }

  // Fails the check "scenario_finished_in_time" and ends the run with 2 when it is not
  // over `limit_ms` from now.
  void time_limit(unsigned limit_ms) {
    platform::testing::after_ms(limit_ms, [this] {
      check("scenario_finished_in_time", false);
      finish(2);
    });
  }

  // Polls `ready` every 50 ms, at most `limit_ms`; then calls `then(ready())`.
  void wait_for(std::function<bool()> ready, unsigned limit_ms, std::function<void(bool)> then) {
    if (ready()) return then(true);
    if (limit_ms == 0) return then(false);
    platform::testing::after_ms(50, [=, this] { wait_for(ready, limit_ms >= 50 ? limit_ms - 50 : 0, then); });
  }
};

// A probe that drives the dashboard page.
struct DashboardRecorder : Recorder {
  // Answers true once the dashboard's frame has set up its pages.
  static constexpr const char* kReady = "const f = await import('/dashboard/frame.js'); await f.ready; return true;";

  // Takes over `app_shell` with the time limit armed, the splash closed and the dashboard shown.
  void open_dashboard(platform::Shell& app_shell, unsigned limit_ms) {
    shell = &platform::testing::linux_shell(app_shell);
    time_limit(limit_ms);
    app_shell.close("splash");
    app_shell.show("dashboard");
  }

  // Runs `body` in the dashboard until it answers `want()` (polling), then records it.
  void until(const std::string& name, const std::string& body, std::function<std::string()> want,
             std::function<void()> next, int tries = 200) {
    platform::testing::run_async_script(
        *shell, "dashboard", body, [=, this](std::expected<std::string, std::string> r) {
          const std::string wanted = want();
          if ((!r || *r != wanted) && tries > 0) {
            platform::testing::after_ms(100, [=, this] { until(name, body, want, next, tries - 1); });
            return;
          }
          check(name, r && *r == wanted, (r ? *r : r.error()) + " (wanted " + wanted + ")");
          next();
        });
  }
  void until(const std::string& name, const std::string& body, const std::string& want, std::function<void()> next) {
    until(
        name, body, [want] { return want; }, std::move(next));
  }

  // Photographs the dashboard half a second from now as <shots>/<name>.png.
  void shoot(const std::string& name, std::function<void()> next) {
    platform::testing::after_ms(500, [=, this] {
      platform::testing::snapshot_png(*shell, "dashboard", shots + "/" + name + ".png", [=, this](bool ok) {
        check("screenshot_" + name, ok);
        next();
      });
    });
  }
};

// The commands in `real_commands` go to `real`; what the pages ask besides is answered
// from the contract samples in `samples_dir` (<command>.json), with plain defaults for
// the dashboard's start-up queries; everything else fails plainly.
class SampleDispatcher final : public Dispatcher {
 public:
  SampleDispatcher(std::set<std::string> real_commands, std::filesystem::path samples_dir)
      : real_commands_(std::move(real_commands)), samples_dir_(std::move(samples_dir)) {}

  std::unique_ptr<commands::CommandDispatcher> real;

  void dispatch(const std::string& label, const std::string& command, const Json& args, CommandReply reply) override {
    if (real_commands_.contains(command)) return real->dispatch(label, command, args, std::move(reply));
    const std::filesystem::path sample = samples_dir_ / (command + ".json");
    if (auto j = read_json_file(sample); j && j->contains("answer")) return reply((*j)["answer"]);
    if (command == "get_overlay_status")
      return reply(Json{{"mode", nullptr},
                        {"overlay", false},
                        {"overlayRunning", false},
                        {"roblox", false},
                        {"running", false},
                        {"tradeCount", 0},
                        {"uptime", 0}});
    if (command == "values_get_items" || command == "values_get_changes" || command == "get_logs")
      return reply(Json::array());
    reply(std::unexpected("command " + command + " is not part of this probe"));
  }

 private:
  std::set<std::string> real_commands_;
  std::filesystem::path samples_dir_;
};

}  // namespace vesko::test::probe
