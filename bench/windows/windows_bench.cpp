// The windows' costs, each against a floor measured in the same run, in interleaved
// repetitions (VESKO_BENCH_REPS, 9 by default), on an Xvfb of this program's own:
//
//  - memory with every window open: the total PSS of the shell with the application's
//    pages (splash gone; dashboard, overlay and the updater brought up by a download)
//    against four bare webviews showing a dark page; and, once, the real application with
//    its dashboard and overlay (values published by the fake vendor);
//  - first painted splash: from the exec of the real application to the first frame that
//    shows the splash's own pixels (read back from the X server), against a bare webview
//    showing a dark page, timed the same way;
//  - first show of each window: from the show (for the updater: the download that makes
//    it) to the first frame with the page's own pixels, against a bare webview shown after
//    its page has loaded.
//
// "The page's own pixels" are coloured ones (the pages' accents): the webview's background,
// white, black and greys do not count, so a blank or a white window is never "painted".
// Beside it, the first mostly dark frame says when the window was on screen in its own
// ground (the pages' own fade-ins come after it); frames that are mostly white are counted
// (there must be none).
//
//   windows_bench                 the whole run; prints its figures and ratio lines
//   windows_bench --memory        the application's memory against its floor alone
//                                 (VESKO_BENCH_SMAPS_DIR=dir keeps each run's memory map)
//   windows_bench --bare N        N bare webviews (a child of the run)
//   windows_bench --shell-all     the shell with the application's pages (a child)
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <gtk/gtk.h>
#include <poll.h>
#include <sys/wait.h>
#include <time.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "app/shell_main.h"
#include "common/fs.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "support/fake_update_framework.h"
#include "support/real_app.h"
#include "support/scripted_updates.h"
#include "updates/updates_module.h"

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace drv = vesko::platform::testing;
using vesko::Json;

long long mono_ns() {
  timespec ts{};
  ::clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<long long>(ts.tv_sec) * 1000000000LL + ts.tv_nsec;
}

void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// ---- the children ----------------------------------------------------------------------

constexpr const char* kDarkPage =
    "<!doctype html><html><head><meta charset='utf-8'><style>html,body{margin:0;height:100%;background:#0c0c10;"
    "color:#7c5cfc;font:600 40px sans-serif}div{padding:60px}</style></head><body><div>VESKO</div></body></html>";

// N bare webviews, each of its own (the default) web context and so its own web process
// (with --one-process: all in the first one's), on a dark page. With a hold, the first window is shown only that long
// after its page loaded ("show <ns>" says when); the others are shown at once.
int bare_main(int n, int hold_ms, bool one_process = false) {
  gtk_init(nullptr, nullptr);
  struct View {
    GtkWidget* window;
    WebKitWebView* view;
    int hold_ms;
  };
  auto* views = new std::vector<View>();
  views->reserve(static_cast<std::size_t>(n));  // the signal handlers hold pointers into it
  for (int i = 0; i < n; ++i) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_title(GTK_WINDOW(win), ("bare " + std::to_string(i)).c_str());
    gtk_window_set_default_size(GTK_WINDOW(win), 480, 560);
    gtk_window_move(GTK_WINDOW(win), 40 + 30 * i, 40 + 20 * i);
    // In one process: each view related to the first, as the shell relates its hidden windows.
    auto* view = one_process && !views->empty()
                     ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", views->front().view, nullptr))
                     : WEBKIT_WEB_VIEW(webkit_web_view_new());
    GdkRGBA dark{12 / 255.0, 12 / 255.0, 16 / 255.0, 1};
    webkit_web_view_set_background_color(view, &dark);
    gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
    gtk_widget_show(GTK_WIDGET(view));
    views->push_back({win, view, i == 0 ? hold_ms : 0});
    g_signal_connect(view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer data) {
                       if (e != WEBKIT_LOAD_FINISHED) return;
                       auto* v = static_cast<View*>(data);
                       if (v->hold_ms > 0) {
                         g_timeout_add(
                             static_cast<guint>(v->hold_ms),
                             +[](gpointer d) -> gboolean {
                               say("show " + std::to_string(mono_ns()));
                               gtk_widget_show(static_cast<GtkWidget*>(d));
                               return G_SOURCE_REMOVE;
                             },
                             v->window);
                       }
                     }),
                     &views->back());
    webkit_web_view_load_html(view, kDarkPage, "about:blank");
    if (i != 0 || hold_ms <= 0) gtk_widget_show(win);
  }
  // The views are reported up once every page has loaded and a moment has passed.
  g_timeout_add(
      4000,
      +[](gpointer) -> gboolean {
        say("ready");
        return G_SOURCE_REMOVE;
      },
      nullptr);
  gtk_main();
  return 0;
}

// Answers what the pages ask at start from the shared samples; the update commands go
// nowhere (the update is started by this program).
class SampleDispatcher final : public vesko::Dispatcher {
 public:
  void dispatch(const std::string&, const std::string& command, const Json&, vesko::CommandReply reply) override {
    const fs::path sample = fs::path(VESKO_CONTRACT_DIR) / "commands" / (command + ".json");
    if (auto j = vesko::read_json_file(sample); j && j->contains("answer")) return reply((*j)["answer"]);
    if (command == "values_get_items" || command == "values_get_changes" || command == "get_logs")
      return reply(Json::array());
    reply(std::unexpected("command " + command + " is not answered here"));
  }
};

// As in the application: a check finds the newer version (and announces it), and a moment
// later the user's click starts the update.
vesko::Task<void> run_update(vesko::updates::UpdatesModule* module, vesko::Runtime* runtime) {
  (void)co_await module->updater().velopack_check(*runtime);
  co_await vesko::sleep_for(std::chrono::milliseconds(2000));
  (void)co_await module->updater().velopack_update(*runtime);
}

// The real shell with the application's pages: the splash closes once loaded, then the
// dashboard, the overlay and (by an update's download, held there) the updater come up
// two seconds apart; "show <label> <ns>" says when each was asked for, "ready" when all
// are up and settled.
int shell_all_main(const std::vector<std::string>& args) {
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::embedded_asset_table()); !ok) return 3;
  auto gate = std::make_shared<std::promise<void>>();
  auto held = gate->get_future().share();
  vesko::test::FrameworkScript script;
  script.offer("3.8.0");
  script.before = [held](std::string_view step) {
    if (step == "download") {
      say("show updater " + std::to_string(mono_ns()));
      held.wait();
    }
  };
  auto framework = std::make_shared<vesko::test::ScriptedUpdateFramework>(script);
  auto launcher = std::make_shared<vesko::test::FakeInstallerLauncher>();
  auto runtime = std::make_shared<vesko::Runtime>(2, 2);
  std::unique_ptr<vesko::updates::UpdatesModule> module;
  SampleDispatcher dispatcher;
  vesko::platform::LinuxShell* shell = nullptr;

  vesko::ShellParts parts;
  parts.args = args;
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    shell = &drv::linux_shell(s.shell);
    auto services = vesko::test::scripted_updates_services(*runtime, s.windows, *framework, *launcher);
    module = std::make_unique<vesko::updates::UpdatesModule>(std::move(services));
    auto show = [&s](const char* label) {
      say(std::string("show ") + label + " " + std::to_string(mono_ns()));
      s.windows.show(label);
    };
    auto wait_splash = std::make_shared<std::function<void()>>();
    *wait_splash = [&, show, wait_splash] {
      if (drv::is_loading(*shell, "splash") || drv::is_loading(*shell, "dashboard") ||
          drv::is_loading(*shell, "overlay")) {
        drv::after_ms(100, *wait_splash);
        return;
      }
      drv::after_ms(2000, [&, show] {
        s.windows.close("splash");
        show("dashboard");
        drv::after_ms(2000, [&, show] {
          show("overlay");
          drv::after_ms(2000, [&] {
            runtime->spawn(run_update(module.get(), runtime.get()));
            drv::after_ms(6000, [] { say("ready"); });
          });
        });
      });
    };
    drv::after_ms(50, *wait_splash);
    return &dispatcher;
  };
  const int code = vesko::run_shell(*ctx, std::move(parts));
  gate->set_value();
  runtime->stop();
  return code;
}

// ---- the run ---------------------------------------------------------------------------

// Reads the X server's frames: finds a mapped top-level window by its title (and size) and
// tells whether it shows a page's own pixels.
class Screen {
 public:
  explicit Screen(const std::string& display) : dpy_(XOpenDisplay(display.c_str())) {
    // Windows come and go while they are read: such a failed request is only a miss.
    XSetErrorHandler(+[](Display*, XErrorEvent*) { return 0; });
  }
  ~Screen() {
    if (dpy_) XCloseDisplay(dpy_);
  }
  bool ok() const { return dpy_ != nullptr; }

  // The viewable top-level window titled `title` (of that size when given).
  ::Window find(const std::string& title, int width = 0, int height = 0) {
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    ::Window found = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) return 0;
    for (unsigned i = n; i-- > 0 && !found;) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
      if (width && (a.width != width || a.height != height)) continue;
      char* name = nullptr;
      if (XFetchName(dpy_, children[i], &name) && name) {
        if (title == name) found = children[i];
        XFree(name);
      }
    }
    if (children) XFree(children);
    return found;
  }

  // Coloured pixels (max - min channel of at least 40) in every fourth row and column;
  // `light` tells whether most of them were white or nearly so (a blank light frame).
  int coloured(::Window w, bool* light = nullptr, bool* dark = nullptr) {
    XWindowAttributes a{};
    if (!XGetWindowAttributes(dpy_, w, &a) || a.map_state != IsViewable) return -1;
    XImage* img =
        XGetImage(dpy_, w, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height), AllPlanes, ZPixmap);
    if (!img) return -1;
    int count = 0, bright = 0, dim = 0, all = 0;
    for (int y = 0; y < a.height; y += 4)
      for (int x = 0; x < a.width; x += 4) {
        const unsigned long p = XGetPixel(img, x, y);
        const int r = static_cast<int>((p >> 16) & 0xff), g = static_cast<int>((p >> 8) & 0xff),
                  b = static_cast<int>(p & 0xff);
        if (std::max({r, g, b}) - std::min({r, g, b}) >= 40) ++count;
        if (std::min({r, g, b}) >= 0xe0) ++bright;
        if (std::max({r, g, b}) < 0x30) ++dim;
        ++all;
      }
    XDestroyImage(img);
    if (light) *light = all > 0 && bright * 2 > all;
    if (dark) *dark = all > 0 && dim * 2 > all;
    return count;
  }

  // The viewable top-level windows as "title WxH" (what a failed search saw).
  std::string list() {
    std::string out;
    ::Window root_return = 0, parent = 0, *children = nullptr;
    unsigned n = 0;
    if (!XQueryTree(dpy_, DefaultRootWindow(dpy_), &root_return, &parent, &children, &n)) return out;
    for (unsigned i = 0; i < n; ++i) {
      XWindowAttributes a{};
      if (!XGetWindowAttributes(dpy_, children[i], &a) || a.map_state != IsViewable) continue;
      char* name = nullptr;
      XFetchName(dpy_, children[i], &name);
      out += std::string(name ? name : "?") + " " + std::to_string(a.width) + "x" + std::to_string(a.height) + "; ";
      if (name) XFree(name);
    }
    if (children) XFree(children);
    return out;
  }

  // Frames of the application's windows read so far that were mostly white: none may be.
  int light_frames = 0;
  bool counting = true;  // off while a floor's windows are read
  // Of the last painted(): when the window first showed a mostly dark frame (its ground,
  // before or with the page), -1 when never.
  long long first_dark_ns = -1;

  // Polls until the window titled `title` shows at least a few coloured pixels; the
  // monotonic time of that frame, or nullopt after `limit`.
  std::optional<long long> painted(const std::string& title, int width, int height, std::chrono::milliseconds limit,
                                   const std::function<bool()>& alive) {
    first_dark_ns = -1;
    const auto start = std::chrono::steady_clock::now(), end = start + limit;
    long long seen_first = -1, seen_last = -1;
    int most = -1;
    while (std::chrono::steady_clock::now() < end) {
      if (::Window w = find(title, width, height)) {
        bool light = false, dark = false;
        const int n = coloured(w, &light, &dark);
        if (light && counting) ++light_frames;
        if (dark && first_dark_ns < 0) first_dark_ns = mono_ns();
        if (n >= 8) return mono_ns();
        const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (seen_first < 0) seen_first = ms.count();
        seen_last = ms.count();
        most = std::max(most, n);
      }
      if (alive && !alive()) break;
      std::this_thread::sleep_for(2ms);
    }
    std::fprintf(stderr,
                 "no painted %s %dx%d within %lld ms (seen from %lld to %lld ms, at most %d coloured); on "
                 "screen: %s\n",
                 title.c_str(), width, height, static_cast<long long>(limit.count()), seen_first, seen_last, most,
                 list().c_str());
    return std::nullopt;
  }

 private:
  Display* dpy_;
};

struct Child {
  pid_t pid = -1;
  int out = -1;  // its standard output
  Child() = default;
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  Child(Child&& o) noexcept : pid(std::exchange(o.pid, -1)), out(std::exchange(o.out, -1)) {}
  ~Child() { end(); }
  void end() {
    if (pid > 0) vesko::test::real_app_detail::end_child(pid, 5000ms);
    pid = -1;
    if (out >= 0) ::close(out);
    out = -1;
  }
  bool alive() {
    if (pid <= 0) return false;
    int st = 0;
    return ::waitpid(pid, &st, WNOHANG) == 0;
  }
  // The next line of its output (blank ones too); nullopt at its end or after `ms`.
  std::optional<std::string> line(int ms) {
    std::string text;
    pollfd pfd{out, POLLIN, 0};
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (char c = 0; std::chrono::steady_clock::now() < until;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      if (::poll(&pfd, 1, std::max(1, static_cast<int>(left.count()))) <= 0 || ::read(out, &c, 1) != 1) break;
      if (c == '\n') return text;
      text.push_back(c);
    }
    return std::nullopt;
  }
};

std::vector<std::string> child_env(const std::string& display, const fs::path& home) {
  std::vector<std::string> env{"DISPLAY=" + display,
                               "HOME=" + home.string(),
                               "XDG_RUNTIME_DIR=" + (home / "run").string(),
                               "XDG_DATA_HOME=" + (home / "data").string(),
                               "XDG_CACHE_HOME=" + (home / "cache").string(),
                               "XDG_CONFIG_HOME=" + (home / "config").string(),
                               "TMPDIR=" + (home / "tmp").string(),
                               "PATH=/usr/bin:/bin",
                               "GDK_BACKEND=x11",
                               "NO_AT_BRIDGE=1",
                               "GTK_A11Y=none",
                               "WEBKIT_DISABLE_COMPOSITING_MODE=1",
                               "LIBGL_ALWAYS_SOFTWARE=1"};
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS"})
    if (const char* v = std::getenv(name)) env.push_back(std::string(name) + "=" + v);
  for (const char* d : {"run", "data", "cache", "config", "tmp"}) {
    std::error_code ec;
    fs::create_directories(home / d, ec);
  }
  ::chmod((home / "run").c_str(), 0700);
  return env;
}

Child start_child(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  int p[2];
  Child c;
  if (::pipe(p) != 0) return c;
  c.pid = vesko::test::real_app_detail::spawn(argv, env, p[1]);
  ::close(p[1]);
  c.out = p[0];
  return c;
}

struct Figures {
  std::vector<double> values;
  void add(double v) { values.push_back(v); }
  bool empty() const { return values.empty(); }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double median() const {
    auto v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
};

std::string fmt(double v, int decimals = 1) {
  char b[64];
  std::snprintf(b, sizeof b, "%.*f", decimals, v);
  return b;
}

void ratio_line(const std::string& what, const Figures& got, const Figures& floor, const std::string& unit,
                const std::string& goal) {
  if (got.empty() || floor.empty()) {
    say("ratio " + what + ": not measured (" + std::to_string(got.values.size()) + " runs, floor " +
        std::to_string(floor.values.size()) + ")");
    return;
  }
  say("ratio " + what + " median " + fmt(got.median() / floor.median(), 2) + " (" + fmt(got.median()) + " " + unit +
      " vs " + fmt(floor.median()) + ") min " + fmt(got.min() / floor.min(), 2) + " (" + fmt(got.min()) + " vs " +
      fmt(floor.min()) + "), " + std::to_string(got.values.size()) + " runs; goal " + goal);
}

double pss_mib(pid_t pid) {
  return static_cast<double>(vesko::test::app_pss_kib(vesko::test::steady_process_tree(pid))) / 1024.0;
}

int web_processes(pid_t pid) {
  int n = 0;
  for (const auto& p : vesko::test::process_tree(pid))
    if (p.name == "WebKitWebProces") ++n;
  return n;
}

// The private memory (resident pages no other process shares) of one process by what holds
// it, from its memory map: the main heap, malloc's other arenas (64 MiB-aligned regions),
// thread stacks (the 8 MiB mappings right above a guard page), other anonymous memory
// (large blocks, graphics buffers) and private pages of mapped files (libraries' data).
std::string private_breakdown(pid_t pid, double* total_mib, double* dirty_mib = nullptr) {
  std::FILE* f = std::fopen(("/proc/" + std::to_string(pid) + "/smaps").c_str(), "r");
  if (!f) return "no memory map";
  std::map<std::string, long> kib, dirty, per_file;
  char line[1024];
  std::string kind, file;
  unsigned long prev_end = 0;
  bool prev_guard = false;
  while (std::fgets(line, sizeof line, f)) {
    unsigned long lo = 0, hi = 0;
    char perms[8] = {};
    unsigned long off = 0;
    char dev[16] = {};
    unsigned long inode = 0;
    int name_at = 0;
    if (std::sscanf(line, "%lx-%lx %7s %lx %15s %lu %n", &lo, &hi, perms, &off, dev, &inode, &name_at) >= 6 &&
        std::strchr(line, '-') < std::strchr(line, ' ')) {
      std::string name = name_at > 0 ? std::string(line + name_at) : "";
      while (!name.empty() && (name.back() == '\n' || name.back() == ' ')) name.pop_back();
      const unsigned long size = hi - lo;
      file = !name.empty() && name[0] == '/' ? name : "";
      if (name == "[heap]")
        kind = "main heap";
      else if (name == "[stack]")
        kind = "thread stacks";
      else if (!name.empty() && name[0] == '/')
        kind = "mapped files";
      else if (!name.empty())
        kind = "other " + name;
      else if (prev_guard && prev_end == lo && size >= (1ul << 20) && size <= (16ul << 20))
        kind = "thread stacks";
      else if ((lo & ((64ul << 20) - 1)) == 0 || (perms[0] == '-' && size <= (64ul << 20)))
        kind = "malloc arenas";
      else
        kind = "other anonymous";
      prev_guard = std::string(perms).rfind("---", 0) == 0;
      prev_end = hi;
      continue;
    }
    long v = 0;
    const bool is_dirty = std::sscanf(line, "Private_Dirty: %ld", &v) == 1;
    if (is_dirty || std::sscanf(line, "Private_Clean: %ld", &v) == 1) {
      kib[kind] += v;
      if (is_dirty) dirty[kind] += v;
      if (!file.empty()) per_file[file.substr(file.rfind('/') + 1)] += v;
    }
  }
  std::fclose(f);
  long all = 0;
  for (const auto& [k, v] : kib) all += v;
  if (total_mib) *total_mib = static_cast<double>(all) / 1024.0;
  long all_dirty = 0;
  for (const auto& [k, v] : dirty) all_dirty += v;
  if (dirty_mib) *dirty_mib = static_cast<double>(all_dirty) / 1024.0;
  std::string out = std::to_string(all / 1024) + " MiB private:";
  std::vector<std::pair<long, std::string>> sorted;
  for (const auto& [k, v] : kib) sorted.emplace_back(v, k);
  std::sort(sorted.rbegin(), sorted.rend());
  for (const auto& [v, k] : sorted)
    if (v >= 512)
      out += " " + k + " " + std::to_string((v + 512) / 1024) + " MiB (" + std::to_string((dirty[k] + 512) / 1024) +
             " dirty);";
  std::vector<std::pair<long, std::string>> files;
  for (const auto& [k, v] : per_file) files.emplace_back(v, k);
  std::sort(files.rbegin(), files.rend());
  out += " largest files:";
  for (std::size_t i = 0; i < files.size() && i < 6; ++i)
    out += " " + files[i].second + " " + std::to_string((files[i].first + 512) / 1024) + " MiB;";
  return out;
}

// The private dirty memory (what other programs' use of the same libraries does not move)
// of a process and of each of its children, by name.
std::string process_dirty(pid_t pid) {
  std::string out = "private dirty MiB:";
  for (const auto& p : vesko::test::process_tree(pid)) {
    std::FILE* f = std::fopen(("/proc/" + std::to_string(p.pid) + "/smaps_rollup").c_str(), "r");
    if (!f) continue;
    long kib = 0, v = 0;
    char line[256];
    while (std::fgets(line, sizeof line, f))
      if (std::sscanf(line, "Private_Dirty: %ld", &v) == 1) kib += v;
    std::fclose(f);
    out += " " + (p.pid == pid ? std::string("self") : p.name) + " " + fmt(static_cast<double>(kib) / 1024.0) + ";";
  }
  return out;
}

// With VESKO_BENCH_SMAPS_DIR set, a copy of a process's memory map, its status and its
// threads' names (dir/<name>/), for reading by hand.
void keep_memory_map(pid_t pid, const std::string& name) {
  const char* dir = std::getenv("VESKO_BENCH_SMAPS_DIR");
  if (!dir) return;
  const std::string to = std::string(dir) + "/" + name, proc = "/proc/" + std::to_string(pid);
  const std::string cmd = "mkdir -p '" + to + "' && cp " + proc + "/smaps " + proc + "/smaps_rollup " + proc +
                          "/status '" + to + "/' && cat " + proc + "/task/*/comm > '" + to + "/threads'";
  (void)std::system(cmd.c_str());
  // Its web and network processes too.
  for (const auto& p : vesko::test::process_tree(pid)) {
    if (p.pid == pid) continue;
    const std::string child = "/proc/" + std::to_string(p.pid);
    (void)std::system(("mkdir -p '" + to + "/" + std::to_string(p.pid) + "' && cp " + child + "/smaps " + child +
                       "/smaps_rollup " + child + "/comm '" + to + "/" + std::to_string(p.pid) + "/'")
                          .c_str());
  }
}

// memory_only: the application with its dashboard and overlay against the bare views in one
// web process alone, VESKO_BENCH_REPS times (3 by default).
int run_all(const std::string& self, bool memory_only) {
  int reps = memory_only ? 3 : 9;
  if (const char* r = std::getenv("VESKO_BENCH_REPS"); r && std::atoi(r) > 0) reps = std::atoi(r);
  vesko::test::XDisplay x;
  if (x.display().empty()) {
    std::fprintf(stderr, "no X display: %s\n", x.failure().c_str());
    return 1;
  }
  Screen screen(x.display());
  if (!screen.ok()) return 1;
  vesko::test::TempDir tmp;

  // The real application's first painted splash against a bare webview's.
  Figures splash, splash_floor, splash_dark, splash_dark_floor;
  int splash_light = 0;
  {
    // VESKO_BENCH_APP_BINARY runs another program in the application's place (a wrapper
    // that starts it under a heap profiler, say).
    const char* app_binary = std::getenv("VESKO_BENCH_APP_BINARY");
    vesko::test::RealApp app({app_binary && *app_binary ? app_binary : VESKO_APP_BINARY,
                              VESKO_FAKE_VENDOR_BINARY,
                              VESKO_FAKE_ENGINE_PATH,
                              vesko::to_json(Json{{"auth", "check"}, {"steps", Json::array()}, {"after", "serve"}}),
                              {},
                              {"--generate", "1", "30"}});
    if (auto e = app.start_peers(); !e.empty()) {
      std::fprintf(stderr, "peers: %s\n", e.c_str());
      return 1;
    }
    Screen app_screen(app.display());
    for (int r = 0; r < (memory_only ? 0 : reps); ++r) {
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (r % 2 == 0)) {
          const long long t0 = mono_ns();
          if (auto e = app.launch(); !e.empty()) {
            std::fprintf(stderr, "launch: %s\n", e.c_str());
            continue;
          }
          auto at = app_screen.painted("VESKO", 480, 560, 20000ms, [&] { return app.alive(); });
          if (at) splash.add(static_cast<double>(*at - t0) / 1e6);
          if (app_screen.first_dark_ns >= 0) splash_dark.add(static_cast<double>(app_screen.first_dark_ns - t0) / 1e6);
          app.end_app();
        } else {
          const long long t0 = mono_ns();
          Child c = start_child({self, "--bare", "1"}, child_env(app.display(), tmp.path() / "bare"));
          app_screen.counting = false;
          auto at = app_screen.painted("bare 0", 0, 0, 20000ms, [&] { return c.alive(); });
          app_screen.counting = true;
          if (at) splash_floor.add(static_cast<double>(*at - t0) / 1e6);
          if (app_screen.first_dark_ns >= 0)
            splash_dark_floor.add(static_cast<double>(app_screen.first_dark_ns - t0) / 1e6);
        }
      }
    }
    splash_light = app_screen.light_frames;
    std::printf("splash painted after exec (ms):");
    for (double v : splash.values) std::printf(" %.0f", v);
    std::printf("; bare dark page:");
    for (double v : splash_floor.values) std::printf(" %.0f", v);
    std::printf("\n");

    // The real application with its dashboard and its overlay, against four bare views in
    // one web process, interleaved (fewer repetitions: each start takes seconds); and the
    // private memory of the native process, by what holds it.
    // Private pages of libraries count as private only while no process outside the run
    // maps them (another WebKit program on the machine makes them shared): the dirty
    // pages alone are the figure that other programs do not move.
    Figures app_pss, one_floor, native_private, floor_private, native_dirty, floor_dirty;
    std::string breakdown;
    const int app_reps = memory_only ? reps : std::max(1, reps / 3);
    if (memory_only) {
      // A first start of its own, as the splash runs give the full run: the first one
      // installs the engine and fetches the values.
      if (auto e = app.start_until_dashboard(); !e.empty()) say("first start: " + e);
      app.end_app();
    }
    for (int r = 0; r < app_reps; ++r) {
      for (int k = 0; k < 2; ++k) {
        if ((k == 0) == (r % 2 == 0)) {
          if (auto e = app.start_until_dashboard(); !e.empty()) {
            say("application with dashboard and overlay: " + e);
            continue;
          }
          if (memory_only) {
            // The dashboard alone first: what the overlay's page adds shows beside it.
            std::this_thread::sleep_for(8s);
            say("application with the dashboard alone: " + process_dirty(app.pid()));
          }
          if (auto o = app.start_overlay(); !o.empty()) {
            say("application with dashboard and overlay: " + o);
            app.end_app();
            continue;
          }
          std::this_thread::sleep_for(8s);
          const auto tree = vesko::test::steady_process_tree(app.pid());
          app_pss.add(static_cast<double>(vesko::test::app_pss_kib(tree)) / 1024.0);
          double mib = 0;
          double dirty = 0;
          breakdown = private_breakdown(app.pid(), &mib, &dirty);
          native_dirty.add(dirty);
          keep_memory_map(app.pid(), "app" + std::to_string(r));
          native_private.add(mib);
          say("application with dashboard and overlay: " + process_dirty(app.pid()));
          say("application with dashboard and overlay: total PSS " + fmt(app_pss.values.back()) + " MiB, " +
              std::to_string(web_processes(app.pid())) + " web process(es); native process " + breakdown);
          if (std::getenv("VESKO_BENCH_TRIM_PROBE")) {
            // What the heap gives back when asked (a probe, not a figure).
            const std::string cmd =
                "gdb -p " + std::to_string(app.pid()) + " -batch -ex 'call (int)malloc_trim(0)' >/dev/null 2>&1";
            (void)std::system(cmd.c_str());
            say("after malloc_trim: native process " + private_breakdown(app.pid(), nullptr));
          }
          app.end_app();
        } else {
          Child c = start_child({self, "--bare", "4", "--one-process"}, child_env(app.display(), tmp.path() / "one"));
          for (std::optional<std::string> got; (got = c.line(60000));)
            if (*got == "ready") {
              one_floor.add(pss_mib(c.pid));
              double own = 0;
              double own_dirty = 0;
              say("four bare views in one web process: " + process_dirty(c.pid));
              say("four bare views in one web process: their own process " +
                  private_breakdown(c.pid, &own, &own_dirty));
              floor_dirty.add(own_dirty);
              keep_memory_map(c.pid, "bare" + std::to_string(r));
              floor_private.add(own);
              break;
            }
        }
      }
    }
    ratio_line("pss-app-dashboard-overlay/4-bare-views-one-process", app_pss, one_floor, "MiB", "<= 1.3 x");
    ratio_line("native-process-private-dirty/bare-four-view-process-private-dirty", native_dirty, floor_dirty, "MiB",
               "<= 40 MiB");
    ratio_line("native-process-private/bare-four-view-process-private", native_private, floor_private, "MiB",
               "<= 40 MiB");
  }
  if (memory_only) return 0;

  // Every window open against four bare webviews; the first shows against a bare one.
  Figures pss, pss_floor;
  std::map<std::string, Figures> shown, shown_dark;
  Figures show_floor, show_dark_floor;
  const std::map<std::string, std::pair<std::string, std::pair<int, int>>> titles{
      {"dashboard", {"VESKO", {1200, 780}}},
      {"overlay", {"VESKO", {720, 900}}},
      {"updater", {"VESKO Updater", {480, 520}}}};
  int shared_web = -1;
  for (int r = 0; r < reps; ++r) {
    for (int k = 0; k < 2; ++k) {
      const fs::path home = tmp.path() / ("r" + std::to_string(r) + "-" + std::to_string(k));
      if ((k == 0) == (r % 2 == 0)) {
        Child c = start_child({self, "--shell-all"}, child_env(x.display(), home));
        for (std::optional<std::string> got; (got = c.line(60000));) {
          const std::string& l = *got;
          if (l == "ready") {
            pss.add(pss_mib(c.pid));
            shared_web = web_processes(c.pid);
            break;
          }
          if (l.rfind("show ", 0) != 0) {
            if (std::getenv("VESKO_BENCH_VERBOSE")) std::fprintf(stderr, "shell: %s\n", l.c_str());
            continue;
          }
          const auto sp = l.find(' ', 5);
          const std::string label = l.substr(5, sp - 5);
          const long long t0 = std::atoll(l.c_str() + sp + 1);
          auto it = titles.find(label);
          if (it == titles.end()) continue;
          auto at = screen.painted(it->second.first, it->second.second.first, it->second.second.second, 5000ms,
                                   [&] { return c.alive(); });
          // The overlay shows no coloured pixels without a trade: its map counts.
          if (!at && label == "overlay") at = mono_ns();
          if (at) shown[label].add(static_cast<double>(*at - t0) / 1e6);
          if (screen.first_dark_ns >= 0) shown_dark[label].add(static_cast<double>(screen.first_dark_ns - t0) / 1e6);
        }
      } else {
        Child c = start_child({self, "--bare", "4", "--hold", "1500"}, child_env(x.display(), home));
        for (std::optional<std::string> got; (got = c.line(60000));) {
          const std::string& l = *got;
          if (l == "ready") {
            pss_floor.add(pss_mib(c.pid));
            break;
          }
          if (l.rfind("show ", 0) != 0) continue;
          const long long t0 = std::atoll(l.c_str() + 5);
          screen.counting = false;
          if (auto at = screen.painted("bare 0", 0, 0, 5000ms, [&] { return c.alive(); }))
            show_floor.add(static_cast<double>(*at - t0) / 1e6);
          if (screen.first_dark_ns >= 0) show_dark_floor.add(static_cast<double>(screen.first_dark_ns - t0) / 1e6);
          screen.counting = true;
        }
      }
    }
  }
  std::printf("all windows PSS (MiB):");
  for (double v : pss.values) std::printf(" %.0f", v);
  std::printf("; four bare webviews:");
  for (double v : pss_floor.values) std::printf(" %.0f", v);
  std::printf("; web processes of the shell: %d\n", shared_web);
  for (const auto& [label, f] : shown) {
    std::printf("first show of %s (ms):", label.c_str());
    for (double v : f.values) std::printf(" %.0f", v);
    std::printf("\n");
  }
  std::fflush(stdout);

  say("white frames seen before the first painted one: " + std::to_string(screen.light_frames + splash_light));
  ratio_line("pss-all-windows/4-bare-webviews", pss, pss_floor, "MiB", "<= 335 MiB (0.8 x 419)");
  ratio_line("splash-painted/bare-dark-page", splash, splash_floor, "ms", "painted <= 500 ms after exec");
  ratio_line("splash-dark-frame/bare-dark-frame", splash_dark, splash_dark_floor, "ms",
             "on screen in its own colour <= 500 ms after exec");
  for (const auto& [label, f] : shown)
    ratio_line("first-show-" + label + "/bare-webview-show", f, show_floor, "ms", "<= 150 ms");
  for (const auto& [label, f] : shown_dark)
    ratio_line("first-dark-frame-" + label + "/bare-webview-show", f, show_dark_floor, "ms", "<= 150 ms");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv, argv + argc);
  if (args.size() >= 3 && args[1] == "--bare") {
    int hold = 0;
    if (args.size() >= 5 && args[3] == "--hold") hold = std::atoi(args[4].c_str());
    const bool one = std::find(args.begin(), args.end(), "--one-process") != args.end();
    return bare_main(std::max(1, std::atoi(args[2].c_str())), hold, one);
  }
  if (args.size() >= 2 && args[1] == "--shell-all") return shell_all_main(args);
  const bool memory_only = args.size() >= 2 && args[1] == "--memory";
  return run_all(fs::read_symlink("/proc/self/exe").string(), memory_only);
}
