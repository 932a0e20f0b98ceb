// The command registry: every command the pages can call, with its name, its kind, the
// windows whose pages may call it and its body.
//
// How a feature plugs in: its module object gets a `register_commands(CommandRegistry&)`
// member, and the composition root (Application::command_registry in
// src/app/application.cpp) calls it once the module is built. Each command is one `add` (runs in one go) or `add_task`
// (a coroutine on the runtime) with a `CommandSpec` and a typed body:
//
//   struct ItemArgs {
//     std::string cat, name;
//     static ArgResult<ItemArgs> read(const ArgReader& in);   // the one argument reader
//   };
//   registry.add<ItemArgs>({"values_get_item", CommandKind::Sync, kPageWindows},
//                          [this](const ItemArgs& a) -> CommandResult { ... });
//
// The body may take (const Args&, const CommandCall&), (const Args&), (const CommandCall&)
// or nothing. The dispatcher checks the calling window and the arguments before the body
// runs. A command may be registered with `add_pending` first (it answers the standard
// not-available text); a later `add` of the same name replaces the pending entry,
// whichever comes first.
#pragma once

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "common/command_args.h"
#include "common/json.h"
#include "common/runtime.h"

namespace vesko {

// A command's answer: a JSON value, or a readable error text for the page.
using CommandResult = std::expected<Json, std::string>;

enum class CommandKind {
  Sync,   // runs on the main thread inside the dispatch call
  Async,  // runs as a task on the runtime's workers
};

// The windows of the configuration whose pages call commands.
enum class AppWindow : std::uint8_t { Splash = 1, Dashboard = 2, Overlay = 4, Updater = 8 };

// A set of windows, by label.
class WindowSet {
 public:
  constexpr WindowSet() = default;
  constexpr WindowSet(std::initializer_list<AppWindow> windows) {
    for (auto w : windows) bits_ |= static_cast<std::uint8_t>(w);
  }
  constexpr bool contains(AppWindow w) const { return (bits_ & static_cast<std::uint8_t>(w)) != 0; }
  // Whether the window with this label is in the set; an unknown or empty label is not.
  bool allows(std::string_view label) const;
  constexpr bool empty() const { return bits_ == 0; }
  // The labels in the order splash, dashboard, overlay, updater.
  std::vector<std::string_view> labels() const;
  constexpr bool operator==(const WindowSet&) const = default;

 private:
  std::uint8_t bits_ = 0;
};

// The label of a window ("splash", "dashboard", "overlay", "updater").
std::string_view window_label(AppWindow w);
std::optional<AppWindow> window_from_label(std::string_view label);

struct CommandSpec {
  std::string name;
  CommandKind kind = CommandKind::Sync;
  WindowSet windows;
};

// One call as a body sees it. Synchronous bodies get it on the main thread; asynchronous
// ones own a copy on a worker.
struct CommandCall {
  const CommandSpec* spec = nullptr;
  std::string window;  // label of the calling window
  Json args;

  std::string_view name() const { return spec->name; }
  ArgReader reader() const { return ArgReader(args, spec->name); }
};

// A command without keyed inputs.
struct NoArgs {
  static ArgResult<NoArgs> read(const ArgReader&) { return NoArgs{}; }
};

// A body that runs to its end in one go (on the main thread for a synchronous command,
// on a worker for an asynchronous one).
using CommandBody = std::function<CommandResult(const CommandCall&)>;
// A coroutine body for an asynchronous command.
using AsyncCommandBody = std::function<Task<CommandResult>(CommandCall)>;

namespace detail {

template <class Args, class Fn>
auto invoke_body(Fn& fn, const Args& args, const CommandCall& call) {
  if constexpr (std::is_invocable_v<Fn&, const Args&, const CommandCall&>) {
    return fn(args, call);
  } else if constexpr (std::is_invocable_v<Fn&, const Args&>) {
    return fn(args);
  } else if constexpr (std::is_invocable_v<Fn&, const CommandCall&>) {
    return fn(call);
  } else {
    return fn();
  }
}

}  // namespace detail

// The dispatcher's error texts.
std::string unknown_command_error(std::string_view command);
std::string not_available_error(std::string_view command);
std::string no_window_error(std::string_view command);
std::string window_not_allowed_error(std::string_view command, std::string_view window);

class CommandRegistry {
 public:
  struct Entry {
    CommandSpec spec;
    CommandBody body;             // plain body (sync, or async run on a worker)
    AsyncCommandBody async_body;  // coroutine body (async only)
    bool pending() const { return !body && !async_body; }
  };

  // A body that runs in one go. Reads `Args` through the one argument reader first.
  template <class Args = NoArgs, class Fn>
  void add(CommandSpec spec, Fn fn) {
    put(std::move(spec),
        [fn = std::move(fn)](const CommandCall& call) mutable -> CommandResult {
          auto args = Args::read(call.reader());
          if (!args) return std::unexpected(std::move(args.error()));
          return detail::invoke_body(fn, *args, call);
        },
        {});
  }

  // A coroutine body of an asynchronous command (a synchronous spec is a programming
  // error). Reads `Args` inside the task, before the body starts.
  template <class Args = NoArgs, class Fn>
  void add_task(CommandSpec spec, Fn fn) {
    put(std::move(spec), {}, [fn = std::move(fn)](CommandCall call) mutable -> Task<CommandResult> {
      auto args = Args::read(call.reader());
      if (!args) co_return std::unexpected(std::move(args.error()));
      co_return co_await detail::invoke_body(fn, *args, call);
    });
  }

  // A command whose feature is not built yet: answers the not-available text.
  void add_pending(CommandSpec spec);

  bool has(std::string_view name) const { return find(name) != nullptr; }
  // The entry with exactly this name (bytewise, case-sensitive), or null.
  const Entry* find(std::string_view name) const;
  // Every entry, in registration order.
  std::span<const Entry> entries() const { return entries_; }

 private:
  // Throws std::logic_error for a second real body of one name, for a coroutine on a
  // synchronous command and for a spec without a window.
  void put(CommandSpec spec, CommandBody body, AsyncCommandBody async_body);

  std::vector<Entry> entries_;
  std::map<std::string, std::size_t, std::less<>> index_;
};

}  // namespace vesko
