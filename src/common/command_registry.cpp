/*
 * Keeps commands in a vector in registration order, with a map from name to position. Positions
 * stay right when the vector grows, and no entry is removed. The typed add and add_task wrap their
 * bodies and end in put, while add_pending holds a name with no body until put fills it. Nothing
 * here locks, so registration must not overlap with lookups on other threads.
 */
#include "common/command_registry.h"

#include <array>
#include <stdexcept>

namespace vesko {
namespace {

// Both label lookups and the order of WindowSet::labels come from this table. A window without a
// row would have an empty label and could not be matched by name.
constexpr std::array<std::pair<AppWindow, std::string_view>, 4> kWindows{{
    {AppWindow::Splash, "splash"},
    {AppWindow::Dashboard, "dashboard"},
    {AppWindow::Overlay, "overlay"},
    {AppWindow::Updater, "updater"},
}};

}  // namespace

std::string_view window_label(AppWindow w) {
  for (const auto& [window, label] : kWindows)
    if (window == w) return label;
  return {};
}

std::optional<AppWindow> window_from_label(std::string_view label) {
  for (const auto& [window, name] : kWindows)
    if (name == label) return window;
  return std::nullopt;
}

bool WindowSet::allows(std::string_view label) const {
  auto w = window_from_label(label);
  return w && contains(*w);
}

std::vector<std::string_view> WindowSet::labels() const {
  std::vector<std::string_view> out;
  for (const auto& [window, label] : kWindows)
    if (contains(window)) out.push_back(label);
  return out;
}

std::string unknown_command_error(std::string_view command) { return "command " + std::string(command) + " not found"; }

std::string not_available_error(std::string_view command) {
  return "command " + std::string(command) + " is not available in this build yet";
}

std::string no_window_error(std::string_view command) {
  return "command " + std::string(command) + " must be called from a page in a window";
}

std::string window_not_allowed_error(std::string_view command, std::string_view window) {
  std::string quoted;
  append_json_string(quoted, window);
  return "command " + std::string(command) + " may not be called from the window " + quoted;
}

const CommandRegistry::Entry* CommandRegistry::find(std::string_view name) const {
  auto it = index_.find(name);
  // The pointer leads into the vector, so a later registration that makes it grow leaves the
  // pointer dangling.
  return it == index_.end() ? nullptr : &entries_[it->second];
}

void CommandRegistry::add_pending(CommandSpec spec) {
  if (spec.windows.empty()) throw std::logic_error("command " + spec.name + " has no window that may call it");
  if (auto it = index_.find(spec.name); it != index_.end()) {
    if (entries_[it->second].pending()) throw std::logic_error("command " + spec.name + " registered twice");
    return;  // the feature's own body is there already
  }
  // The index copies the name before spec is moved from, and size() is the position that the
  // push_back fills.
  index_.emplace(spec.name, entries_.size());
  entries_.push_back(Entry{std::move(spec), {}, {}});
}

void CommandRegistry::put(CommandSpec spec, CommandBody body, AsyncCommandBody async_body) {
  if (spec.windows.empty()) throw std::logic_error("command " + spec.name + " has no window that may call it");
  if (async_body && spec.kind != CommandKind::Async) throw std::logic_error("command " + spec.name + " is synchronous");
  if (auto it = index_.find(spec.name); it != index_.end()) {
    Entry& e = entries_[it->second];
    if (!e.pending()) throw std::logic_error("command " + spec.name + " registered twice");
    // Replaced in place: the command keeps its pending position, but takes the kind and windows of
    // the new spec.
    e = Entry{std::move(spec), std::move(body), std::move(async_body)};
    return;
  }
  index_.emplace(spec.name, entries_.size());
  entries_.push_back(Entry{std::move(spec), std::move(body), std::move(async_body)});
}

}  // namespace vesko
