// Runs the dashboard images probe (the real shell and pages, the assets module over the
// fake vendor) under a private Xvfb with a temporary HOME and checks what it saw.
// Screenshots land beside the test program in screenshots/.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <filesystem>

#include "support/probe_run.h"
#include "support/x_display.h"

namespace {

namespace fs = std::filesystem;
namespace probe = vesko::test::probe;

TEST(DashboardImagesUnderXvfb, PicturesBadgesBannerAndAssetStatusFollowTheImageRun) {
  if (!fs::exists("/usr/bin/Xvfb")) GTEST_SKIP() << "no Xvfb";
  vesko::test::XDisplay x;
  ASSERT_FALSE(x.display().empty()) << "no X display could be started";
  const auto run = probe::run_probe(VESKO_IMAGES_PROBE, x.display(), probe::shots_folder());
  ASSERT_TRUE(run.status.has_value()) << "the probe did not end within 150 s";
  EXPECT_TRUE(WIFEXITED(*run.status) && WEXITSTATUS(*run.status) == 0) << "probe status " << *run.status;

  probe::expect_checks(
      run.checks,
      {"dashboard_ready", "banner_while_the_run_is_under_way", "screenshot_images-run-under-way",
       "banner_at_the_end_of_the_run", "asset_status_counts_the_pictures_on_disk",
       "pictures_and_badges_through_the_scheme", "picture_strip_loaded", "screenshot_images-through-the-scheme",
       "asset_status_after_a_picture_is_deleted", "dashboard_ready_again", "no_download_banner_after_the_run_ended",
       "screenshot_reopened-after-the-run", "game_items_shown", "game_items_placeholders",
       "screenshot_game-items-placeholders", "trade_history_shown", "trade_history_placeholders",
       "screenshot_trade-history-placeholders"});
}

}  // namespace
