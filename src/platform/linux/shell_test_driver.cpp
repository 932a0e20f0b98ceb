/*
 * Most helpers here look a window up by its label, take the GTK or WebKit object behind it and
 * read or drive that object directly. A label without a window gives a failure value or no action.
 * The helpers with a callback return at once: they move it to the heap, and the toolkit's own
 * callback takes it back, frees it and calls it from the main loop. So iterate_main_loop, or some
 * other run of the loop, has to follow before a result can arrive. load_foreign_page and
 * restore_navigation_check belong together and share a handler list stored on the webview.
 */
#include "platform/linux/shell_test_driver.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <cairo.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <sys/wait.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>

namespace vesko::platform::testing {

LinuxShell& linux_shell(Shell& shell) {
  auto* native = dynamic_cast<LinuxShell*>(&shell);
  if (!native) {
    std::fprintf(stderr, "the shell is not the Linux shell\n");
    std::abort();
  }
  return *native;
}

namespace {

WebKitWebView* view_of(LinuxShell& shell, std::string_view label) {
  return static_cast<WebKitWebView*>(shell.native_webview(label));
}
GtkWidget* window_of(LinuxShell& shell, std::string_view label) {
  return static_cast<GtkWidget*>(shell.native_window(label));
}

}  // namespace

// For an unknown label `done` runs before this function returns; in the other case it runs later,
// from the main loop.
void run_async_script(LinuxShell& shell, std::string_view label, const std::string& body, ScriptDone done,
                      std::string_view world) {
  WebKitWebView* view = view_of(shell, label);
  if (!view) {
    done(std::unexpected(std::string("no window ") + std::string(label)));
    return;
  }
  // The inner function keeps a `return` in `body` from skipping the stringify step.
  // JSON.stringify(undefined) is not a string, so a missing result becomes null: "return 1 + 1"
  // yields "2", and a body without a return yields "null". The line breaks around `body` keep a
  // trailing // comment in it from swallowing the closing brace.
  std::string wrapped =
      "const __r = await (async () => {\n" + body + "\n})();\nreturn JSON.stringify(__r === undefined ? null : __r);";
  // A C callback cannot capture, so the function travels as the user data pointer and the
  // unique_ptr in the callback deletes it on every path.
  auto* holder = new ScriptDone(std::move(done));
  const std::string world_name(world);
  webkit_web_view_call_async_javascript_function(
      view, wrapped.c_str(), static_cast<gssize>(wrapped.size()), nullptr,
      world_name.empty() ? nullptr : world_name.c_str(), nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<ScriptDone> cb(static_cast<ScriptDone*>(data));
        GError* err = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &err);
        // A script that throws or whose promise is rejected ends here, with no value and the error
        // text in `err`.
        if (!value) {
          std::string m = err ? err->message : "script failed";
          if (err) g_error_free(err);
          (*cb)(std::unexpected(m));
          return;
        }
        char* s = jsc_value_to_string(value);
        std::string out = s ? s : "";
        g_free(s);
        g_object_unref(value);
        (*cb)(out);
      },
      holder);
}

void snapshot_png(LinuxShell& shell, std::string_view label, const std::string& path,
                  std::function<void(bool ok)> done) {
  WebKitWebView* view = view_of(shell, label);
  if (!view) {
    done(false);
    return;
  }
  // The job keeps its own copy of the path, since the caller's string may be gone when the
  // snapshot is ready.
  struct Job {
    std::string path;
    std::function<void(bool)> done;
  };
  webkit_web_view_get_snapshot(
      view, WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        GError* err = nullptr;
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &err);
        if (err) g_error_free(err);
        // A failed snapshot leaves `surface` null and the file unwritten; a failed write also
        // reports false.
        bool ok = surface && cairo_surface_write_to_png(surface, job->path.c_str()) == CAIRO_STATUS_SUCCESS;
        if (surface) cairo_surface_destroy(surface);
        job->done(ok);
      },
      new Job{path, std::move(done)});
}

bool is_mapped(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  return w && gtk_widget_get_mapped(w);
}

bool is_loading(LinuxShell& shell, std::string_view label) {
  WebKitWebView* v = view_of(shell, label);
  // A missing window counts as loading, so a wait for the end of loading cannot succeed on a wrong
  // label.
  return !v || webkit_web_view_is_loading(v);
}

std::string current_uri(LinuxShell& shell, std::string_view label) {
  WebKitWebView* v = view_of(shell, label);
  const char* u = v ? webkit_web_view_get_uri(v) : nullptr;
  return u ? u : "";
}

std::string window_title(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  const char* t = w ? gtk_window_get_title(GTK_WINDOW(w)) : nullptr;
  return t ? t : "";
}

bool is_decorated(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  return w && gtk_window_get_decorated(GTK_WINDOW(w));
}

bool keeps_above(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  if (!w) return false;
  GdkWindow* g = gtk_widget_get_window(w);
  // This reads GDK's view of the window state, not what the shell asked for. A window that is not
  // realized yet has no GdkWindow and gives false.
  return g && (gdk_window_get_state(g) & GDK_WINDOW_STATE_ABOVE);
}

int input_shape_rectangles(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  GdkWindow* g = w ? gtk_widget_get_window(w) : nullptr;
  // -1 keeps "cannot be read" apart from 0, which is a real answer: an input shape that is empty.
  if (!g || !GDK_IS_X11_WINDOW(g)) return -1;
  int count = 0, ordering = 0;
  XRectangle* rects = XShapeGetRectangles(GDK_WINDOW_XDISPLAY(g), GDK_WINDOW_XID(g), ShapeInput, &count, &ordering);
  if (rects) XFree(rects);
  return count;
}

std::string clipboard_text() {
  // The wait runs the main loop, so other handlers can run inside this call. No text and empty
  // text both come back as "".
  gchar* t = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
  std::string out = t ? t : "";
  g_free(t);
  return out;
}

bool request_close(LinuxShell& shell, std::string_view label) {
  GtkWidget* w = window_of(shell, label);
  if (!w) return false;
  // GTK sends the delete event later from the main loop, so true means that the request was made,
  // not that the window has closed.
  gtk_window_close(GTK_WINDOW(w));
  return true;
}

double zoom_level(LinuxShell& shell, std::string_view label) {
  WebKitWebView* v = view_of(shell, label);
  return v ? webkit_web_view_get_zoom_level(v) : 0;
}

void terminate_web_process(LinuxShell& shell, std::string_view label) {
  if (WebKitWebView* v = view_of(shell, label)) webkit_web_view_terminate_web_process(v);
}

void load_foreign_page(LinuxShell& shell, std::string_view label, const std::string& html,
                       const std::string& base_uri) {
  WebKitWebView* v = view_of(shell, label);
  if (!v) return;
  guint id = g_signal_lookup("decide-policy", WEBKIT_TYPE_WEB_VIEW);
  auto* blocked = new std::vector<gulong>();
  // Each handler found is blocked at once and so drops out of the next search, which ends the
  // loop. With two handlers it blocks one per round, and the third search returns 0. Calls must
  // alternate with restore_navigation_check: a second call in a row would find nothing left to
  // block and replace the stored list with an empty one.
  while (gulong h =
             g_signal_handler_find(v, static_cast<GSignalMatchType>(G_SIGNAL_MATCH_ID | G_SIGNAL_MATCH_UNBLOCKED), id,
                                   0, nullptr, nullptr, nullptr)) {
    g_signal_handler_block(v, h);
    blocked->push_back(h);
  }
  // The view owns the list and frees it when the entry is replaced or the view is destroyed.
  g_object_set_data_full(G_OBJECT(v), "vesko-test-blocked", blocked,
                         [](gpointer p) { delete static_cast<std::vector<gulong>*>(p); });
  webkit_web_view_load_html(v, html.c_str(), base_uri.c_str());
}

void restore_navigation_check(LinuxShell& shell, std::string_view label) {
  WebKitWebView* v = view_of(shell, label);
  if (!v) return;
  auto* blocked = static_cast<std::vector<gulong>*>(g_object_get_data(G_OBJECT(v), "vesko-test-blocked"));
  if (!blocked) return;
  for (gulong h : *blocked) g_signal_handler_unblock(v, h);
  // Clearing the entry deletes the vector, so this has to follow the loop. A repeated call then
  // finds no list and returns.
  g_object_set_data(G_OBJECT(v), "vesko-test-blocked", nullptr);
}

std::vector<std::string> tray_entry_texts(LinuxShell& shell) {
  std::vector<std::string> out;
  auto* menu = static_cast<GtkWidget*>(shell.native_tray_menu());
  if (!menu) return out;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  for (GList* c = children; c; c = c->next) {
    const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    // An entry without a label still adds an empty string, so positions match the menu.
    out.push_back(t ? t : "");
  }
  // Only the list cells belong to the caller; the menu keeps its items.
  g_list_free(children);
  return out;
}

bool activate_tray_entry(LinuxShell& shell, const std::string& text) {
  auto* menu = static_cast<GtkWidget*>(shell.native_tray_menu());
  if (!menu) return false;
  bool found = false;
  GList* children = gtk_container_get_children(GTK_CONTAINER(menu));
  // The first entry with the text wins, and later ones with the same text are not activated.
  for (GList* c = children; c && !found; c = c->next) {
    const char* t = gtk_menu_item_get_label(GTK_MENU_ITEM(c->data));
    if (t && text == t) {
      gtk_menu_item_activate(GTK_MENU_ITEM(c->data));
      found = true;
    }
  }
  g_list_free(children);
  return found;
}

bool iterate_main_loop(unsigned limit_ms, const std::function<bool()>& done) {
  // The monotonic clock counts microseconds: a limit of 250 ms becomes 250000. A limit of 0 only
  // evaluates `done`.
  const gint64 end = g_get_monotonic_time() + static_cast<gint64>(limit_ms) * 1000;
  while (!done() && g_get_monotonic_time() < end) {
    // The iteration must not block, or a quiet loop could sleep past the limit. When nothing was
    // dispatched, a pause of 1 ms keeps the wait from spinning.
    if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
  }
  return done();
}

void after_ms(unsigned ms, std::function<void()> fn) {
  g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
        (*f)();
        // The function is deleted when this callback returns, so the timer must not fire again.
        return G_SOURCE_REMOVE;
      },
      new std::function<void()>(std::move(fn)));
}

bool spawn(const std::vector<std::string>& argv, std::function<void(int exit_code)> done) {
  std::vector<char*> av;
  // GLib wants a null-terminated array of char*. The pointers refer to the strings in `argv`,
  // which outlive the call.
  for (const auto& a : argv) av.push_back(const_cast<char*>(a.c_str()));
  av.push_back(nullptr);
  GPid pid = 0;
  GError* err = nullptr;
  // The child must be left unreaped, or the watch below could not collect its status. PATH is not
  // searched, so argv[0] has to be a path to the program. When the start fails, `done` is never
  // called.
  if (!g_spawn_async(nullptr, av.data(), nullptr, G_SPAWN_DO_NOT_REAP_CHILD, nullptr, nullptr, &pid, &err)) {
    if (err) g_error_free(err);
    return false;
  }
  g_child_watch_add(
      pid,
      [](GPid p, gint status, gpointer data) {
        std::unique_ptr<std::function<void(int)>> f(static_cast<std::function<void(int)>*>(data));
        g_spawn_close_pid(p);
        (*f)(WIFEXITED(status) ? WEXITSTATUS(status) : -1);
      },
      new std::function<void(int)>(std::move(done)));
  return true;
}

}  // namespace vesko::platform::testing
