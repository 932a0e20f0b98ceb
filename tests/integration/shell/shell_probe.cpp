// A test build of the desktop shell: the real run_shell with the test pages and a tiny
// dispatcher, plus a scenario that drives the pages and writes what it saw as JSON.
//
//   shell_probe --result <file.json> --shots <folder>   first instance, runs the scenario
//   shell_probe <any arguments>                         later launch: hands them over
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "app/shell_main.h"
#include "common/json.h"
#include "context/pages_context.h"
#include "platform/bridge_core.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "platform/platform_factory.h"
#include "support/shell_probe_support.h"

#include <unistd.h>

namespace vesko {
const EmbeddedPages& shell_test_pages();
}

namespace {

namespace drv = vesko::platform::testing;
using vesko::Json;

class ProbeDispatcher final : public vesko::Dispatcher {
 public:
  explicit ProbeDispatcher(std::string version) : version_(std::move(version)) {}
  vesko::platform::EventSink* events = nullptr;
  vesko::platform::WindowHost* windows = nullptr;
  std::map<std::string, int> calls;
  std::vector<std::string> labels;

  void dispatch(const std::string& label, const std::string& command, const Json& args,
                vesko::CommandReply reply) override {
    ++calls[command];
    labels.push_back(label);
    if (command == "get_app_version") return reply(Json(version_));
    if (command == "probe_emit") {
      events->emit_all("probe-event", Json{{"n", 1}, {"from", label}});
      return reply(Json(nullptr));
    }
    if (command == "probe_emit_to") {
      events->emit_to(args.value("label", ""), "probe-targeted", Json{{"to", args.value("label", "")}});
      return reply(Json(nullptr));
    }
    if (command == "probe_burst") {
      // Trade messages far faster than a page runs them: 300 in a row, a completed trade
      // at every 50th from the 25th on, as the engine sends them from its own thread.
      std::thread([events = events] {
        for (int seq = 0; seq < 300; ++seq)
          events->emit_all("trade-data", Json{{"seq", seq}, {"type", seq % 50 == 25 ? "trade_completed" : "trade"}});
      }).join();
      return reply(Json(nullptr));
    }
    if (command == "probe_async_echo") {
      // An answer from another thread, as the asynchronous commands give theirs.
      std::thread([reply, args] { reply(args); }).detach();
      return;
    }
    if (command == "probe_close_self") {
      // Closes the calling window while its own bridge message is being handled, as a
      // page's close command does.
      bool closed = windows && windows->close(label);
      return reply(Json(closed));
    }
    if (command == "probe_fail") return reply(std::unexpected(std::string("probe failure text")));
    reply(std::unexpected("command " + command + " not found"));
  }

 private:
  std::string version_;
};

struct Probe : vesko::test::probe::Recorder {
  ProbeDispatcher* dispatcher = nullptr;
  std::string self;
  std::vector<std::function<void(std::function<void()>)>> steps;
  size_t next = 0;
  bool second_args_seen = false;
  int second_exit = -100;
  std::vector<std::string> second_args;
  std::vector<std::string> tray_clicks;
  vesko::ShellServices* services = nullptr;
  bool app_pages = false;

  void run_next() {
    if (finished) return;
    if (next >= steps.size()) return finish(0);
    auto step = steps[next++];
    step([this] { run_next(); });
  }

  // Runs a script in a page and records whether its JSON answer equals `expected`.
  void script_check(const std::string& name, const std::string& label, const std::string& body,
                    const std::string& expected, std::function<void()> next_step) {
    drv::run_async_script(*shell, label, body, [=, this](std::expected<std::string, std::string> r) {
      if (!r)
        check(name, false, "script error: " + r.error());
      else
        check(name, *r == expected, "answer " + *r + ", expected " + expected);
      next_step();
    });
  }
};

const char* kLabels[] = {"splash", "dashboard", "overlay", "updater"};

// A page that starts listening to a state event, a one-shot event and the restore offer,
// and reports what reached it.
constexpr const char* kLateListener =
    "const got = {logs: [], offer: [], values: []};"
    "await window.__veskoShell.listen('log-entry', (m) => got.logs.push(m.message));"
    "await window.__veskoShell.listen('sync-restore-available', (m) => got.offer.push(m.updatedAt));"
    "await window.__veskoShell.listen('values-status', (m) => got.values.push(m.probe));"
    "for (let i = 0; i < 100 && got.values.length === 0; i++) await new Promise(r => setTimeout(r, 50));"
    "await new Promise(r => setTimeout(r, 300));"
    "return got;";

// The web processes this process started.
int web_process_count() {
  namespace fs = std::filesystem;
  const std::string me = std::to_string(::getpid());
  int n = 0;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/proc", ec)) {
    std::ifstream stat(e.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    const auto close = line.rfind(')');
    const auto open = line.find('(');
    if (close == std::string::npos || open == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state, ppid;
    rest >> state >> ppid;
    if (ppid == me && state != "Z" && line.substr(open + 1, close - open - 1) == "WebKitWebProces") ++n;
  }
  return n;
}

void build_scenario(Probe& p) {
  auto& s = p.steps;
  // The updater window is not made at start; made on request, hidden, on its page.
  s.push_back([&p](auto next) {
    const bool absent = !p.shell->exists("updater") && !p.shell->is_visible("updater");
    const bool made = p.shell->create("updater") && p.shell->exists("updater");
    p.check("updater_made_on_first_use", absent && made && p.shell->create("updater") && !p.shell->create("nowhere"),
            std::string(absent ? "" : "existed at start ") + (made ? "" : "not made"));
    next();
  });
  // Every page finished loading from the test table.
  s.push_back([&p](auto next) {
    p.wait_for(
        [&p] {
          for (auto l : kLabels)
            if (drv::is_loading(*p.shell, l)) return false;
          return drv::is_mapped(*p.shell, "splash");
        },
        20000,
        [&p, next](bool ok) {
          p.check("pages_loaded", ok);
          next();
        });
  });
  // Only the splash is on screen; the others exist hidden, each on its own page.
  s.push_back([&p](auto next) {
    p.check("splash_mapped", drv::is_mapped(*p.shell, "splash") && p.shell->is_visible("splash").value_or(false));
    for (auto l : {"dashboard", "overlay", "updater"})
      p.check(std::string("hidden_") + l,
              p.shell->exists(l) && !p.shell->is_visible(l).value_or(true) && !drv::is_mapped(*p.shell, l));
    const std::map<std::string, std::string> pages{{"splash", "vesko-app://localhost/splash.html"},
                                                   {"dashboard", "vesko-app://localhost/dashboard/index.html"},
                                                   {"overlay", "vesko-app://localhost/index.html"},
                                                   {"updater", "vesko-app://localhost/updater/index.html"}};
    for (const auto& [l, uri] : pages)
      p.check("uri_" + l, drv::current_uri(*p.shell, l) == uri, drv::current_uri(*p.shell, l));
    p.check("no_frames", !drv::is_decorated(*p.shell, "splash") && !drv::is_decorated(*p.shell, "dashboard"));
    // The hidden windows' pages share one web process; the splash, shown at start, has
    // one of its own.
    const int web = web_process_count();
    p.check("pages_share_one_web_process", web == 2, std::to_string(web) + " web processes");
    p.check("titles", drv::window_title(*p.shell, "splash") == "VESKO" &&
                          drv::window_title(*p.shell, "updater") == "VESKO Updater");
    auto size = p.shell->outer_size("splash");
    auto scale = p.shell->scale_factor("splash").value_or(1);
    p.check("splash_size", size && size->width == 480 * scale && size->height == 560 * scale,
            size ? std::to_string(size->width) + "x" + std::to_string(size->height) : "none");
    next();
  });
  s.push_back([&p](auto next) {
    p.script_check("splash_page_from_table", "splash", "return [document.title, window.__probeShellAtLoad];",
                   "[\"probe splash\",true]", next);
  });
  s.push_back([&p](auto next) {
    p.script_check("module_scripts_load", "overlay",
                   "for (let i = 0; i < 100 && !window.__probeModule; i++) await new Promise(r => setTimeout(r, 20));"
                   "return window.__probeModule;",
                   "\"module-loaded\"", next);
  });
  s.push_back([&p](auto next) {
    p.script_check("relative_picture_loads", "dashboard",
                   "const img = document.getElementById('pic');"
                   "for (let i = 0; i < 100 && !img.complete; i++) await new Promise(r => setTimeout(r, 20));"
                   "return img.naturalWidth > 0;",
                   "true", next);
  });
  s.push_back([&p](auto next) {
    p.script_check("shell_object", "splash",
                   "const s = window.__veskoShell; return [Object.isFrozen(s), s.platform, s.imageOrigin,"
                   " typeof s.invoke, typeof s.listen, Object.keys(s).sort().join(',')];",
                   "[true,\"linux\",\"item-img://localhost\",\"function\",\"function\","
                   "\"imageOrigin,invoke,listen,platform\"]",
                   next);
  });
  s.push_back([&p](auto next) {
    p.script_check("invoke_get_app_version", "splash",
                   "return await window.__veskoShell.invoke('get_app_version', {});", "\"3.7.28\"", next);
  });
  s.push_back([&p](auto next) {
    p.script_check("invoke_error_rejects", "splash",
                   "try { await window.__veskoShell.invoke('probe_fail', {}); return 'resolved'; }"
                   " catch (e) { return e; }",
                   "\"probe failure text\"", next);
  });
  // What the native side would refuse unread is refused in the page, with an error: every
  // call gets its one answer. A well-formed pair (an emoji) still goes through.
  s.push_back([&p](auto next) {
    p.script_check(
        "refused_calls_are_answered", "dashboard",
        "const out = [];"
        " const tryCall = async (args) => { try { await window.__veskoShell.invoke('probe_async_echo', args);"
        " out.push('answered'); } catch (e) { out.push(String(e).includes('refused') ? 'refused' : 'other: ' + e); } };"
        " await tryCall({ q: 'half \\ud83d' });"
        " await tryCall({ ['\\udc00']: 1 });"
        " let deep = {}; for (let i = 0; i < 200; i++) deep = { d: deep }; await tryCall(deep);"
        " await tryCall({ big: 'x'.repeat(5 * 1024 * 1024) });"
        " await tryCall({ q: 'pair \\ud83d\\ude00' });"
        // The limits' edges: the deepest nesting the native side reads, and one more level.
        " let edge = {}; for (let i = 0; i < 126; i++) edge = { d: edge }; await tryCall(edge);"
        " await tryCall({ d: edge });"
        " let rows = []; for (let i = 0; i < 200; i++) rows = [rows]; await tryCall({ rows });"
        // Texts that only look like escapes of surrogates are sent; an escaped backslash
        // before a lone one does not hide it; nor does the command's name.
        " await tryCall({ q: '\\\\ud83d', r: '\\\\\\\\udc00' });"
        " await tryCall({ q: '\\\\\\ud83d' });"
        " try { await window.__veskoShell.invoke('probe_\\udc00', {}); out.push('answered'); }"
        " catch (e) { out.push(String(e).includes('refused') ? 'refused' : 'other: ' + e); }"
        // Arguments that are not JSON at all are refused too.
        " const ring = {}; ring.self = ring; await tryCall({ ring });"
        " await tryCall({ n: 1n });"
        " return out;",
        "[\"refused\",\"refused\",\"refused\",\"refused\",\"answered\",\"answered\",\"refused\","
        "\"refused\",\"answered\",\"refused\",\"refused\",\"refused\",\"refused\"]",
        next);
  });
  // A page script that replaces JSON.stringify before a call never sees the bridge key.
  s.push_back([&p](auto next) {
    p.script_check(
        "replaced_stringify_sees_no_key", "dashboard",
        "const own = JSON.stringify; let seen = '';"
        " JSON.stringify = function (v) { seen += own(v); return own(v); };"
        " try { await window.__veskoShell.invoke('probe_async_echo', { a: 1 }); } finally { JSON.stringify = own; }"
        " Object.defineProperty(Object.prototype, 'toJSON', { configurable: true,"
        "  value: function () { seen += Object.keys(this).join(',') + ':' + (this.key || ''); return this; } });"
        " try { await window.__veskoShell.invoke('probe_async_echo', { a: 2 }); } finally { delete "
        "Object.prototype.toJSON; }"
        " return seen.includes('key');",
        "false", next);
  });
  s.push_back([&p](auto next) {
    p.script_check("invoke_async_answer", "dashboard",
                   "return await window.__veskoShell.invoke('probe_async_echo', {a: [1, 'x'], b: null});",
                   "{\"a\":[1,\"x\"],\"b\":null}", next);
  });
  // Answers come back whole and to their own calls: many calls at once, answered from
  // other threads in any order, one of them about 1 MiB of text with characters beyond
  // ASCII and the answer texts' own separators; an answer event for no pending call (as a
  // page script could send) changes nothing.
  s.push_back([&p](auto next) {
    p.script_check(
        "answers_whole_and_to_their_calls", "dashboard",
        "const s = window.__veskoShell;"
        " const big = 'é,1,\\u2028\\ud83d\\ude00\\\\\"'.repeat(80000);"
        " document.dispatchEvent(new CustomEvent('vesko-bridge-answer', { detail: '999999,1,\\\"forged\\\"' }));"
        " const calls = [];"
        " for (let i = 0; i < 40; i++) calls.push(s.invoke('probe_async_echo', { i, t: i === 17 ? big : 'x' + i }));"
        " calls.push(s.invoke('probe_fail', {}).then(() => 'resolved', (e) => e));"
        " const got = await Promise.all(calls);"
        " const wrong = got.slice(0, 40).filter((a, i) => a.i !== i || a.t !== (i === 17 ? big : 'x' + i)).length;"
        " return [wrong, got[17].t.length, got[40]];",
        "[0,720000,\"probe failure text\"]", next);
  });
  // The node that carries calls and answers between the page's world and the bridge's
  // own is out of page scripts' reach: asking for it again hands nothing over, a node of
  // a page script's own is not taken in its place, calls on the document or on that node
  // reach nothing native, and forged answers (one for every id a call could have) reach
  // no call.
  s.push_back([&p](auto next) {
    const int before = p.dispatcher->calls["get_app_version"];
    drv::run_async_script(
        *p.shell, "dashboard",
        "const s = window.__veskoShell, own = document.createElement('span');"
        " let offered = 0, greeted = 0;"
        " const spy = (e) => { if (e.relatedTarget && e.relatedTarget !== own) offered++; };"
        " addEventListener('vesko-bridge-port', spy, true);"
        " document.dispatchEvent(new Event('vesko-bridge-hello'));"
        " own.addEventListener('vesko-bridge-hello', () => greeted++);"
        " document.dispatchEvent(new MouseEvent('vesko-bridge-port', { relatedTarget: own }));"
        " removeEventListener('vesko-bridge-port', spy, true);"
        " const call = (to) => !to.dispatchEvent(new CustomEvent('vesko-bridge-call', { cancelable: true,"
        "  detail: JSON.stringify({ id: 900300, args: {}, cmd: 'get_app_version' }) }));"
        " const taken = [call(own), call(document)];"
        " const real = s.invoke('probe_async_echo', { real: true });"
        " for (let i = 0; i < 5000; i++) for (const to of [document, own])"
        "  to.dispatchEvent(new CustomEvent('vesko-bridge-answer', { detail: i + ',1,{\"forged\":true}' }));"
        " return [offered, greeted, taken, await real, await s.invoke('get_app_version', {})];",
        [&p, before, next](std::expected<std::string, std::string> r) {
          const int native = p.dispatcher->calls["get_app_version"] - before;
          p.check("page_scripts_cannot_reach_the_bridge_node",
                  r && *r == "[0,0,[false,false],{\"real\":true},\"3.7.28\"]" && native == 1,
                  (r ? *r : r.error()) + ", " + std::to_string(native) + " calls reached the native side");
          next();
        });
  });
  s.push_back([&p](auto next) {
    p.script_check("event_reaches_page", "splash",
                   "return await new Promise(async (resolve) => {"
                   "  await window.__veskoShell.listen('probe-event', (payload) => resolve(payload));"
                   "  window.__veskoShell.invoke('probe_emit', {});"
                   "});",
                   "{\"from\":\"splash\",\"n\":1}", next);
  });
  s.push_back([&p](auto next) {
    // An event to one label reaches that window only; unlisten stops delivery.
    p.script_check("event_to_one_window", "overlay",
                   "window.__got = [];"
                   "const un = await window.__veskoShell.listen('probe-targeted', (x) => window.__got.push(x.to));"
                   "await window.__veskoShell.invoke('probe_emit_to', {label: 'dashboard'});"
                   "await window.__veskoShell.invoke('probe_emit_to', {label: 'overlay'});"
                   "await new Promise(r => setTimeout(r, 200));"
                   "un();"
                   "await window.__veskoShell.invoke('probe_emit_to', {label: 'overlay'});"
                   "await new Promise(r => setTimeout(r, 200));"
                   "return window.__got;",
                   "[\"overlay\"]", next);
  });
  // An event reaches only the windows whose page listens to it: the splash listens to
  // probe-event (above), the dashboard does not and evaluates nothing.
  s.push_back([&p](auto next) {
    const auto splash = p.shell->delivery_stats("splash").value_or(vesko::platform::DeliveryStats{});
    const auto dash = p.shell->delivery_stats("dashboard").value_or(vesko::platform::DeliveryStats{});
    drv::run_async_script(
        *p.shell, "splash",
        "await window.__veskoShell.invoke('probe_emit', {});"
        "await new Promise(r => setTimeout(r, 300)); return true;",
        [&p, splash, dash, next](auto) {
          const auto s2 = p.shell->delivery_stats("splash").value_or(vesko::platform::DeliveryStats{});
          const auto d2 = p.shell->delivery_stats("dashboard").value_or(vesko::platform::DeliveryStats{});
          p.check("events_only_to_listening_windows",
                  s2.run == splash.run + 1 && d2.run == dash.run && d2.not_listened == dash.not_listened + 1,
                  "splash ran " + std::to_string(s2.run - splash.run) + ", dashboard ran " +
                      std::to_string(d2.run - dash.run) + " and skipped " +
                      std::to_string(d2.not_listened - dash.not_listened));
          next();
        });
  });
  // A page slower than its events: it gets every completed trade, in order, and the
  // newest state, but not every state message in between.
  s.push_back([&p](auto next) {
    p.script_check(
        "behind_page_gets_every_completed_trade_and_the_newest_state", "overlay",
        "const got = [];"
        "await window.__veskoShell.listen('trade-data', (m) => {"
        "  got.push(m);"
        "  const until = performance.now() + 5; while (performance.now() < until) {}"
        "});"
        "await window.__veskoShell.invoke('probe_burst', {});"
        "for (let i = 0; i < 200 && !got.some((m) => m.seq === 299); i++) await new Promise(r => setTimeout(r, 50));"
        "return {completed: got.filter((m) => m.type === 'trade_completed').map((m) => m.seq),"
        " last: got[got.length - 1].seq, fewer: got.length < 300};",
        "{\"completed\":[25,75,125,175,225,275],\"last\":299,\"fewer\":true}", next);
  });
  s.push_back([&p](auto next) {
    p.check("calls_carry_window_label", std::find(p.dispatcher->labels.begin(), p.dispatcher->labels.end(),
                                                  "dashboard") != p.dispatcher->labels.end());
    next();
  });
  // A call without the key (or with a wrong one) never reaches the dispatcher, even when
  // posted from the bridge's own world, the only one with the handler.
  s.push_back([&p](auto next) {
    auto before_refused = p.shell->refused_calls();
    auto before_calls = p.dispatcher->calls["get_app_version"];
    drv::run_async_script(
        *p.shell, "splash",
        "const h = window.webkit.messageHandlers.vesko;"
        "return [await h.postMessage(JSON.stringify({args: {}, cmd: 'get_app_version', id: 900001})),"
        " await h.postMessage(JSON.stringify({args: {}, cmd: 'get_app_version', id: 900002, key: 'guess'})),"
        " await h.postMessage('not json')];",
        [&p, before_refused, before_calls, next](std::expected<std::string, std::string> r) {
          // Each post gets its reply: the refusal's text where the id could be read, an
          // empty reply (nothing for the page) where it could not.
          const std::string replies =
              "[\"900001,0,\\\"bridge call refused: missing or wrong bridge key\\\"\","
              "\"900002,0,\\\"bridge call refused: missing or wrong bridge key\\\"\",\"\"]";
          p.check("call_without_key_refused",
                  p.shell->refused_calls() == before_refused + 3 &&
                      p.dispatcher->calls["get_app_version"] == before_calls && r && *r == replies,
                  "refused " + std::to_string(p.shell->refused_calls() - before_refused) + ", replies " +
                      (r ? *r : r.error()));
          next();
        },
        vesko::platform::kBridgeWorld);
  });
  // Neither the page's own scripts nor any frame inside it can reach the handler: a
  // sandboxed frame has no handler and cannot hand a call to the top frame's document.
  s.push_back([&p](auto next) {
    p.script_check(
        "frames_cannot_reach_the_handler", "dashboard",
        "const own = !!(window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.vesko);"
        " const inner = await new Promise((resolve) => {"
        "  const done = (v) => { removeEventListener('message', onMessage); f.remove(); resolve(v); };"
        "  const onMessage = (e) => { if (e.data && e.data.probeFrame) done(e.data.probeFrame); };"
        "  addEventListener('message', onMessage);"
        "  setTimeout(() => done('silent'), 3000);"
        "  const f = document.createElement('iframe');"
        "  f.sandbox = 'allow-scripts';"
        "  f.srcdoc = '<script>let h = \\'none\\'; try { if (window.webkit.messageHandlers.vesko) h = \\'handler\\'; } "
        "catch (e) {}'"
        "   + ' let d = \\'blocked\\'; try { parent.document.dispatchEvent(new CustomEvent(\\'vesko-bridge-call\\','"
        "   + ' { detail: \\'{}\\', cancelable: true })); d = \\'reached\\'; } catch (e) {}'"
        "   + ' parent.postMessage({ probeFrame: h + \\',\\' + d }, \\'*\\');</' + 'script>';"
        "  document.body.appendChild(f);"
        " });"
        " return [own, inner];",
        "[false,\"none,blocked\"]", next);
  });
  // Navigation away from the app origin is refused.
  s.push_back([&p](auto next) {
    drv::run_async_script(
        *p.shell, "dashboard", "location.href = 'https://example.invalid/elsewhere'; return true;", [&p, next](auto) {
          drv::after_ms(500, [&p, next] {
            auto uri = drv::current_uri(*p.shell, "dashboard");
            p.check("navigation_away_refused", uri == "vesko-app://localhost/dashboard/index.html", uri);
            next();
          });
        });
  });
  // Item pictures: the scheme answers 404 until its handler is set, then the handler's answers.
  s.push_back([&p](auto next) {
    const std::string load_both =
        "const load = (u) => new Promise((r) => { const i = new Image(); i.onload = () => r(i.naturalWidth);"
        " i.onerror = () => r('error'); i.src = window.__veskoShell.imageOrigin + u; });"
        "return [await load('/item/Ok?x=1'), await load('/item/Missing')];";
    p.script_check("item_img_404_by_default", "dashboard", load_both, "[\"error\",\"error\"]", [&p, next, load_both] {
      std::string png = vesko::serve_page(vesko::shell_test_pages(), "/assets/pic.png").body;
      p.services->set_image_handler([png](const std::string& path) {
        if (path == "/item/Ok") return vesko::ServedPage{200, "image/png", png, {}};
        return vesko::ServedPage{404, "text/plain", "not found", {}};
      });
      p.script_check("item_img_handler_answers", "dashboard", load_both, "[76,\"error\"]", next);
    });
  });
  // Window operations on the overlay: click-through by input shape, position, size, zoom.
  s.push_back([&p](auto next) {
    auto& sh = *p.shell;
    sh.show("overlay");
    sh.apply_overlay_styles("overlay");
    sh.set_ignore_cursor_events("overlay", true);
    int through = drv::input_shape_rectangles(sh, "overlay");
    sh.set_ignore_cursor_events("overlay", false);
    int solid = drv::input_shape_rectangles(sh, "overlay");
    p.check("click_through_input_shape", through == 0 && solid >= 1,
            std::to_string(through) + " / " + std::to_string(solid));
    sh.set_ignore_cursor_events("overlay", true);
    p.check("zoom", sh.set_zoom("overlay", 1.25) && drv::zoom_level(sh, "overlay") == 1.25 &&
                        !sh.set_zoom("overlay", 0) && !sh.set_zoom("nowhere", 1));
    sh.set_zoom("overlay", 1.0);
    sh.set_position("overlay", {130, 40});
    sh.set_size("overlay", {700, 600});
    drv::after_ms(400, [&p, next] {
      auto& sh2 = *p.shell;
      auto pos = sh2.outer_position("overlay");
      auto size = sh2.outer_size("overlay");
      p.check("position_and_size",
              pos && size && pos->x == 130 && pos->y == 40 && size->width == 700 && size->height == 600,
              pos && size ? std::to_string(pos->x) + "," + std::to_string(pos->y) + " " + std::to_string(size->width) +
                                "x" + std::to_string(size->height)
                          : "none");
      p.check("unknown_label_fails", !sh2.show("nowhere") && !sh2.exists("nowhere") && !sh2.outer_size("nowhere"));
      sh2.hide("overlay");
      sh2.set_position("overlay", {800, 10});
      sh2.set_size("overlay", {720, 900});
      next();
    });
  });
  // A page that starts listening after a state event was sent still gets its newest
  // payload; a one-shot event sent before it listened never reaches it.
  s.push_back([&p](auto next) {
    p.shell->emit_all("values-status", Json{{"probe", 1}, {"ready", true}});
    p.shell->emit_all("log-entry", Json{{"message", "sent before anyone listened"}});
    p.shell->emit_all("values-status", Json{{"probe", 2}, {"ready", true}});
    p.shell->emit_to("dashboard", "sync-restore-available", Json{{"updatedAt", "probe"}});
    p.shell->emit_to("overlay", "sync-restore-available", Json{{"updatedAt", "not for the dashboard"}});
    drv::after_ms(300, [&p, next] {
      p.script_check("late_listener_gets_newest_state", "dashboard", kLateListener,
                     "{\"logs\":[],\"offer\":[\"probe\"],\"values\":[2]}", next);
    });
  });
  // A web process that ends leaves no dead window: the page is loaded again and its
  // bridge answers; the application goes on.
  s.push_back([&p](auto next) {
    auto& sh = *p.shell;
    drv::terminate_web_process(sh, "dashboard");
    drv::after_ms(300, [&p, next] {
      p.wait_for([&p] { return !drv::is_loading(*p.shell, "dashboard"); }, 10000,
                 [&p, next](bool loaded) {
                   if (!loaded) {
                     p.check("crashed_web_process_reloads", false, "still loading");
                     return next();
                   }
                   p.script_check(
                       "crashed_web_process_reloads", "dashboard",
                       "return typeof window.__veskoShell === 'object' && document.readyState === 'complete';", "true",
                       next);
                 });
    });
  });
  // After the reload the new page is handed the same state again as it listens.
  s.push_back([&p](auto next) {
    p.script_check("reloaded_page_gets_state_again", "dashboard", kLateListener,
                   "{\"logs\":[],\"offer\":[\"probe\"],\"values\":[2]}", next);
  });
  // The pointer is read from another thread, as the pointer loop does.
  s.push_back([&p](auto next) {
    std::optional<vesko::platform::PointerPosition> pos;
    std::thread([&] { pos = p.shell->position(); }).join();
    p.check("pointer_position", pos && pos->x >= 0 && pos->x < 1600 && pos->y >= 0 && pos->y < 1000,
            pos ? std::to_string(pos->x) + "," + std::to_string(pos->y) : "none");
    next();
  });
  s.push_back([&p](auto next) {
    std::thread([&] { (void)p.shell->set_text("copied by the probe"); }).join();  // taken to the main thread
    drv::after_ms(100, [&p, next] {
      auto text = drv::clipboard_text();
      p.check("clipboard", text == "copied by the probe", text);
      next();
    });
  });
  // A close request from the window manager only hides the dashboard: the window and its
  // page live on, so the tray can bring it back.
  s.push_back([&p](auto next) {
    auto& sh = *p.shell;
    sh.show("dashboard");
    bool asked = drv::request_close(sh, "dashboard");
    drv::after_ms(300, [&p, next, asked] {
      auto& sh2 = *p.shell;
      p.check("dashboard_close_request_hides",
              asked && sh2.exists("dashboard") && !sh2.is_visible("dashboard").value_or(true) &&
                  drv::current_uri(sh2, "dashboard") == "vesko-app://localhost/dashboard/index.html",
              std::string("exists=") + (sh2.exists("dashboard") ? "1" : "0"));
      next();
    });
  });
  // Screenshots: each window shown for a moment (the splash as it is).
  for (auto l : kLabels) {
    std::string label = l;
    s.push_back([&p, label](auto next) {
      bool was_visible = p.shell->is_visible(label).value_or(false);
      if (!was_visible) p.shell->show(label);
      drv::after_ms(600, [&p, label, was_visible, next] {
        drv::snapshot_png(*p.shell, label, p.shots + "/" + label + ".png", [&p, label, was_visible, next](bool ok) {
          p.check("screenshot_" + label, ok);
          if (!was_visible) p.shell->hide(label);
          next();
        });
      });
    });
  }
  // A page on a foreign origin has no handler in its own world, and a call with the right
  // key posted from the bridge's world there is refused for the page's address.
  s.push_back([&p](auto next) {
    auto before_refused = p.shell->refused_calls();
    auto before_calls = p.dispatcher->calls["get_app_version"];
    std::string html =
        "<!doctype html><title>foreign</title><script>"
        "document.title = window.webkit && window.webkit.messageHandlers &&"
        " window.webkit.messageHandlers.vesko ? 'handler' : 'none';"
        "</script>";
    drv::load_foreign_page(*p.shell, "updater", html, "http://foreign.test/");
    p.wait_for(
        [&p] {
          return drv::current_uri(*p.shell, "updater") == "http://foreign.test/" &&
                 !drv::is_loading(*p.shell, "updater");
        },
        5000,
        [&p, before_refused, before_calls, next](bool) {
          const std::string post =
              "window.webkit.messageHandlers.vesko.postMessage(JSON.stringify({args: {},"
              " cmd: 'get_app_version', id: 1, key: " +
              vesko::to_json(Json(p.shell->bridge_key())) + "})); return true;";
          drv::run_async_script(
              *p.shell, "updater", post,
              [&p, before_refused, before_calls, next](auto) {
                p.wait_for([&p, before_refused] { return p.shell->refused_calls() > before_refused; }, 5000,
                           [&p, before_refused, before_calls, next](bool) {
                             auto uri = drv::current_uri(*p.shell, "updater");
                             p.check("foreign_origin_refused",
                                     p.shell->refused_calls() == before_refused + 1 &&
                                         p.dispatcher->calls["get_app_version"] == before_calls &&
                                         uri == "http://foreign.test/",
                                     uri);
                             drv::restore_navigation_check(*p.shell, "updater");
                             drv::run_async_script(*p.shell, "updater",
                                                   "return [typeof window.__veskoShell, document.title];",
                                                   [&p, next](auto r) {
                                                     p.check("foreign_page_has_no_bridge",
                                                             r && *r == "[\"undefined\",\"none\"]", r ? *r : r.error());
                                                     next();
                                                   });
                           });
              },
              vesko::platform::kBridgeWorld);
        });
  });
  // A page closes its own window through a command answered at once: the window goes away
  // cleanly while its bridge message is still being handled, and the loop runs on.
  s.push_back([&p](auto next) {
    const char* back = "vesko-app://localhost/index.html";
    if (drv::current_uri(*p.shell, "overlay") != back) {
      p.check("page_closes_own_window", false, "overlay not on its page");
      return next();
    }
    drv::run_async_script(*p.shell, "overlay", "window.__veskoShell.invoke('probe_close_self', {}); return 1;",
                          [](std::expected<std::string, std::string>) {});
    p.wait_for([&p] { return !p.shell->exists("overlay"); }, 5000,
               [&p, next](bool gone) {
                 drv::after_ms(300, [&p, next, gone] {
                   p.check("page_closes_own_window", gone && p.shell->exists("dashboard") &&
                                                         p.shell->exists("splash") && p.shell->exists("updater"));
                   next();
                 });
               });
  });
  // The tray: three entries in order; a click reaches the menu handler with the entry's id.
  s.push_back([&p](auto next) {
    auto built = p.services->build_tray([&p](std::string_view id) { p.tray_clicks.emplace_back(id); });
    p.check("tray_built", built.has_value(), built ? "" : built.error());
    auto texts = drv::tray_entry_texts(*p.shell);
    p.check("tray_entries", texts == std::vector<std::string>{"Open VESKO", "Toggle Overlay", "Quit"},
            vesko::to_json(Json(texts)));
    drv::activate_tray_entry(*p.shell, "Toggle Overlay");
    drv::activate_tray_entry(*p.shell, "Open VESKO");
    p.check("tray_clicks_reach_handler", p.tray_clicks == std::vector<std::string>{"toggle-overlay", "show-dashboard"},
            vesko::to_json(Json(p.tray_clicks)));
    next();
  });
  // A second launch hands its arguments over and ends with 0.
  s.push_back([&p](auto next) {
    bool started =
        drv::spawn({p.self, "vesko-auth://callback?code=probe", "--second"}, [&p](int code) { p.second_exit = code; });
    if (!started) {
      p.check("second_launch_started", false);
      return next();
    }
    p.wait_for([&p] { return p.second_args_seen && p.second_exit != -100; }, 20000,
               [&p, next](bool) {
                 p.check("second_launch_exit_0", p.second_exit == 0, std::to_string(p.second_exit));
                 p.check("second_launch_args_forwarded",
                         p.second_args.size() == 3 && p.second_args[1] == "vesko-auth://callback?code=probe" &&
                             p.second_args[2] == "--second",
                         vesko::to_json(Json(p.second_args)));
                 next();
               });
  });
}

// With the application's own pages: only what does not depend on their content.
void build_app_pages_scenario(Probe& p) {
  auto& s = p.steps;
  s.push_back([&p](auto next) {
    p.wait_for([&p] { return drv::is_mapped(*p.shell, "splash") && !drv::is_loading(*p.shell, "splash"); }, 20000,
               [&p, next](bool ok) {
                 p.check("app_splash_loaded", ok);
                 next();
               });
  });
  s.push_back([&p](auto next) {
    p.check("app_only_splash_visible",
            p.shell->is_visible("splash").value_or(false) && !p.shell->is_visible("dashboard").value_or(true) &&
                !p.shell->is_visible("overlay").value_or(true) && !p.shell->exists("updater"));  // made on first use
    p.check("app_splash_uri", drv::current_uri(*p.shell, "splash") == "vesko-app://localhost/splash.html",
            drv::current_uri(*p.shell, "splash"));
    next();
  });
  s.push_back([&p](auto next) {
    p.script_check("app_invoke_get_app_version", "splash",
                   "return await window.__veskoShell.invoke('get_app_version', {});", "\"3.7.28\"", next);
  });
  for (auto l : kLabels) {
    std::string label = l;
    s.push_back([&p, label](auto next) {
      p.shell->create(label);  // the updater is made on first use
      bool was_visible = p.shell->is_visible(label).value_or(false);
      if (!was_visible) p.shell->show(label);
      drv::after_ms(1500, [&p, label, was_visible, next] {
        drv::snapshot_png(*p.shell, label, p.shots + "/app-" + label + ".png", [&p, label, was_visible, next](bool ok) {
          p.check("app_screenshot_" + label, ok);
          if (!was_visible) p.shell->hide(label);
          next();
        });
      });
    });
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As the program does: a sign-in URL among the arguments was taken out of the argument
  // memory before main, and comes back from here.
  std::vector<std::string> args = vesko::platform::process_arguments(argc, argv);
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  const bool app_pages = std::find(args.begin(), args.end(), "--app-pages") != args.end();
  if (auto ok = vesko::attach_shell_parts(*ctx, app_pages ? vesko::embedded_asset_table() : vesko::shell_test_pages());
      !ok)
    return 3;

  auto probe = std::make_shared<Probe>();
  probe->read_args(args);
  probe->self = args[0];
  probe->app_pages = app_pages;
  ProbeDispatcher dispatcher(ctx->package.version.to_string());
  probe->dispatcher = &dispatcher;

  vesko::ShellParts parts;
  parts.args = args;
  parts.on_second_launch = [probe](std::vector<std::string> a) {
    probe->second_args = std::move(a);
    probe->second_args_seen = true;
  };
  parts.setup = [probe, &dispatcher](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    dispatcher.events = &s.windows;
    dispatcher.windows = &s.windows;
    probe->shell = &drv::linux_shell(s.shell);
    probe->services = &s;
    if (probe->result_path.empty()) return &dispatcher;  // just a window host, no scenario
    if (probe->app_pages)
      build_app_pages_scenario(*probe);
    else
      build_scenario(*probe);
    probe->time_limit(90000);
    drv::after_ms(10, [probe] { probe->run_next(); });
    return &dispatcher;
  };
  return vesko::run_shell(*ctx, std::move(parts));
}
