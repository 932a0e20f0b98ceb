#include "updates/updater_window.h"

namespace vesko::updates {

UpdaterWindow::UpdaterWindow(platform::WindowHost& windows, Scheduler after)
    : windows_(windows), after_(std::move(after)) {}

void UpdaterWindow::on_status(const Json& payload) {
  if (!payload.is_object()) return;
  const auto it = payload.find("phase");
  if (it == payload.end() || !it->is_string()) return;
  const std::string phase = it->get<std::string>();
  if (phase == "downloading") {
    std::lock_guard lk(mu_);
    ++generation_;  // a pending hide no longer applies
    if (shown_) return;
    shown_ = true;
    windows_.post_to_main([this] { windows_.show(kUpdaterWindow); });
    return;
  }
  if (phase != "up-to-date" && phase != "error") return;
  std::uint64_t mine;
  {
    std::lock_guard lk(mu_);
    mine = ++generation_;
  }
  after_(kUpdaterHideDelay, [this, mine] {
    {
      std::lock_guard lk(mu_);
      if (generation_ != mine) return;
      shown_ = false;
    }
    windows_.post_to_main([this] { windows_.hide(kUpdaterWindow); });
  });
}

}  // namespace vesko::updates
