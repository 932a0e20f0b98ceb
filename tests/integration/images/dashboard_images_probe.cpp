// The real shell with the application's pages, the assets module as the application wires
// it (no local picture folders) and the fake vendor on 127.0.0.1 serving the item image
// bundle (held back at a gate until the probe has seen the run under way) and the badge
// bundle. The dashboard's other start-up
// commands are answered from the shared samples. Checks that the dashboard's image banner
// follows the run to its end, that get_asset_status counts the pictures on disk, that the
// pictures (names with spaces, markup and percent signs too) and the badges come through
// the item-img scheme, that a dashboard opened after the run shows no download, and that the
// game items page and the trade history show a placeholder for each picture that is missing.
//
//   dashboard_images_probe --result <file.json> --shots <folder>
#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_main.h"
#include "assets/assets_module.h"
#include "commands/command_dispatcher.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/image_fixtures.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "support/shell_probe_support.h"
#include "support/temp_dir.h"

namespace {

namespace drv = vesko::platform::testing;
namespace fs = std::filesystem;
using vesko::Json;

// Passes every request on to the vendor; the item image bundle only once opened (or after
// a minute), so the page sees the run under way however slowly it loads.
class Gate {
 public:
  explicit Gate(std::string vendor_base) : vendor_(std::move(vendor_base)) {
    server_.Get(".*", [this](const httplib::Request& req, httplib::Response& res) {
      if (req.path == "/api/data/assets/items-bundle") {
        std::unique_lock lock(mu_);
        cv_.wait_for(lock, std::chrono::seconds(60), [this] { return open_; });
      }
      httplib::Client client(vendor_);
      httplib::Headers headers;
      if (req.has_header("If-None-Match")) headers.emplace("If-None-Match", req.get_header_value("If-None-Match"));
      auto answer = client.Get(req.target, headers);
      if (!answer) {
        res.status = 502;
        return;
      }
      res.status = answer->status;
      res.body = answer->body;
      for (const auto& [name, value] : answer->headers)
        if (name == "ETag" || name == "Content-Type") res.set_header(name, value);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~Gate() {
    open();
    server_.stop();
    if (thread_.joinable()) thread_.join();
  }
  void open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }

 private:
  std::string vendor_;
  httplib::Server server_;
  std::thread thread_;
  int port_ = -1;
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// The picture files below `dir` (the manifest and the ETag file are no pictures).
int pictures_in(const fs::path& dir) {
  int n = 0;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator(); ++it)
    n += it->is_regular_file() && it->path().extension() == ".png";
  return n;
}

// The script that shows a dashboard page and answers once it is shown.
std::string show_page(const std::string& id) {
  return "const f = await import('/dashboard/frame.js'); await f.showPage('" + id + "'); return true;";
}

// The script that checks the item pictures of `rows` (each row's name in `name_attr`, its
// picture matched by `img`) in view: once every one has settled, those whose picture is on
// disk (`have`) show it and all others show their placeholder in the same box.
std::string placeholder_check(const Json& have, const std::string& skip, const std::string& rows,
                              const std::string& name_attr, const std::string& img) {
  return "const have = new Set(" + vesko::to_json(have) +
         ");"
         "const skip = " +
         vesko::to_json(skip) +
         ";"
         "const rows = Array.from(document.querySelectorAll('" +
         rows + "')).filter((r) => r.getBoundingClientRect().top < innerHeight && r.getAttribute('" + name_attr +
         "') !== skip)"
         ".map((r) => [r.getAttribute('" +
         name_attr + "'), r.querySelector('" + img +
         "')]);"
         "if (!rows.length || !rows.every(([, i]) => i && i.complete && i.naturalWidth > 0)) return 'loading';"
         "const wrong = rows.filter(([n, i]) => i.classList.contains('img-placeholder') === have.has(n)).map(([n]) => "
         "n);"
         "return wrong.length ? 'wrong: ' + wrong.join(', ') : 'placeholders where pictures are missing';";
}

// The game items page and the trade history with some pictures missing: each missing one is
// a placeholder, each present one the picture (screenshots of both).
void placeholders(vesko::test::probe::DashboardRecorder* p, const Json& have, const std::string& skip,
                  std::function<void()> next) {
  const std::string done = "\"placeholders where pictures are missing\"";
  p->until("game_items_shown", show_page("gameitems"), "true", [=] {
    p->until("game_items_placeholders", placeholder_check(have, skip, "#gi-grid .gi2-card", "data-name", "img"), done,
             [=] {
               p->shoot("game-items-placeholders", [=] {
                 p->until("trade_history_shown", show_page("tradehistory"), "true", [=] {
                   p->until("trade_history_placeholders",
                            placeholder_check(have, skip, "#th-list .th-item", "data-item-name", ".th-item-img"), done,
                            [=] { p->shoot("trade-history-placeholders", next); });
                 });
               });
             });
  });
}

}  // namespace

int main(int argc, char** argv) {
  using namespace std::chrono_literals;
  std::vector<std::string> args(argv, argv + argc);
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::embedded_asset_table()); !ok) return 3;

  auto probe = std::make_shared<vesko::test::probe::DashboardRecorder>();
  probe->read_args(args);

  // Names the page must encode and the scheme decode exactly once.
  const auto fixture = vesko::fake::image_fixture_for(
      {{"Frost Dragon", "pets"}, {"Cow", "pets"}, {"50% <b>Off</b>", "other"}, {"Tag %41", "other"}});
  vesko::test::TempDir dir;
  vesko::fake::write_image_fixtures(dir.path() / "vendor", fixture);
  vesko::fake::FakeVendor vendor(dir.path() / "vendor");
  if (vendor.start() <= 0) return 4;
  // The dashboard opens while the run is under way: the bundle waits at the gate.
  auto gate = std::make_shared<Gate>(vendor.base_url());
  const std::string base = gate->base_url();
  const fs::path app_data = dir.path() / "app-data";
  const fs::path cache = app_data / "assets" / "items";
  const int total = static_cast<int>(fixture.items.size());

  auto log = std::make_shared<vesko::AppLog>();
  vesko::Runtime runtime(2, 2);
  std::unique_ptr<vesko::AssetsModule> module;
  // get_asset_status goes to the real registry; what the dashboard asks at start-up besides
  // comes from the samples.
  vesko::test::probe::SampleDispatcher dispatcher({"get_asset_status"}, fs::path(VESKO_CONTRACT_DIR) / "commands");
  Json names = Json::array();
  for (const auto& item : fixture.items) names.push_back(item.name);
  // The names with a picture. The one the probe deletes may still come from the web view's
  // cache, so it is left out of the placeholder check.
  Json have_pictures = Json::array();
  for (const auto& item : fixture.items) have_pictures.push_back(item.name);
  const std::string deleted = fixture.items[1].name;

  vesko::ShellParts parts;
  parts.args = args;
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    module = std::make_unique<vesko::AssetsModule>(app_data, app_data / "models", std::nullopt, dir.path() / "staging",
                                                   runtime, s.windows, log, [base] { return base; });
    vesko::CommandRegistry registry;
    module->register_commands(registry);
    dispatcher.real = std::make_unique<vesko::commands::CommandDispatcher>(std::move(registry), &runtime);
    // item-img requests answered from disk, as the application wires them.
    s.set_image_handler([m = module.get()](const std::string& path) {
      vesko::ImageResponse answer = m->serve_image(path);
      vesko::ServedPage page;
      page.status = answer.status;
      page.content_type = answer.content_type();
      page.body = std::move(answer.body);
      page.headers = std::move(answer.headers);
      return page;
    });

    // The image tasks as the set-up step starts them; the pages' first calls wait for this
    // step, so the catalog knows its items (from the manifest) before the dashboard asks.
    vesko::StartSteps steps;
    module->add_start_steps(steps);
    for (auto& step : steps) (void)step.run();
    for (int i = 0; i < 100 && module->catalog()->size() < fixture.items.size(); ++i) std::this_thread::sleep_for(50ms);

    probe->open_dashboard(s.shell, 100000);
    auto* p = probe.get();
    const std::string ready = vesko::test::probe::DashboardRecorder::kReady;
    const std::string banner =
        "const b = document.getElementById('asset-banner');"
        "return [b.classList.contains('visible'), document.getElementById('asset-banner-text').textContent];";
    const std::string status = "return await window.dashboard.getAssetStatus();";
    const auto status_now = [cache, total] {
      return vesko::to_json(Json{{"cached", pictures_in(cache)}, {"syncing", false}, {"totalItems", total}});
    };
    // Each item's and badge's picture loaded through the scheme: its width, or "error".
    const std::string load =
        "const o = window.__veskoShell.imageOrigin, names = " + vesko::to_json(names) +
        ";"
        "const load = (u) => new Promise((r) => { const i = new Image(); i.onload = () => r(i.naturalWidth);"
        " i.onerror = () => r('error'); i.src = o + u; });"
        "const out = [];"
        "for (const n of names) out.push(await load('/item/' + encodeURIComponent(n)));"
        "for (const k of ['neon', 'mega', 'fly', 'ride']) out.push(await load('/badge/' + k));"
        "out.push(await load('/item/Nobody'), await load('/badge/..%2Fneon'));"
        "return out;";
    Json widths = Json::array();
    for (std::size_t i = 0; i < fixture.items.size(); ++i) widths.push_back(fixture.size);
    for (int i = 0; i < 4; ++i) widths.push_back(16);
    for (int i = 0; i < 2; ++i) widths.push_back("error");
    // A strip of the pictures over the page, for the screenshot.
    const std::string strip =
        "const o = window.__veskoShell.imageOrigin, names = " + vesko::to_json(names) +
        ";"
        "const d = document.createElement('div'); d.id = 'probe-strip';"
        "d.style.cssText = 'position:fixed;left:120px;top:420px;display:flex;gap:12px;padding:12px;"
        "background:#222;z-index:99999';"
        "const add = (u, w) => { const i = document.createElement('img'); i.src = o + u; i.width = w; i.height = w;"
        " d.appendChild(i); return new Promise((r) => { i.onload = () => r(true); i.onerror = () => r(false); }); };"
        "const all = names.map((n) => add('/item/' + encodeURIComponent(n), 64))"
        ".concat(['neon', 'mega', 'fly', 'ride'].map((k) => add('/badge/' + k, 32)));"
        "document.body.appendChild(d); return (await Promise.all(all)).every(Boolean);";

    p->until("dashboard_ready", ready, "true", [=] {
      p->until("banner_while_the_run_is_under_way", banner,
               "[true,\"Downloading item images... 0/" + std::to_string(total) + " (0%)\"]", [=] {
                 p->shoot("images-run-under-way", [=] {
                   gate->open();
                   p->until("banner_at_the_end_of_the_run",
                            "return document.getElementById('asset-banner-text').textContent;",
                            "\"Images ready \xE2\x80\x94 " + std::to_string(total) + " downloaded\"", [=] {
                              p->until("asset_status_counts_the_pictures_on_disk", status, status_now, [=] {
                                p->until("pictures_and_badges_through_the_scheme", load, vesko::to_json(widths), [=] {
                                  p->until("picture_strip_loaded", strip, "true", [=] {
                                    p->shoot("images-through-the-scheme", [=] {
                                      // The user deletes a picture: the count follows the disk.
                                      std::error_code ec;
                                      fs::remove(cache / fixture.items[1].file, ec);
                                      p->until("asset_status_after_a_picture_is_deleted", status, status_now, [=] {
                                        // A dashboard opened now (reloaded) finds a picture missing and the run
                                        // over: no download banner that would never end. The shell hands the
                                        // reloaded page the run's last report, which leaves the banner hidden.
                                        drv::run_async_script(
                                            *p->shell, "dashboard",
                                            "setTimeout(() => location.reload(), 0); return true;", [=](auto) {
                                              drv::after_ms(1000, [=] {
                                                p->until("dashboard_ready_again", ready, "true", [=] {
                                                  drv::after_ms(1000, [=] {
                                                    p->until("no_download_banner_after_the_run_ended", banner,
                                                             "[false,\"Images ready \xE2\x80\x94 " +
                                                                 std::to_string(total) + " downloaded\"]",
                                                             [=] {
                                                               p->shoot("reopened-after-the-run", [=] {
                                                                 placeholders(p, have_pictures, deleted,
                                                                              [=] { p->finish(0); });
                                                               });
                                                             });
                                                  });
                                                });
                                              });
                                            });
                                      });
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
  gate->open();
  runtime.stop();
  vendor.stop();
  return code;
}
