// Running a shell probe from a GUI test: the probe on a given X display with a throw-away
// HOME and runtime folder, its screenshots in `shots`, and what it wrote as its checks.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "common/json.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"

namespace vesko::test::probe {

struct ProbeRun {
  std::optional<int> status;   // the raw wait status; nullopt when the probe outran the limit (it is ended)
  std::optional<Json> checks;  // what the probe wrote (nullopt when nothing readable)

  // The probe's exit code; -1 when it did not exit by itself.
  int exit_code() const { return status && WIFEXITED(*status) ? WEXITSTATUS(*status) : -1; }
};

// The folder beside the test program where the probes' screenshots land.
inline std::filesystem::path shots_folder() {
  return std::filesystem::read_symlink("/proc/self/exe").parent_path() / "screenshots";
}

// Runs `probe --result <file> --shots <shots>` on `display` with a throw-away home, for
// at most `limit`.
inline ProbeRun run_probe(const std::string& probe, const std::string& display, const std::filesystem::path& shots,
                          std::chrono::milliseconds limit = std::chrono::seconds(150)) {
  namespace fs = std::filesystem;
  TempDir tmp;
  const fs::path home = tmp.path() / "home", run = tmp.path() / "run", result = tmp.path() / "result.json";
  fs::create_directories(home);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  fs::create_directories(shots);
  const std::vector<std::string> env{"DISPLAY=" + display,
                                     "HOME=" + home.string(),
                                     "XDG_RUNTIME_DIR=" + run.string(),
                                     "XDG_CONFIG_HOME=" + (home / ".config").string(),
                                     "XDG_DATA_HOME=" + (home / ".local/share").string(),
                                     "XDG_CACHE_HOME=" + (home / ".cache").string(),
                                     "PATH=/usr/bin:/bin",
                                     "NO_AT_BRIDGE=1",
                                     "GTK_A11Y=none",
                                     "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                                     "LIBGL_ALWAYS_SOFTWARE=1",
                                     "GDK_BACKEND=x11",
                                     "ASAN_OPTIONS=detect_leaks=0",
                                     "UBSAN_OPTIONS=print_stacktrace=1",
                                     "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesko-test-bus"};
  pid_t pid = desktop::spawn({probe, "--result", result.string(), "--shots", shots.string()}, env);
  ProbeRun out;
  out.status = desktop::wait_exit(pid, limit);
  if (!out.status) desktop::end_child(pid);
  std::ifstream in(result);
  std::stringstream text;
  text << in.rdbuf();
  out.checks = parse_json(text.str());
  return out;
}

// Each of `names` was reached and passed, and the scenario did not run out of time.
inline void expect_checks(const std::optional<Json>& checks, std::initializer_list<const char*> names) {
  ASSERT_TRUE(checks && checks->is_object()) << "no result";
  for (const char* name : names) {
    auto it = checks->find(name);
    if (it == checks->end()) {
      ADD_FAILURE() << name << ": not reached";
      continue;
    }
    EXPECT_TRUE((*it)["ok"].get<bool>()) << name << ": " << (*it)["detail"].get<std::string>();
  }
  EXPECT_FALSE(checks->contains("scenario_finished_in_time"));
}

}  // namespace vesko::test::probe
