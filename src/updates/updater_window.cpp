/*
 * Turns "updater-status" payloads into create, show and hide calls on one window, each handed to
 * the host through post_to_main. A payload is recorded under the mutex first, so a page that
 * starts listening late can be sent the newest one. A generation counter lets a later phase cancel
 * a hide that is already scheduled.
 */
#include "updates/updater_window.h"

#include "updates/updater.h"

namespace vesko::updates {

UpdaterWindow::UpdaterWindow(platform::WindowHost& windows, Scheduler after)
    : windows_(windows), after_(std::move(after)) {
  windows_.on_page_listens([this](std::string_view label, std::string_view event) { page_listens(label, event); });
}

std::optional<Json> UpdaterWindow::replay() const {
  std::lock_guard lk(mu_);
  if (!last_) return std::nullopt;
  Json out = *last_;
  const auto v = out.find("version");
  // A payload without a usable version borrows the last one seen: after a "downloading" with
  // "3.8.0", a bare "error" is replayed with version "3.8.0".
  if (!last_version_.empty() && (v == out.end() || !v->is_string() || v->get_ref<const std::string&>().empty()))
    out["version"] = last_version_;
  return out;
}

void UpdaterWindow::page_listens(std::string_view label, std::string_view event) {
  if (label != kUpdaterWindow || event != kUpdaterStatusEvent) return;
  // Sent after every status already on its way (those were recorded before they were
  // sent), so the page never ends on an older one.
  if (auto payload = replay()) windows_.emit_to(kUpdaterWindow, kUpdaterStatusEvent, *payload);
}

void UpdaterWindow::prepare() {
  {
    std::lock_guard lk(mu_);
    if (made_) return;
    // Set under the lock before posting, so two checks at once post a single create.
    made_ = true;
  }
  windows_.post_to_main([this] { windows_.create(kUpdaterWindow); });
}

void UpdaterWindow::on_status(const Json& payload) {
  if (!payload.is_object()) return;
  {
    std::lock_guard lk(mu_);
    last_ = payload;
    if (const auto v = payload.find("version");
        v != payload.end() && v->is_string() && !v->get_ref<const std::string&>().empty())
      last_version_ = v->get<std::string>();
  }
  const auto it = payload.find("phase");
  if (it == payload.end() || !it->is_string()) return;
  const std::string phase = it->get<std::string>();
  if (phase == "downloading") {
    std::lock_guard lk(mu_);
    ++generation_;  // a pending hide no longer applies
    if (shown_) return;
    shown_ = true;
    made_ = true;
    windows_.post_to_main([this] {
      windows_.create(kUpdaterWindow);
      windows_.show(kUpdaterWindow);
    });
    return;
  }
  if (phase != "up-to-date" && phase != "error") return;
  std::uint64_t mine;
  {
    std::lock_guard lk(mu_);
    // Example: an "error" takes generation 5 and schedules the hide; a "downloading" within the
    // delay makes it 6, so the callback finds 6 instead of 5 and leaves the window open.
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
