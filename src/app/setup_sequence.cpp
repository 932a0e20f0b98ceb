/*
 * Turns start steps contributed in any order into one fixed run, supplies the shell's own steps
 * and reads the command line for them. A step's index in the order table becomes its key in a
 * sorted map, and walking that map gives the run order. The whole list is checked before the first
 * step runs.
 */
#include "app/setup_sequence.h"

#include <map>
#include <stdexcept>

#include "trade/overlay_placement.h"

namespace vesko {

std::vector<std::string> auth_urls_in_args(const std::vector<std::string>& args) {
  std::vector<std::string> urls;
  for (std::size_t i = 1; i < args.size(); ++i) {
    if (args[i].starts_with(kAuthUrlPrefix)) urls.push_back(args[i]);
  }
  return urls;
}

bool has_dev_switch(const std::vector<std::string>& args) {
  for (const auto& a : args) {
    if (a == "--dev" || a == "--devtools") return true;
  }
  return false;
}

StartResult run_start_steps(const StartSteps& steps) {
  // Holds pointers into `steps`, which stays unchanged during the call. Given "dev_switches" then
  // "app_ready", the keys are 16 and 3, so "app_ready" runs first.
  std::map<std::size_t, const StartStep*> ordered;
  for (const auto& step : steps) {
    std::size_t at = 0;
    while (at < kStartOrder.size() && kStartOrder[at] != step.name) ++at;
    if (at == kStartOrder.size())
      throw std::logic_error("start step " + step.name + " has no place in the start order");
    if (!ordered.emplace(at, &step).second) throw std::logic_error("start step " + step.name + " given twice");
  }
  for (const auto& [at, step] : ordered) {
    // A step with an empty function is passed over, though its name still counts as given.
    if (!step->run) continue;
    // Steps that already ran are not undone; their background work goes on.
    if (auto r = step->run(); !r) return r;
  }
  return {};
}

void add_shell_start_steps(StartSteps& steps, platform::WindowHost& windows, std::vector<std::string> args) {
  steps.push_back(StartStep::of("app_ready", [&windows] { windows.emit_all(kAppReadyEvent, Json(nullptr)); }));
  steps.push_back(StartStep::of("prepare_overlay_window", [&windows]() -> StartResult {
    if (!windows.exists(kOverlayWindow)) return std::unexpected(SetupError{true, "overlay window must exist"});
    (void)windows.set_ignore_cursor_events(kOverlayWindow, true);
    (void)windows.set_always_on_top(kOverlayWindow, true);
    (void)windows.apply_overlay_styles(kOverlayWindow);
    return {};
  }));
  // Has to run after "prepare_overlay_window", which turns click-through on; in the other order
  // that step would cancel the switch.
  steps.push_back(StartStep::of("dev_switches", [&windows, args = std::move(args)] {
    if (has_dev_switch(args)) (void)windows.set_ignore_cursor_events(kOverlayWindow, false);
  }));
}

}  // namespace vesko
