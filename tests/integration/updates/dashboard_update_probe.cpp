// The real shell with the application's pages, the updater module as the application
// wires it on Linux (no self-update framework, no installer launcher that runs) and the
// fake vendor on 127.0.0.1 offering a newer release. The dashboard's other start-up
// commands are answered from the shared samples. Checks that the title bar's banner and
// the versions page show the release and that "Install Update" ends in a readable
// failure with the button usable again.
//
//   dashboard_update_probe --result <file.json> --shots <folder>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_main.h"
#include "commands/command_dispatcher.h"
#include "commands/shell_commands.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "fake_vendor/fake_vendor.h"
#include "platform/linux/installer_launcher_linux.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "platform/linux/update_framework_linux.h"
#include "support/shell_probe_support.h"
#include "support/temp_dir.h"
#include "updates/updates_module.h"

namespace drv = vesko::platform::testing;
namespace fs = std::filesystem;

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::embedded_asset_table()); !ok) return 3;

  auto probe = std::make_shared<vesko::test::probe::DashboardRecorder>();
  probe->read_args(args);

  vesko::test::TempDir dir;
  fs::create_directories(dir.path() / "vendor" / "update");
  (void)vesko::write_file_atomic(dir.path() / "vendor" / "update" / "mode", "newer");
  vesko::fake::FakeVendor vendor(dir.path() / "vendor");
  if (vendor.start() <= 0) return 4;
  const std::string base = vendor.base_url();

  auto log = std::make_shared<vesko::AppLog>();
  std::unique_ptr<vesko::commands::ShellCommands> shell_commands;
  vesko::Runtime runtime(2, 2);
  vesko::platform::LinuxUpdateFramework framework;
  vesko::platform::LinuxInstallerLauncher launcher;
  std::unique_ptr<vesko::updates::UpdatesModule> module;
  // The update commands go to the real registry; what the dashboard asks at start-up
  // besides comes from the samples, everything else fails plainly.
  vesko::test::probe::SampleDispatcher dispatcher({"get_update_info", "trigger_update_check", "install_update",
                                                   "velopack_check", "velopack_update", "get_app_info"},
                                                  fs::path(VESKO_CONTRACT_DIR) / "commands");
  int updater_shown = 0;

  vesko::ShellParts parts;
  parts.args = args;
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    vesko::updates::UpdatesServices services;
    services.runtime = &runtime;
    services.windows = &s.windows;
    services.framework = &framework;
    services.launcher = &launcher;
    services.running_version = ctx->package.version.to_string();
    services.api_base_url = [base] { return base; };
    services.download_dir = dir.path() / "private";
    services.auto_update_enabled = [] { return true; };
    module = std::make_unique<vesko::updates::UpdatesModule>(std::move(services));
    shell_commands = std::make_unique<vesko::commands::ShellCommands>(s.windows, nullptr, nullptr, log,
                                                                      ctx->package.version.to_string());
    vesko::CommandRegistry registry;
    module->register_commands(registry);
    shell_commands->register_commands(registry);
    dispatcher.real = std::make_unique<vesko::commands::CommandDispatcher>(std::move(registry), &runtime);

    probe->open_dashboard(s.shell, 100000);
    auto* p = probe.get();
    // The periodic check, as the set-up step starts it.
    module->start_update_check_loop();
    const std::string ready = vesko::test::probe::DashboardRecorder::kReady;
    p->until("dashboard_ready", ready, "true", [&, p] {
      p->until(
          "banner_shows_the_release",
          "const b = document.getElementById('update-banner');"
          "const v = document.getElementById('update-banner-version');"
          "return b.classList.contains('visible') && v ? v.textContent : '';",
          "\"3.8.0\"", [&, p] {
            p->until(
                "titlebar_says_so", "return document.getElementById('titlebar-update-status').textContent;",
                "\"Update available: 3.8.0\"", [&, p] {
                  p->shoot("dashboard-update-banner", [&, p] {
                    p->until(
                        "versions_page_card",
                        "const f = await import('/dashboard/frame.js'); await f.showPage('versions');"
                        "const v = document.querySelector('.vh-release-version');"
                        "return [document.getElementById('vh-current').textContent, v ? v.textContent : ''];",
                        "[\"Current version: v3.7.28\",\"v3.8.0\"]", [&, p] {
                          p->shoot("versions-page", [&, p] {
                            p->until(
                                "install_fails_readably",
                                "const b = document.getElementById('vh-install-latest');"
                                "if (!window.__pressed) { window.__pressed = true; b.click(); }"
                                "return [document.getElementById('vh-install-error').textContent,"
                                " b.disabled, b.textContent];",
                                "[\"Install failed: this copy is not installed; updates apply to installed copies\","
                                "false,\"Install Update\"]",
                                [&, p] {
                                  p->shoot("versions-install-failed", [&, p] {
                                    // Nothing downloaded: the window, made
                                    // ahead once the newer version was found,
                                    // is there but never shown.
                                    updater_shown += p->shell->is_visible("updater").value_or(true);
                                    p->check("updater_window_stays_hidden",
                                             updater_shown == 0 && p->shell->exists("updater"));
                                    p->finish(0);
                                  });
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
  runtime.stop();
  vendor.stop();
  return code;
}
