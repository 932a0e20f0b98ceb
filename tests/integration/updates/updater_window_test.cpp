// Runs the update probes under a private Xvfb with a temporary HOME: the updater window
// appears for the download, shows the install, then the failure for a moment, and goes;
// the dashboard shows a newer release from the fake vendor and a Linux install fails
// readably. Screenshots land beside the test program.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "common/json.h"
#include "support/probe_run.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace probe = vesko::test::probe;
using probe::expect_checks;
using probe::shots_folder;

// Runs `probe` with a display and a throw-away home; answers its checks (null when none).
std::optional<vesko::Json> run_probe(const char* binary, const fs::path& shots) {
  vesko::test::XDisplay x;
  if (x.display().empty()) return std::nullopt;
  const auto run = probe::run_probe(binary, x.display(), shots);
  EXPECT_EQ(run.exit_code(), 0) << binary;
  return run.checks;
}

TEST(UpdaterWindowUnderXvfb, MadeOnTheFirstDownloadFollowsTwoSelfUpdatesThroughTheirPhases) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const auto checks = run_probe(VESKO_UPDATER_PROBE, shots_folder());
  expect_checks(checks, {"absent_at_start",
                         "made_and_loaded_on_first_download",
                         "downloading_title",
                         "downloading_window_shown",
                         "downloading_screenshot",
                         "installing_title",
                         "installing_window_shown",
                         "installing_screenshot",
                         "error_title",
                         "error_window_shown",
                         "error_screenshot",
                         "error_detail",
                         "error_still_shown_after_1_5_s",
                         "hidden_after_the_error",
                         "framework_steps",
                         "second_downloading_title",
                         "second_downloading_window_shown",
                         "second_downloading_screenshot",
                         "second_update_same_window",
                         "second_update_version",
                         "second_error_title",
                         "second_error_window_shown",
                         "second_error_screenshot",
                         "second_update_hidden_after_the_error",
                         "drag_moves_the_window"});
  for (const char* shot : {"downloading", "installing", "error", "second_downloading", "second_error"})
    EXPECT_TRUE(fs::exists(shots_folder() / (std::string("updater-window-") + shot + ".png"))) << shot;
}

TEST(DashboardUnderXvfb, ANewerReleaseShowsInTheBannerAndTheVersionsPageAndLinuxInstallFailsReadably) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  const auto checks = run_probe(VESKO_DASHBOARD_PROBE, shots_folder());
  expect_checks(
      checks, {"dashboard_ready", "banner_shows_the_release", "titlebar_says_so", "screenshot_dashboard-update-banner",
               "versions_page_card", "screenshot_versions-page", "install_fails_readably",
               "screenshot_versions-install-failed", "updater_window_stays_hidden"});
}

}  // namespace
