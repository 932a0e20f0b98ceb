// Events from native code to the pages of the Linux shell.
//
// An event is evaluated only in the windows whose page listens to it (the page's bridge
// says so on listen and unlisten; a new page starts with none). Each evaluation is one
// call of a fixed function with the event's name and its payload as JSON text, so the
// page compiles nothing per event; its completion tells the shell that the page has run
// it. A page that falls behind gets newer state events in place of waiting ones
// (WindowEvents); nothing else is dropped. The newest payload of each state event is kept
// (LatestEvents) and handed to a page as soon as it listens to that event, also after a
// reload.
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>

#include "platform/bridge_core.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_window_linux.h"

namespace vesko::platform {

namespace {

// The fixed function every event runs through (its arguments: event, payload).
constexpr const char* kEmitBody = "window.__veskoShellEmitText(event, payload);";

// Reports of a window's delivery, at most one every few seconds.
constexpr auto kReportEvery = std::chrono::seconds(5);

struct Evaluation {
  LinuxShell* shell;
  std::string label;
  std::uint64_t generation;
  bool completed_trade;
};

}  // namespace

struct ShellEvents {
  // A text argument of the call; bytes that are not UTF-8 become U+FFFD (the call takes
  // UTF-8 only).
  static GVariant* text_argument(const std::string& text) {
    if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr))
      return g_variant_new_string(text.c_str());
    gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
    GVariant* v = g_variant_new_string(valid);
    g_free(valid);
    return v;
  }

  static void start(LinuxShell& shell, LinuxShell::Window& w, PendingEvent e) {
    GVariantBuilder args;
    g_variant_builder_init(&args, G_VARIANT_TYPE_VARDICT);
    g_variant_builder_add(&args, "{sv}", "event", text_argument(e.event));
    g_variant_builder_add(&args, "{sv}", "payload", text_argument(e.payload_json));
    // Of trade-data, only a completed trade is kept whole (it has no state kind).
    auto* eval = new Evaluation{&shell, w.label, w.events.generation(), e.kind.empty() && e.event == "trade-data"};
    // Held by this function for the call: whether the view keeps a reference of its own
    // or not, the arguments are freed once it has them.
    GVariant* argv = g_variant_ref_sink(g_variant_builder_end(&args));
    webkit_web_view_call_async_javascript_function(w.view, kEmitBody, -1, argv, nullptr, nullptr, nullptr,
                                                   &ShellEvents::on_done, eval);
    g_variant_unref(argv);
  }

  static void on_done(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<Evaluation> eval(static_cast<Evaluation*>(data));
    GError* err = nullptr;
    JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
    if (value) g_object_unref(value);
    if (err) g_error_free(err);  // a page that threw or went away: the event is over either way
    LinuxShell::Window* w = eval->shell->find(eval->label);
    if (!w) return;
    auto next = w->events.finished(eval->generation, eval->completed_trade);
    if (next) {
      start(*eval->shell, *w, std::move(*next));
      return;
    }
    if (w->events.in_flight() == 0 && w->events.waiting() == 0) report(*w, false);
  }

  // One line on the shell's output when the page caught up after falling behind, or
  // after completed trades reached it: how many events ran, how many state events were
  // replaced by newer ones.
  static void report(LinuxShell::Window& w, bool from_timer) {
    const DeliveryStats& s = w.events.stats();
    if (s.coalesced == w.reported.coalesced && s.completed_trades == w.reported.completed_trades) return;
    const auto now = std::chrono::steady_clock::now();
    if (!from_timer && now - w.last_report < kReportEvery) {
      if (!w.report_timer) {
        auto* eval = new Evaluation{w.shell, w.label, 0, false};
        w.report_timer = g_timeout_add_full(
            G_PRIORITY_DEFAULT, static_cast<guint>(std::chrono::milliseconds(kReportEvery).count()),
            [](gpointer data) -> gboolean {
              auto* e = static_cast<Evaluation*>(data);
              if (LinuxShell::Window* win = e->shell->find(e->label)) {
                win->report_timer = 0;
                report(*win, true);
              }
              return G_SOURCE_REMOVE;
            },
            eval, [](gpointer data) { delete static_cast<Evaluation*>(data); });
      }
      return;
    }
    w.last_report = now;
    w.reported = s;
    std::fprintf(stderr,
                 "shell: events to %s: %llu run (%llu completed trades), %llu state events replaced by newer ones\n",
                 w.label.c_str(), static_cast<unsigned long long>(s.run),
                 static_cast<unsigned long long>(s.completed_trades), static_cast<unsigned long long>(s.coalesced));
    std::fflush(stderr);
  }

  // Offers the event to every window in `labels` (all windows when empty).
  static void deliver(LinuxShell& shell, const std::string* only, const std::string& event, const std::string& payload,
                      const std::string& kind) {
    for (const auto& [label, w] : shell.windows_) {
      if (!w->alive || !w->view || (only && label != *only)) continue;
      const char* uri = webkit_web_view_get_uri(w->view);
      if (!uri || !uri_has_app_origin(uri)) continue;
      if (auto now = w->events.offer(PendingEvent{event, payload, kind})) start(shell, *w, std::move(*now));
    }
  }
};

void LinuxShell::page_listens(Window& w, std::string_view event, bool on) {
  if (!on) {
    w.events.unlisten(event);
    return;
  }
  w.events.listen(event);
  // What was sent before this page listened: the newest state, through the same line as
  // every other event, so that newer events still come after it.
  for (auto& kept : latest_.for_listener(w.label, event))
    if (auto now = w.events.offer(std::move(kept))) ShellEvents::start(*this, w, std::move(*now));
  const std::string label = w.label;  // a watcher may close the window
  for (const auto& fn : listen_watchers_) fn(label, event);
}

void LinuxShell::on_page_listens(std::function<void(std::string_view label, std::string_view event)> fn) {
  if (fn) listen_watchers_.push_back(std::move(fn));
}

void LinuxShell::page_replaced(Window& w) { w.events.reset(); }

void LinuxShell::emit_all(std::string_view event, const Json& payload) {
  std::string name(event), text = to_json(payload), kind = state_kind(event, payload);
  std::string key = replay_key(event, payload);
  post_to_main([this, name = std::move(name), text = std::move(text), kind = std::move(kind), key = std::move(key)] {
    latest_.remember("", key, PendingEvent{name, text, kind});
    ShellEvents::deliver(*this, nullptr, name, text, kind);
  });
}

void LinuxShell::emit_to(std::string_view label, std::string_view event, const Json& payload) {
  std::string only(label), name(event), text = to_json(payload), kind = state_kind(event, payload);
  std::string key = replay_key(event, payload);
  post_to_main([this, only = std::move(only), name = std::move(name), text = std::move(text), kind = std::move(kind),
                key = std::move(key)] {
    latest_.remember(only, key, PendingEvent{name, text, kind});
    ShellEvents::deliver(*this, &only, name, text, kind);
  });
}

void LinuxShell::forget(std::string_view event) {
  post_to_main([this, name = std::string(event)] { latest_.forget(name); });
}

std::optional<DeliveryStats> LinuxShell::delivery_stats(std::string_view label) const {
  Window* w = find(label);
  if (!w) return std::nullopt;
  return w->events.stats();
}

}  // namespace vesko::platform
