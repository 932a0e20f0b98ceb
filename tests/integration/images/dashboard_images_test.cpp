// Runs the dashboard images probe (the real shell and pages, the assets module over the
// fake vendor) under a private Xvfb with a temporary HOME and checks what it saw.
// Screenshots land beside the test program in screenshots/.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "common/json.h"
#include "support/desktop_session.h"
#include "support/temp_dir.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace desktop = vesko::test::desktop;
using namespace std::chrono_literals;

fs::path shots_folder() { return fs::read_symlink("/proc/self/exe").parent_path() / "screenshots"; }

TEST(DashboardImagesUnderXvfb, PicturesBadgesBannerAndAssetStatusFollowTheImageRun) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  vesko::test::XDisplay x;
  ASSERT_FALSE(x.display().empty()) << "no X display could be started";
  vesko::test::TempDir tmp;
  const fs::path home = tmp.path() / "home", run = tmp.path() / "run", result = tmp.path() / "result.json";
  fs::create_directories(home);
  fs::create_directories(run);
  ::chmod(run.c_str(), 0700);
  fs::create_directories(shots_folder());
  const std::vector<std::string> env{
      "DISPLAY=" + x.display(), "HOME=" + home.string(), "XDG_RUNTIME_DIR=" + run.string(),
      "XDG_CONFIG_HOME=" + (home / ".config").string(), "XDG_DATA_HOME=" + (home / ".local/share").string(),
      "XDG_CACHE_HOME=" + (home / ".cache").string(), "PATH=/usr/bin:/bin", "NO_AT_BRIDGE=1", "GTK_A11Y=none",
      "WEBKIT_DISABLE_COMPOSITING_MODE=1", "LIBGL_ALWAYS_SOFTWARE=1", "GDK_BACKEND=x11",
      "ASAN_OPTIONS=detect_leaks=0", "UBSAN_OPTIONS=print_stacktrace=1",
      "DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/vesko-test-bus"};
  pid_t pid = desktop::spawn({VESKO_IMAGES_PROBE, "--result", result.string(), "--shots", shots_folder().string()}, env);
  const auto status = desktop::wait_exit(pid, 150s);
  if (!status) desktop::end_child(pid);
  ASSERT_TRUE(status.has_value()) << "the probe did not end within 150 s";
  EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0) << "probe status " << *status;

  std::ifstream in(result);
  std::stringstream text;
  text << in.rdbuf();
  const auto checks = vesko::parse_json(text.str());
  ASSERT_TRUE(checks && checks->is_object()) << "no result";
  for (const char* name : {"dashboard_ready", "banner_while_the_run_is_under_way", "screenshot_images-run-under-way",
                           "banner_at_the_end_of_the_run", "asset_status_counts_the_pictures_on_disk",
                           "pictures_and_badges_through_the_scheme", "picture_strip_loaded",
                           "screenshot_images-through-the-scheme", "asset_status_after_a_picture_is_deleted",
                           "dashboard_ready_again", "no_download_banner_after_the_run_ended",
                           "screenshot_reopened-after-the-run"}) {
    auto it = checks->find(name);
    if (it == checks->end()) {
      ADD_FAILURE() << name << ": not reached";
      continue;
    }
    EXPECT_TRUE((*it)["ok"].get<bool>()) << name << ": " << (*it)["detail"].get<std::string>();
  }
  EXPECT_FALSE(checks->contains("scenario_finished_in_time"));
}

}  // namespace
