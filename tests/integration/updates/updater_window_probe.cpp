// The real shell with the application's pages and the updater module over a scripted
// update framework: the updater window does not exist until the first download; one
// self-update is held at each phase until the window has been seen and photographed and
// ends in a failed apply; a second one (held at its download, then failing there) shows
// the same window again with the new release.
//
//   updater_window_probe --result <file.json> --shots <folder>
#include <cstdio>
#include <fstream>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/shell_main.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "support/fake_update_framework.h"
#include "support/scripted_updates.h"
#include "support/shell_probe_support.h"
#include "updates/updates_module.h"

namespace {

namespace drv = vesko::platform::testing;
using vesko::Json;

// Answers the updater page's version query; nothing else is called by it.
class PageDispatcher final : public vesko::Dispatcher {
 public:
  void dispatch(const std::string&, const std::string& command, const Json&, vesko::CommandReply reply) override {
    if (command == "get_app_version") return reply(Json("3.7.28"));
    reply(std::unexpected("command " + command + " not found"));
  }
};

// A gate the framework's step waits at (on the blocking pool) until the probe opens it.
struct Gate {
  std::promise<void> open;
  std::shared_future<void> opened = open.get_future().share();
};

vesko::Task<void> run_update(std::shared_ptr<vesko::updates::UpdatesModule> module,
                             std::shared_ptr<vesko::Runtime> runtime) {
  (void)co_await module->updater().velopack_update(*runtime);
}

struct Probe : vesko::test::probe::Recorder {
  std::mutex mu;
  std::vector<std::string> reached;  // framework steps that have started waiting

  bool visible() { return shell->is_visible("updater").value_or(false) && drv::is_mapped(*shell, "updater"); }
  // The whole page is a drag region: a press and a move of the real pointer (sent by
  // xdotool) move the window.
  void drag_check(std::function<void()> next) {
    shell->show("updater");
    wait_for(
        [this] { return visible(); }, 5000,
        [=, this](bool) {
          drv::after_ms(500, [=, this] {
            const auto before = shell->outer_position("updater");
            if (!before) {
              check("drag_moves_the_window", false, "no position");
              return next();
            }
            const int x = before->x + 240, y = before->y + 440;
            const bool started = drv::spawn(
                {"/usr/bin/xdotool",
                 "mousemove",
                 std::to_string(x),
                 std::to_string(y),
                 "sleep",
                 "0.3",
                 "mousedown",
                 "1",
                 "sleep",
                 "0.3",
                 "mousemove",
                 std::to_string(x + 120),
                 std::to_string(y + 80),
                 "sleep",
                 "0.3",
                 "mousemove",
                 std::to_string(x + 150),
                 std::to_string(y + 100),
                 "sleep",
                 "0.3",
                 "mouseup",
                 "1"},
                [=, this](int code) {
                  drv::after_ms(300, [=, this] {
                    const auto after = shell->outer_position("updater");
                    const bool moved = after && (after->x != before->x || after->y != before->y);
                    check("drag_moves_the_window", code == 0 && moved,
                          "xdotool " + std::to_string(code) + ", from " + std::to_string(before->x) + "," +
                              std::to_string(before->y) + " to " +
                              (after ? std::to_string(after->x) + "," + std::to_string(after->y) : std::string("?")));
                    next();
                  });
                });
            if (!started) {
              check("drag_moves_the_window", false, "xdotool could not be started");
              next();
            }
          });
        });
  }

  void* first_window = nullptr;  // the updater's GtkWindow of the first update
  std::shared_ptr<Gate> second_gate = std::make_shared<Gate>();

  // Another release later: the same window is shown again with the new release's
  // download, then its failure, and goes again.
  void second_update(std::shared_ptr<vesko::test::ScriptedUpdateFramework> framework,
                     std::shared_ptr<vesko::updates::UpdatesModule> module, std::shared_ptr<vesko::Runtime> runtime,
                     std::function<void()> next) {
    vesko::test::FrameworkScript again;
    again.offer("3.9.0").fail("download", "the download was cut short");
    again.before = [gate = second_gate](std::string_view step) {
      if (step == "download") gate->opened.wait();
    };
    framework->set_script(again);
    runtime->spawn(run_update(module, runtime));
    expect_title("second_downloading", "Downloading update...", [=, this] {
      check("second_update_same_window", shell->native_window("updater") == first_window);
      drv::run_async_script(*shell, "updater", "return document.getElementById('version-badge').textContent;",
                            [=, this](std::expected<std::string, std::string> r) {
                              check("second_update_version", r && *r == "\"3.9.0\"", r ? *r : r.error());
                              second_gate->open.set_value();
                              expect_title("second_error", "Update failed", [=, this] {
                                wait_for([this] { return !shell->is_visible("updater").value_or(true); }, 5000,
                                         [=, this](bool hidden) {
                                           check("second_update_hidden_after_the_error", hidden);
                                           next();
                                         });
                              });
                            });
    });
  }

  // Waits until the page's title reads `title`, then records `name` and photographs it.
  void expect_title(const std::string& name, const std::string& title, std::function<void()> next, int tries = 100) {
    drv::run_async_script(*shell, "updater", "return document.getElementById('status-title').textContent;",
                          [=, this](std::expected<std::string, std::string> r) {
                            const std::string want = "\"" + title + "\"";
                            if ((!r || *r != want) && tries > 0) {
                              drv::after_ms(50, [=, this] { expect_title(name, title, next, tries - 1); });
                              return;
                            }
                            check(name + "_title", r && *r == want, r ? *r : r.error());
                            check(name + "_window_shown", visible());
                            drv::after_ms(400, [=, this] {  // the bar's easing
                              drv::snapshot_png(*shell, "updater", shots + "/updater-window-" + name + ".png",
                                                [=, this](bool ok) {
                                                  check(name + "_screenshot", ok);
                                                  next();
                                                });
                            });
                          });
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::embedded_asset_table()); !ok) return 3;

  auto probe = std::make_shared<Probe>();
  probe->read_args(args);

  auto download_gate = std::make_shared<Gate>();
  auto apply_gate = std::make_shared<Gate>();
  vesko::test::FrameworkScript script;
  script.offer("3.8.0").report({35}).fail("apply", "the package could not be applied");
  script.before = [probe, download_gate, apply_gate](std::string_view step) {
    {
      std::lock_guard lk(probe->mu);
      probe->reached.emplace_back(step);
    }
    if (step == "download") download_gate->opened.wait();
    if (step == "apply") apply_gate->opened.wait();
  };
  auto framework = std::make_shared<vesko::test::ScriptedUpdateFramework>(script);
  auto launcher = std::make_shared<vesko::test::FakeInstallerLauncher>();
  auto runtime = std::make_shared<vesko::Runtime>(2, 2);
  std::shared_ptr<vesko::updates::UpdatesModule> module;
  PageDispatcher dispatcher;

  vesko::ShellParts parts;
  parts.args = args;
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    probe->shell = &drv::linux_shell(s.shell);
    auto services = vesko::test::scripted_updates_services(*runtime, s.windows, *framework, *launcher);
    module = std::make_shared<vesko::updates::UpdatesModule>(std::move(services));
    auto* p = probe.get();

    p->time_limit(90000);
    // 1. No updater window (nor its page) until an update downloads.
    drv::after_ms(1500, [=] {
      p->check("absent_at_start", !p->shell->exists("updater"));
      // 2. One self-update, held at the download: the window is made, shown, and its page
      // (loaded after the status that brought it up) shows the download.
      runtime->spawn(run_update(module, runtime));
      p->wait_for([p] { return p->shell->exists("updater") && !drv::is_loading(*p->shell, "updater"); }, 20000,
                  [=](bool loaded) { p->check("made_and_loaded_on_first_download", loaded); });
      p->expect_title("downloading", "Downloading update...", [=] {
        p->first_window = p->shell->native_window("updater");
        download_gate->open.set_value();
        // 3. Held at the apply.
        p->expect_title("installing", "Running installer...", [=] {
          apply_gate->open.set_value();
          // 4. The apply fails: the text stays on screen, then the window goes.
          p->expect_title("error", "Update failed", [=] {
            drv::run_async_script(
                *p->shell, "updater", "return document.getElementById('status-detail').textContent;",
                [=](std::expected<std::string, std::string> r) {
                  p->check("error_detail", r && *r == "\"the package could not be applied\"", r ? *r : r.error());
                  drv::after_ms(1500, [=] {
                    p->check("error_still_shown_after_1_5_s", p->visible());
                    p->wait_for(
                        [p] { return !p->shell->is_visible("updater").value_or(true); }, 4000,
                        [=](bool hidden) {
                          p->check("hidden_after_the_error", hidden);
                          p->check(
                              "framework_steps",
                              framework->calls() == std::vector<std::string>{"create", "check", "download", "apply"},
                              vesko::to_json(Json(framework->calls())));
                          p->second_update(framework, module, runtime, [p] { p->drag_check([p] { p->finish(0); }); });
                        });
                  });
                });
          });
        });
      });
    });
    return &dispatcher;
  };
  const int code = vesko::run_shell(*ctx, std::move(parts));
  // Let a held step go so the pool can be stopped.
  try {
    download_gate->open.set_value();
  } catch (...) {
  }
  try {
    apply_gate->open.set_value();
  } catch (...) {
  }
  try {
    probe->second_gate->open.set_value();
  } catch (...) {
  }
  runtime->stop();
  return code;
}
