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

  // 1. Single instance: a later launch hands its command line over and ends with 0.
  // Started by a restart, it waits for the instance that is going away to let go first.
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

  // 2. Deep link: the sign-in URLs among a later launch's arguments.
  auto url_receivers = std::make_shared<std::vector<std::function<void(const std::string&)>>>();
  // Delivered on the main thread whichever thread the instance lock hears it on.
  instance->on_second_launch(
      [&shell,
       second = std::make_shared<std::function<void(std::vector<std::string>)>>(std::move(parts.on_second_launch)),
       url_receivers](std::vector<std::string> args) {
        shell.post_to_main([second, url_receivers, args = std::move(args)] {
          if (*second) (*second)(args);
          for (size_t i = 1; i < args.size(); ++i) {
            if (!args[i].starts_with("vesko-auth://")) continue;
            for (const auto& r : *url_receivers) r(args[i]);
          }
        });
      });

  // 3. Shell open, and the services handed to the set-up step.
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
      [url_receivers](std::function<void(const std::string&)> r) { url_receivers->push_back(std::move(r)); },
      [&shell](std::function<ServedPage(const std::string&)> h) { shell.set_image_handler(std::move(h)); },
  };

  // 4. The item-img scheme: registered by the shell, answering 404 until its handler is set.
  // 5. The set-up step runs below, once the windows exist; it gives 6. the dispatcher. No
  // page call is handled before the main loop runs.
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
