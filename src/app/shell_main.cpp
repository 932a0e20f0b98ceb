#include "app/shell_main.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/tray_menu.h"
#include "context/icon.h"
#include "context/pages_context.h"
#include "context/permissions.h"
#include "platform/platform_factory.h"
#include "platform/shell.h"

namespace vesko {

namespace {

int fail(const std::string& message) {
  std::fprintf(stderr, "%s\n", message.c_str());
  std::fflush(stderr);
  return 1;
}

bool has_arg(const std::vector<std::string>& args, std::string_view a) {
  for (size_t i = 1; i < args.size(); ++i)
    if (args[i] == a) return true;
  return false;
}

}  // namespace

int run_shell(Context& context, ShellParts parts) {
  if (!context.pages || !context.permissions || !context.default_window_icon) {
    if (auto ok = attach_shell_parts(context); !ok) return fail(ok.error());
  }

  // One instance per user: a later launch hands its command line over (to
  // on_second_launch) and ends with 0. Started by a restart, it waits for the instance
  // that is going away to let go first.
  auto instance = platform::make_single_instance(context.identifier);
  if (!instance) return fail("single instance: none on this system");
  auto first = instance->acquire(parts.args);
  if (!first) return fail(first.error());
  if (!*first) return 0;

  platform::ShellOptions options;
  options.windows = context.windows;
  if (context.default_window_icon) options.icon = *context.default_window_icon;
  if (const EmbeddedPages* pages = parts.pages ? parts.pages : context.pages.get())
    options.pages = [pages](const std::string& path) { return serve_page(*pages, path); };
  if (auto permissions = context.permissions) {
    options.may_subscribe = [permissions](bool listen, std::string_view label) {
      return permissions->allows(listen ? kOpEventListen : kOpEventUnlisten, label, PageOrigin::Local);
    };
  }
  options.devtools = has_arg(parts.args, "--devtools");
  auto created = platform::make_shell(std::move(options));
  if (!created) return fail(created.error());
  platform::Shell& shell = **created;

  // A later launch's command line reaches on_second_launch on the main thread, whichever
  // thread the instance lock hears it on.
  if (parts.on_second_launch) {
    instance->on_second_launch([&shell, second = std::make_shared<std::function<void(std::vector<std::string>)>>(
                                            std::move(parts.on_second_launch))](std::vector<std::string> args) {
      shell.post_to_main([second, args = std::move(args)] { (*second)(args); });
    });
  }

  // The services the set-up step builds the application on.
  ShellServices services{
      shell,
      shell,
      shell,
      shell,
      shell,
      [&shell](std::function<void(std::string_view)> on_menu) -> std::expected<void, std::string> {
        platform::TrayEntries entries;
        for (const auto& e : tray_menu_entries()) entries.emplace_back(std::string(e.id), std::string(e.text));
        return shell.create_tray(entries, kTrayTooltip, std::move(on_menu));
      },
      [&shell](int code) { shell.quit(code); },
      [&shell](std::function<ServedPage(const std::string&)> h) { shell.set_image_handler(std::move(h)); },
  };

  // The item-img scheme is registered with the windows and answers 404 until the set-up
  // step sets its handler. The set-up step runs once the windows exist and gives the
  // dispatcher; no page call is handled before the main loop runs.
  if (auto ok = shell.create_windows(); !ok) return fail("failed to set up the application: " + ok.error());
  if (parts.setup) {
    auto dispatcher = parts.setup(services);
    if (!dispatcher) return fail("failed to set up the application: " + dispatcher.error());
    shell.set_dispatcher(*dispatcher);
  }
  int code = shell.run();
  // The process ends here; the windows and the instance socket go with it.
  instance.reset();
  if (parts.end_process_after_loop) {
    std::fflush(nullptr);
    std::_Exit(code);
  }
  return code;
}

}  // namespace vesko
