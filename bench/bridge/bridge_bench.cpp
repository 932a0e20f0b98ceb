// Round trip of the page bridge in a real webview: back-to-back calls of a stub command
// and of real commands through the system's own dispatcher (get_settings, and
// values_get_items over a source of 20,000 items with pages sized for answers of about
// 1 KiB, 64 KiB and 1 MiB), next to the same run's floor of an empty promise round trip.
// The phases interleave over several rounds; each ratio line gives the median and minimum
// of the per-round medians as the time added over the empty promise. Then the stub's round
// trip against the toolkit's own floor: a bare webview whose page posts to a script message
// handler that answers at once; and against the floor of the bridge's relay between the
// page's script world and its own: a bare webview with the bridge's two scripts over a
// handler that answers at once, the three rotating round by round in one web process.
// Needs an X display (run it under xvfb-run).
//
//   bridge_bench [calls per phase and round for the small answers, default 200] [rounds, default 9]
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "app/shell_main.h"
#include "commands/command_dispatcher.h"
#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/json.h"
#include "common/runtime.h"
#include "context/pages_context.h"
#include "fake_vendor/fixtures.h"
#include "platform/bridge_core.h"
#include "platform/event_sink.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_test_driver.h"
#include "platform/secret_protector.h"
#include "settings/settings_module.h"
#include "values/value_sources.h"
#include "values/values_module.h"
#include "values/values_store.h"

namespace vesko {
const EmbeddedPages& bridge_bench_pages();
}

namespace {

namespace drv = vesko::platform::testing;
using vesko::Json;

// The benchmark's own commands: "ping" answers null at once; "mark" starts and ends a
// phase, whose calls' arrival times are noted: in a back-to-back loop the gap between two
// arrivals is one whole round trip (answer evaluated in the page, promise settled, next
// message posted and delivered), timed with the steady clock rather than the page's
// coarse timer. Every other command goes to the system's dispatcher, called as the
// dashboard.
class BenchDispatcher final : public vesko::Dispatcher {
 public:
  explicit BenchDispatcher(vesko::Dispatcher& real) : real_(real) {}
  std::map<std::string, std::vector<std::vector<double>>> gaps;  // phase -> one list per round

  void dispatch(const std::string&, const std::string& command, const Json& args, vesko::CommandReply reply) override {
    const auto now = std::chrono::steady_clock::now();
    if (command == "mark") {
      const std::string phase = args.is_object() && args.contains("phase") ? args["phase"].get<std::string>() : "";
      if (phase.empty()) {
        gaps[phase_].push_back(round_);
        round_.clear();
      }
      phase_ = phase;
      last_ = now;
      return reply(Json(nullptr));
    }
    if (!phase_.empty()) {
      round_.push_back(std::chrono::duration<double, std::milli>(now - last_).count());
      last_ = now;
    }
    if (command == "ping") return reply(Json(nullptr));
    real_.dispatch("dashboard", command, args, std::move(reply));
  }

 private:
  vesko::Dispatcher& real_;
  std::string phase_;
  std::vector<double> round_;
  std::chrono::steady_clock::time_point last_;
};

// Secrets are not part of this benchmark.
class PlainProtector final : public vesko::platform::SecretProtector {
 public:
  std::expected<vesko::Bytes, std::string> protect(const vesko::Bytes& plain) override { return plain; }
  std::expected<vesko::Bytes, std::string> unprotect(const vesko::Bytes& sealed) override { return sealed; }
};

class NoEvents final : public vesko::platform::EventSink {
 public:
  void emit_all(std::string_view, const Json&) override {}
  void emit_to(std::string_view, std::string_view, const Json&) override {}
};

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::vector<double> numbers(const Json& a) {
  std::vector<double> out;
  if (a.is_array())
    for (const auto& v : a) out.push_back(v.get<double>());
  return out;
}

// Runs `body` (an async function body) in the view's page; its JSON-encoded result, or why not.
void run_js(WebKitWebView* view, const std::string& body,
            std::function<void(std::expected<std::string, std::string>)> done) {
  const std::string wrapped = "const __r = await (async () => {\n" + body + "\n})();\nreturn JSON.stringify(__r);";
  auto* holder = new std::function<void(std::expected<std::string, std::string>)>(std::move(done));
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::function<void(std::expected<std::string, std::string>)>> cb(
            static_cast<std::function<void(std::expected<std::string, std::string>)>*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (!value) {
          std::string m = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*cb)(std::unexpected(m));
          return;
        }
        char* text = jsc_value_to_string(value);
        std::string out = text ? text : "";
        g_free(text);
        g_object_unref(value);
        (*cb)(out);
      },
      holder);
}

// The toolkit's floor: a bare webview (no bridge, no checks) whose page posts to a script
// message handler that answers at once, with texts the sizes of the bridge's: the message
// its world posts for a call of "ping" and the answer text of that call.
constexpr const char* kBareAnswer = "12345,1,null";
std::string bare_message_script() {
  const std::string text = "{\"key\":\"" + std::string(64, 'a') + "\",\"id\":12345,\"args\":{},\"cmd\":\"ping\"}";
  return "window.webkit.messageHandlers.bare.postMessage(" + vesko::to_json(Json(text)) + ")";
}

// Each floor's view shares the web process of the stub's page, so that all three run in
// the same process.
WebKitWebView* show_view(const char* title, WebKitUserContentManager* content, WebKitWebView* related) {
  GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(win), title);
  gtk_window_set_default_size(GTK_WINDOW(win), 320, 240);
  auto* view = WEBKIT_WEB_VIEW(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "user-content-manager", content, "related-view", related, nullptr));
  g_object_unref(content);
  gtk_container_add(GTK_CONTAINER(win), GTK_WIDGET(view));
  webkit_web_view_load_html(view, "<!doctype html><html><head><title>bare</title></head><body>bare</body></html>",
                            "http://localhost/");
  gtk_widget_show_all(win);
  return view;
}

WebKitWebView* bare_reply_view(WebKitWebView* related) {
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  g_signal_connect(content, "script-message-with-reply-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     JSCValue* answer = jsc_value_new_string(jsc_value_get_context(value), kBareAnswer);
                     webkit_script_message_reply_return_value(reply, answer);
                     g_object_unref(answer);
                     return TRUE;
                   }),
                   nullptr);
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "bare", nullptr);
  return show_view("bare reply", content, related);
}

// The floor of the bridge's two-world relay: a bare webview with the bridge's own two
// scripts, whose handler reads nothing but the call's id and answers null at once.
WebKitWebView* relay_reply_view(WebKitWebView* related) {
  namespace pf = vesko::platform;
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  const std::string signal = "script-message-with-reply-received::" + std::string(pf::kBridgeHandlerName);
  g_signal_connect(content, signal.c_str(),
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                                  gpointer) -> gboolean {
                     char* raw = jsc_value_to_string(value);
                     const std::string text = raw ? raw : "";
                     g_free(raw);
                     const auto at = text.find("\"id\":");
                     const std::string answer =
                         at == std::string::npos ? "" : std::to_string(std::atoll(text.c_str() + at + 5)) + ",1,null";
                     JSCValue* v = jsc_value_new_string(jsc_value_get_context(value), answer.c_str());
                     webkit_script_message_reply_return_value(reply, v);
                     g_object_unref(v);
                     return TRUE;
                   }),
                   nullptr);
  const std::string world(pf::kBridgeWorld);
  const std::string user = pf::bridge_user_script(pf::image_origin(), "linux");
  const std::string own = pf::bridge_world_script(std::string(64, 'a'));
  WebKitUserScript* us = webkit_user_script_new(user.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content, us);
  webkit_user_script_unref(us);
  WebKitUserScript* ws =
      webkit_user_script_new_for_world(own.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                       WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(), nullptr, nullptr);
  webkit_user_content_manager_add_script(content, ws);
  webkit_user_script_unref(ws);
  webkit_user_content_manager_register_script_message_handler_with_reply(
      content, std::string(pf::kBridgeHandlerName).c_str(), world.c_str());
  return show_view("relay reply", content, related);
}

// One round of `n` back-to-back calls of `call` (a promise expression), as the mean time of
// one in the page's own clock.
std::string round_body(const std::string& call, int n) {
  return "for (let i = 0; i < 20; i++) await " + call + ";\nconst t = performance.now();\nfor (let i = 0; i < " +
         std::to_string(n) + "; i++) await " + call + ";\nreturn (performance.now() - t) / " + std::to_string(n) + ";";
}

}  // namespace

int main(int argc, char** argv) {
  const int calls = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(1, std::atoi(argv[2])) : 9;
  auto ctx = vesko::build_app_context();
  if (!ctx) return 3;
  if (auto ok = vesko::attach_shell_parts(*ctx, vesko::bridge_bench_pages()); !ok) return 3;
  // Only the splash window, which the benchmark's page is served to.
  std::erase_if(ctx->windows, [](const vesko::WindowConfig& w) { return w.label != "splash"; });

  // The real command bodies over a data folder of their own.
  const auto data_dir = std::filesystem::temp_directory_path() / ("vesko-bridge-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(data_dir);
  vesko::Runtime runtime{2, 2};
  auto log = std::make_shared<vesko::AppLog>();
  NoEvents events;
  vesko::SettingsModule settings(data_dir, std::make_shared<PlainProtector>(), log, events);
  vesko::ValuesModule values(data_dir, runtime, std::make_shared<NoEvents>(), log, [] { return std::string(); }, {});
  {
    const Json manifest = vesko::fake::generated_manifest("consensus.com", 20000, 1);
    values.sources()->register_source("consensus", manifest);
    vesko::store_values_snapshot(*values.sources()->source_store("consensus"),
                                 vesko::normalize_values_document(manifest));
  }
  vesko::CommandRegistry registry;
  settings.register_commands(registry);
  values.register_commands(registry);
  vesko::commands::CommandDispatcher real(std::move(registry), &runtime);
  BenchDispatcher dispatcher(real);

  // Page sizes for the answer sizes wanted, from the size of one page of 1,000 items.
  std::size_t answer_1000 = 0, settings_bytes = 0;
  real.dispatch("dashboard", "values_get_items", Json{{"limit", 1000}}, [&](vesko::CommandResult r) {
    if (r) answer_1000 = vesko::to_json(*r).size();
  });
  real.dispatch("dashboard", "get_settings", Json::object(), [&](vesko::CommandResult r) {
    if (r) settings_bytes = vesko::to_json(*r).size();
  });
  if (answer_1000 == 0) {
    std::fprintf(stderr, "bridge_bench: values_get_items gave no answer\n");
    return 3;
  }
  auto limit_for = [&](double bytes) {
    return std::max(1, static_cast<int>(bytes * 1000.0 / static_cast<double>(answer_1000)));
  };
  struct Phase {
    std::string name, command;
    Json args;
    int calls;  // the large answers take milliseconds each: fewer calls keep the run short
  };
  const std::vector<Phase> phases = {
      {"stub", "ping", Json::object(), calls},
      {"get_settings", "get_settings", Json::object(), calls},
      {"values_get_items 1KiB", "values_get_items", Json{{"limit", limit_for(1024)}}, calls},
      {"values_get_items 64KiB", "values_get_items", Json{{"limit", limit_for(65536)}}, std::max(5, calls / 10)},
      {"values_get_items 1MiB", "values_get_items", Json{{"limit", limit_for(1048576)}}, std::max(5, calls / 50)},
  };
  // The command alone, without the bridge: the dispatcher's answer and its text, timed in
  // this process, so that the bridge's own share of each round trip shows.
  std::map<std::string, double> native_ms;
  for (const auto& p : phases) {
    if (p.command == "ping") continue;
    std::vector<double> t;
    for (int i = 0; i < std::max(5, p.calls / 4); ++i) {
      const auto t0 = std::chrono::steady_clock::now();
      std::size_t bytes = 0;
      real.dispatch("dashboard", p.command, p.args, [&](vesko::CommandResult r) {
        if (r) bytes = vesko::command_answer_text(p.command, *r).size();
      });
      t.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
      if (bytes == 0) t.back() = 0;
    }
    native_ms[p.name] = median(t);
  }
  Json phase_list = Json::array();
  for (const auto& p : phases)
    phase_list.push_back(Json{{"args", p.args}, {"cmd", p.command}, {"n", p.calls}, {"name", p.name}});

  int status = 1;
  vesko::ShellParts parts;
  parts.args = {argv[0]};
  parts.setup = [&](vesko::ShellServices& s) -> std::expected<vesko::Dispatcher*, std::string> {
    auto* shell = &drv::linux_shell(s.shell);
    // Per round: each phase back to back (rotating which goes first), then the floor.
    std::string body =
        "const s = window.__veskoShell, R = " + std::to_string(rounds) + ", P = " + vesko::to_json(phase_list) +
        ";\n"
        "const sizes = {};\n"
        "for (const p of P) { const a = await s.invoke(p.cmd, p.args); sizes[p.name] = JSON.stringify(a).length; }\n"
        "for (let i = 0; i < 100; i++) await s.invoke('ping', {});\n"
        "const floor = [];\n"
        "for (let r = 0; r < R; r++) {\n"
        "  for (let k = 0; k < P.length; k++) {\n"
        "    const p = P[(k + r) % P.length];\n"
        "    await s.invoke('mark', {phase: p.name});\n"
        "    for (let i = 0; i < p.n; i++) await s.invoke(p.cmd, p.args);\n"
        "    await s.invoke('mark', {phase: ''});\n"
        "  }\n"
        "  const M = 20000, t1 = performance.now(); for (let i = 0; i < M; i++) await new Promise((res) => res());\n"
        "  floor.push((performance.now() - t1) / M);\n"
        "}\n"
        "return {sizes, floor};";
    auto start = std::make_shared<std::function<void()>>();
    *start = [shell, body, &status, &dispatcher, &phases, &native_ms,
              weak = std::weak_ptr<std::function<void()>>(start), calls, rounds] {
      if (drv::is_loading(*shell, "splash")) {
        if (auto again = weak.lock()) drv::after_ms(50, [again] { (*again)(); });
        return;
      }
      drv::run_async_script(
          *shell, "splash", body,
          [shell, &status, &dispatcher, &phases, &native_ms, calls, rounds](std::expected<std::string, std::string> r) {
            if (!r) {
              std::fprintf(stderr, "bridge_bench: %s\n", r.error().c_str());
            } else if (auto j = vesko::parse_json(*r); j && j->is_object()) {
              const double floor = median(numbers((*j)["floor"]));
              std::printf("bridge round trip in a real webview: %d rounds of %d calls per phase\n", rounds, calls);
              std::printf("%-24s %.4f ms (empty promise, median of the rounds)\n", "floor", floor);
              for (const auto& p : phases) {
                std::vector<double> per_round;
                std::vector<double> all;
                for (const auto& round : dispatcher.gaps[p.name]) {
                  // The first gap of a phase runs from its mark: not a call of the phase.
                  std::vector<double> g(round.begin() + (round.empty() ? 0 : 1), round.end());
                  per_round.push_back(median(g));
                  all.insert(all.end(), g.begin(), g.end());
                }
                if (per_round.empty()) continue;
                std::sort(all.begin(), all.end());
                const double p99 =
                    all.empty() ? 0
                                : all[std::min(all.size() - 1,
                                               static_cast<std::size_t>(0.99 * static_cast<double>(all.size())))];
                const double mn = *std::min_element(per_round.begin(), per_round.end());
                const std::size_t bytes = (*j)["sizes"].value(p.name, 0);
                std::printf("%-24s %8zu bytes  median %.3f ms  min %.3f ms  p99 %.3f ms\n", p.name.c_str(), bytes,
                            median(per_round), mn, p99);
                const double alone = native_ms.count(p.name) ? native_ms.at(p.name) : 0.0;
                std::printf(
                    "ratio bridge %s (%zu bytes): median +%.3f ms min +%.3f ms over the empty promise"
                    " (the command alone %.3f ms)\n",
                    p.name.c_str(), bytes, median(per_round) - floor, mn - floor, alone);
              }
              status = 0;
            }
            if (status != 0) return shell->quit(status);
            // The stub against the bare reply round trip and against the relay's own floor
            // (the bridge's two scripts over a handler that answers at once), rotating which
            // of the three goes first round by round.
            struct Floor {
              WebKitWebView* bare = nullptr;
              WebKitWebView* relay = nullptr;
              std::vector<double> ms[3];  // stub, bare reply, relay
              int round = 0;
            };
            auto fl = std::make_shared<Floor>();
            auto* stub_view = static_cast<WebKitWebView*>(shell->native_webview("splash"));
            fl->bare = bare_reply_view(stub_view);
            fl->relay = relay_reply_view(stub_view);
            auto next = std::make_shared<std::function<void()>>();
            *next = [shell, fl, weak = std::weak_ptr<std::function<void()>>(next), calls, rounds, &status] {
              auto again = weak.lock();
              if (fl->round >= 3 * rounds) {
                const double a = median(fl->ms[0]), b = median(fl->ms[1]), c = median(fl->ms[2]);
                std::printf(
                    "stub round trip %.4f ms, bare reply round trip %.4f ms, relay floor %.4f ms"
                    " (medians of %d rounds)\n",
                    a, b, c, rounds);
                std::printf("ratio bridge relay-floor/bare-reply-round-trip median %.2f (%.4f ms vs %.4f ms)\n",
                            b > 0 ? c / b : 0.0, c, b);
                std::printf("ratio bridge stub/relay-floor median %.2f (%.4f ms vs %.4f ms)\n", c > 0 ? a / c : 0.0, a,
                            c);
                std::printf("ratio bridge stub/bare-reply-round-trip median %.2f (%.4f ms vs %.4f ms)\n",
                            b > 0 ? a / b : 0.0, a, b);
                return shell->quit(status);
              }
              if (webkit_web_view_is_loading(fl->bare) || webkit_web_view_is_loading(fl->relay)) {
                drv::after_ms(50, [again] { (*again)(); });
                return;
              }
              const int r = fl->round++;
              const int kind = (r % 3 + r / 3) % 3;
              auto record = [fl, again, shell, &status, kind](std::expected<std::string, std::string> got) {
                if (!got) {
                  std::fprintf(stderr, "bridge_bench floor: %s\n", got.error().c_str());
                  status = 1;
                  return shell->quit(status);
                }
                fl->ms[kind].push_back(std::atof(got->c_str()));
                (*again)();
              };
              const std::string stub_call = "window.__veskoShell.invoke('ping', {})";
              if (kind == 1)
                run_js(fl->bare, round_body(bare_message_script(), calls), record);
              else if (kind == 2)
                run_js(fl->relay, round_body(stub_call, calls), record);
              else
                drv::run_async_script(*shell, "splash", round_body(stub_call, calls), record);
            };
            (*next)();
            // Kept alive by the chain itself until the last round.
            static std::shared_ptr<std::function<void()>> keep;
            keep = next;
          });
    };
    drv::after_ms(10, [start] { (*start)(); });
    return &dispatcher;
  };
  int code = vesko::run_shell(*ctx, std::move(parts));
  runtime.stop();
  std::error_code ec;
  std::filesystem::remove_all(data_dir, ec);
  return code == 0 ? status : code;
}
