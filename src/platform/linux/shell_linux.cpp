/*
 * Keeps the application's windows, each a GTK toplevel around one WebKitGTK view, in a map by
 * label, and runs the GTK main loop that drives them. The toolkit has to be initialised first;
 * creation then sets up the web context and its two URI schemes, the configured windows are built
 * on top of it, and the loop runs until quit is called or the last open window is closed. GTK and
 * WebKit signals arrive in ShellCallbacks with a raw window or shell pointer and are passed on to
 * the shell's own methods. A closed window stays in the map marked as not alive, and lookups by
 * label treat it as absent. Work for the main thread is queued on the loop, and the image handler
 * has a mutex of its own.
 */
#include "platform/linux/shell_linux.h"

#include <X11/Xlib.h>
#include <X11/extensions/shape.h>
#include <errno.h>
#include <fcntl.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <malloc.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>

#include "common/fs.h"
#include "platform/bridge_core.h"
#include "platform/linux/paths_linux.h"
#include "platform/linux/shell_window_linux.h"

namespace vesko::platform {

namespace {

// The count is compared after it is raised, so the fifth end within the minute still reloads the
// page and the sixth does not.
constexpr int kMaxReloads = 5;

// Windows whose whole page is a drag region (their pages say so with
// -webkit-app-region: drag, which WebKitGTK does not act on): a primary press anywhere
// moves the window.
bool drags_from_anywhere(std::string_view label) { return label == "updater"; }

void log_line(const std::string& text) {
  std::fprintf(stderr, "shell: %s\n", text.c_str());
  std::fflush(stderr);
}

// Owns the closure that post_to_main allocated: it is called once and freed here. Removing the
// source afterwards is what keeps the loop from calling the freed pointer again.
gboolean run_posted(gpointer data) {
  auto* fn = static_cast<std::function<void()>*>(data);
  (*fn)();
  delete fn;
  return G_SOURCE_REMOVE;
}

// Answers a scheme request from a page held in memory. The body is copied into the GBytes, so the
// page may go away as soon as this returns, even though WebKit reads the stream later. The unrefs
// at the end drop only the references taken here.
void finish_request(WebKitURISchemeRequest* request, const ServedPage& page) {
  GBytes* bytes = g_bytes_new(page.body.data(), page.body.size());
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(page.body.size()));
  webkit_uri_scheme_response_set_status(response, static_cast<guint>(page.status),
                                        page.status == 200 ? "OK" : "Not Found");
  if (!page.headers.empty()) {
    // Exactly the answer's headers; the response takes the header set over.
    SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
    for (const auto& [name, value] : page.headers) soup_message_headers_append(headers, name.c_str(), value.c_str());
    webkit_uri_scheme_response_set_http_headers(response, headers);
  }
  // An empty type is left unset, as for the bare 404 of on_image_request.
  if (!page.content_type.empty()) webkit_uri_scheme_response_set_content_type(response, page.content_type.c_str());
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

bool is_http_url(std::string_view uri) {
  auto lower = std::string(uri.substr(0, 8));
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.starts_with("http://") || lower.starts_with("https://");
}

}  // namespace

// Signal handlers with access to the shell's private parts.
struct ShellCallbacks {
  // A primary press inside a whole-page drag region starts a native window move.
  static gboolean on_drag_press(GtkWidget*, GdkEventButton* event, gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    // A double click also arrives as events of another type, which are left to the view, as are
    // the other buttons. Returning TRUE for the handled press keeps it from the page.
    if (!w->alive || event->type != GDK_BUTTON_PRESS || event->button != GDK_BUTTON_PRIMARY) return FALSE;
    gtk_window_begin_move_drag(GTK_WINDOW(w->window), static_cast<gint>(event->button),
                               static_cast<gint>(event->x_root), static_cast<gint>(event->y_root), event->time);
    return TRUE;
  }

  // Hands only the path of the address to the page source. A missing address, a foreign origin or
  // an unset page source gets a plain 404, so the request is finished on both ways out.
  static void on_app_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<LinuxShell*>(data);
    const char* uri = webkit_uri_scheme_request_get_uri(request);
    if (!uri || !uri_has_app_origin(uri) || !shell->options_.pages) {
      finish_request(request, ServedPage{404, "text/plain", "not found", {}});
      return;
    }
    finish_request(request, shell->options_.pages(uri_path(uri)));
  }

  static void on_image_request(WebKitURISchemeRequest* request, gpointer data) {
    auto* shell = static_cast<LinuxShell*>(data);
    const char* path = webkit_uri_scheme_request_get_path(request);
    ImageHandler handler;
    {
      // The handler is copied under the lock and called outside it: a slow image does not hold up
      // set_image_handler, and a handler that calls set_image_handler itself does not deadlock.
      std::lock_guard lock(shell->image_mutex_);
      handler = shell->image_handler_;
    }
    ServedPage page{404, "", "", {}};  // no headers, no body
    if (handler && path) page = handler(path);
    finish_request(request, page);
  }

  // Settles where a page may go. App pages and the two blank documents load in place; everything
  // else is refused in the view and at most handed to the system browser. A clicked https link
  // opens there, while a script's redirect to the same address is only logged.
  static gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                                   gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    // FALSE leaves other decisions, such as those about responses, to WebKit's default handling.
    if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION)
      return FALSE;
    auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
    WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
    WebKitURIRequest* req = webkit_navigation_action_get_request(action);
    const char* uri = req ? webkit_uri_request_get_uri(req) : nullptr;
    std::string target = uri ? uri : "";
    // A new-window action does not pass here even for an app address, so no page gets a second
    // view through it.
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION &&
        (uri_has_app_origin(target) || target == "about:blank" || target == "about:srcdoc")) {
      webkit_policy_decision_use(decision);
      return TRUE;
    }
    webkit_policy_decision_ignore(decision);
    // Outside links go to the system browser when the user followed one (a link click, or
    // a new window opened from a click); a page's own redirect does not open anything.
    bool user =
        webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
        (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION && webkit_navigation_action_is_user_gesture(action));
    if (is_http_url(target) && user) {
      if (auto ok = w->shell->open(target); !ok) log_line("could not open " + target + ": " + ok.error());
    } else {
      log_line("refused navigation of " + w->label + " to " + target);
    }
    return TRUE;
  }

  // A web process that ended (crashed, ran out of memory, was killed) leaves a blank
  // window: it is logged and the page is loaded again; the application goes on. A page
  // that keeps crashing is reloaded at most kMaxReloads times a minute.
  static void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    if (!w->alive) return;
    const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                      : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "exceeded its memory limit"
                                                                           : "was ended";
    const auto now = std::chrono::steady_clock::now();
    // The minute runs from the first end counted in it and does not slide. Ends at 0, 10, 20, 30
    // and 40 seconds each reload the page; one at 50 seconds makes the count 6 and stops. An end
    // more than a minute after the start begins a new count at 1.
    if (now - w->reload_window_start > std::chrono::minutes(1)) {
      w->reload_window_start = now;
      w->reloads = 0;
    }
    if (++w->reloads > kMaxReloads) {
      log_line("the web process of " + w->label + " " + why + " again; the page is not reloaded any more");
      return;
    }
    log_line("the web process of " + w->label + " " + why + "; reloading its page");
    webkit_web_view_reload(view);
  }

  // A new document in the window: its page has listened to nothing yet.
  static void on_load_changed(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    // The reset belongs to the commit, not to the end of the load: the new page's scripts may
    // listen while it is still loading, and a later reset would drop those listeners.
    if (event == WEBKIT_LOAD_COMMITTED && w->alive) w->shell->page_replaced(*w);
    if (event == WEBKIT_LOAD_FINISHED && w->alive) w->shell->page_loaded();
  }

  static gboolean on_context_menu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*, gpointer) {
    return TRUE;  // no context menu without developer tools
  }

  // TRUE stops GTK from destroying the window by itself. Either it is only hidden, with its page
  // still running, or close has already destroyed it and updated the shell's records.
  static gboolean on_delete(GtkWidget*, GdkEvent*, gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    const auto& keep = w->shell->options_.hide_on_close;
    if (std::find(keep.begin(), keep.end(), w->label) != keep.end())
      w->shell->hide(w->label);
    else
      w->shell->close(w->label);
    return TRUE;
  }

  // The X window exists only from here on, so a choice made earlier through
  // set_ignore_cursor_events takes effect now.
  static void on_realize(GtkWidget*, gpointer data) {
    auto* w = static_cast<LinuxShell::Window*>(data);
    w->shell->apply_input_shape(*w);
  }
};

// The backend has to be restricted before gtk_init_check opens the display. The input shape code
// depends on it, since it talks to X directly.
std::expected<void, std::string> LinuxShell::init_toolkit() {
  gdk_set_allowed_backends("x11");
  if (!gtk_init_check(nullptr, nullptr)) return std::unexpected(std::string("cannot open the X11 display"));
  return {};
}

// key_ is read from options_ and not from the parameter, which has been moved from by then;
// options_ therefore has to stay declared before key_. The constructing thread is recorded as the
// main thread, so the shell must be made on the thread that will run the loop.
LinuxShell::LinuxShell(ShellOptions options)
    : options_(std::move(options)), key_(options_.bridge_key), main_thread_(std::this_thread::get_id()) {}

std::expected<std::unique_ptr<LinuxShell>, std::string> LinuxShell::create(ShellOptions options) {
  // Must happen before the constructor, which copies the key into key_.
  if (options.bridge_key.empty()) options.bridge_key = make_bridge_key();
  std::unique_ptr<LinuxShell> shell(new LinuxShell(std::move(options)));
  // The process's shared session bus stays open while the shell runs: the tray's indicator
  // and the Secret Service lookups on worker threads share it, and a connection dropped
  // and made again while another thread sets one up fails the set-up for everyone.
  if (session_bus_reachable()) {
    GError* err = nullptr;
    // A failure here is not fatal: the pointer stays null, the error is freed, and the destructor
    // skips it.
    shell->session_bus_ = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &err);
    if (err) g_error_free(err);
  }

  // Ephemeral means that cookies, storage and cache live in memory and are gone with the context.
  // The context keeps its own reference to the manager, so ours is dropped right after.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* ctx = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  shell->web_context_ = ctx;
  std::string app(kAppScheme), img(kImageScheme);
  // The raw shell pointer stays valid when the unique_ptr is returned, because moving it does not
  // move the shell. It must outlive requests on this context.
  webkit_web_context_register_uri_scheme(ctx, app.c_str(), ShellCallbacks::on_app_request, shell.get(), nullptr);
  webkit_web_context_register_uri_scheme(ctx, img.c_str(), ShellCallbacks::on_image_request, shell.get(), nullptr);
  WebKitSecurityManager* sec = webkit_web_context_get_security_manager(ctx);
  // Secure keeps content of these schemes from being treated as insecure; CORS enabled lets
  // requests from one origin reach the other, subject to the headers of the answer.
  for (const auto& s : {app, img}) {
    webkit_security_manager_register_uri_scheme_as_secure(sec, s.c_str());
    webkit_security_manager_register_uri_scheme_as_cors_enabled(sec, s.c_str());
  }

  // An icon whose bytes do not cover its width and height is not shown (the picture is read
  // by its size alone).
  if (const auto& icon = shell->options_.icon;
      icon && !icon->rgba.empty() && icon->rgba.size() >= std::size_t{icon->width} * icon->height * 4) {
    // For a 32 by 32 icon the check asks for 32 * 32 * 4 = 4096 bytes, and the row stride passed
    // below is 128. The size_t factor comes first so that the product is not computed in a
    // narrower type. The pixbuf holds its own reference to the bytes.
    GBytes* bytes = g_bytes_new(icon->rgba.data(), icon->rgba.size());
    shell->icon_pixbuf_ = gdk_pixbuf_new_from_bytes(bytes, GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(icon->width),
                                                    static_cast<int>(icon->height), static_cast<int>(icon->width * 4));
    g_bytes_unref(bytes);
  }
  return shell;
}

// Timers go first because their callbacks use the shell. Each window is marked dead before its
// widget is destroyed, so load and termination signals raised on the way do nothing. The web
// context is released last, after the views that use it.
LinuxShell::~LinuxShell() {
  if (trim_timer_) g_source_remove(trim_timer_);
  for (auto& [label, w] : windows_) {
    // Removing the source also runs its destroy notify, which frees the data allocated for the
    // timer.
    if (w->report_timer) g_source_remove(w->report_timer);
    w->report_timer = 0;
    w->alive = false;
    if (w->window) gtk_widget_destroy(w->window);
  }
  tray_.remove();
  if (session_bus_) g_object_unref(G_OBJECT(session_bus_));
  if (icon_pixbuf_) g_object_unref(G_OBJECT(icon_pixbuf_));
  if (web_context_) g_object_unref(G_OBJECT(web_context_));
}

// Applies to later requests; one that has already copied the old handler finishes with it. An
// empty function makes image requests answer 404.
void LinuxShell::set_image_handler(ImageHandler handler) {
  std::lock_guard lock(image_mutex_);
  image_handler_ = std::move(handler);
}

// Stops at the first failure and leaves the windows built so far open. Entries not marked for
// creation are left to create(label).
std::expected<void, std::string> LinuxShell::create_windows() {
  for (const auto& cfg : options_.windows) {
    if (!cfg.create) continue;
    if (auto ok = create_window(cfg); !ok) return ok;
  }
  return {};
}

// Asking for a window that is already open succeeds without a change, and a closed one is built
// again from its configuration. An unknown label gives false. The reason for a failure is logged,
// as the result cannot carry it.
bool LinuxShell::create(std::string_view label) {
  if (find(label)) return true;
  for (const auto& cfg : options_.windows) {
    if (cfg.label != label) continue;
    auto ok = create_window(cfg);
    if (!ok) log_line(ok.error());
    return ok.has_value();
  }
  return false;
}

std::expected<void, std::string> LinuxShell::create_window(const WindowConfig& cfg) {
  // A window closed earlier leaves its entry behind; a new one takes its place.
  if (auto old = windows_.find(cfg.label); old != windows_.end() && !old->second->alive) windows_.erase(old);
  auto w = std::make_unique<Window>();
  w->shell = this;
  w->label = cfg.label;
  // Points into options_.windows, which must not be changed while windows exist: set_size and the
  // search for a related view read it later.
  w->config = &cfg;
  w->window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  if (!w->window) return std::unexpected("failed to create window " + cfg.label);
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_title(gw, cfg.title.c_str());
  gtk_window_set_decorated(gw, cfg.decorations);
  gtk_window_set_resizable(gw, cfg.resizable);
  const int width = static_cast<int>(std::lround(cfg.width)), height = static_cast<int>(std::lround(cfg.height));
  gtk_window_set_default_size(gw, width, height);
  // GTK gives a window that cannot be resized the size its content requests and ignores the
  // default size, so the size is requested too.
  if (!cfg.resizable) gtk_widget_set_size_request(w->window, width, height);
  // One bound may be given alone; the other is then 0 and sets no minimum.
  if (cfg.min_width || cfg.min_height) {
    GdkGeometry geo{};
    geo.min_width = static_cast<int>(std::lround(cfg.min_width.value_or(0)));
    geo.min_height = static_cast<int>(std::lround(cfg.min_height.value_or(0)));
    gtk_window_set_geometry_hints(gw, nullptr, &geo, GDK_HINT_MIN_SIZE);
  }
  if (cfg.center) gtk_window_set_position(gw, GTK_WIN_POS_CENTER);
  // Both coordinates are needed; with only one, the position is not set here.
  if (cfg.x && cfg.y) gtk_window_move(gw, static_cast<int>(std::lround(*cfg.x)), static_cast<int>(std::lround(*cfg.y)));
  gtk_window_set_keep_above(gw, cfg.always_on_top);
  gtk_window_set_skip_taskbar_hint(gw, cfg.skip_taskbar);
  gtk_window_set_skip_pager_hint(gw, cfg.skip_taskbar);
  gtk_window_set_focus_on_map(gw, cfg.focus);
  if (icon_pixbuf_) gtk_window_set_icon(gw, GDK_PIXBUF(icon_pixbuf_));
  // The visual can only be chosen before the window is realized further down. App-paintable keeps
  // GTK from filling the window with the theme's background, which would cover the transparency.
  if (cfg.transparent) {
    GdkScreen* screen = gtk_widget_get_screen(w->window);
    if (GdkVisual* visual = gdk_screen_get_rgba_visual(screen)) gtk_widget_set_visual(w->window, visual);
    gtk_widget_set_app_paintable(w->window, TRUE);
  } else if (GdkRGBA bg{}; !cfg.background.empty() && gdk_rgba_parse(&bg, cfg.background.c_str())) {
    // The toplevel itself in the page's colour too: what shows before the view's first
    // frame is never the theme's light ground.
    gchar* colour = gdk_rgba_to_string(&bg);
    // The colour is written back from its parsed form, so the configured text does not enter the
    // style sheet itself: "#121212" becomes "rgb(18,18,18)".
    const std::string rule = std::string("window { background-color: ") + colour + "; }";
    g_free(colour);
    GtkCssProvider* css = gtk_css_provider_new();
    if (gtk_css_provider_load_from_data(css, rule.c_str(), -1, nullptr))
      gtk_style_context_add_provider(gtk_widget_get_style_context(w->window), GTK_STYLE_PROVIDER(css),
                                     GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
    g_object_unref(css);
  }

  // The view takes its content manager at construction, so the manager is made and the bridge
  // attached before the view exists and can load a page.
  w->content = webkit_user_content_manager_new();
  attach_bridge(*w);

  // The hidden windows' pages run in one web process: each view is related to one that
  // is already there and so takes its web context and its process (the pages share one
  // origin, so no load moves a page to a process of its own); a web process per window
  // would cost tens of MiB each. A window shown at start (the splash) keeps one of its
  // own: its first frame is not held up by the others' pages loading, and that process
  // ends with the window.
  WebKitWebView* related = nullptr;
  // What counts is the configured visibility, not the present one: a window that starts hidden and
  // is shown later still shares its process. With one visible and two hidden windows, the first
  // hidden one finds no partner and uses web_context_, and the second is related to the first.
  for (const auto& [l, other] : windows_)
    if (other->alive && other->view && !other->config->visible && !cfg.visible) {
      related = other->view;
      break;
    }
  w->view = related ? WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "related-view", related,
                                                   "user-content-manager", w->content, nullptr))
                    : WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context_,
                                                   "user-content-manager", w->content, nullptr));
  WebKitSettings* settings = webkit_web_view_get_settings(w->view);
  webkit_settings_set_enable_javascript(settings, cfg.scripts_enabled);
  webkit_settings_set_enable_developer_extras(settings, options_.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  webkit_settings_set_allow_file_access_from_file_urls(settings, FALSE);
  webkit_settings_set_allow_universal_access_from_file_urls(settings, FALSE);
  if (cfg.transparent) {
    GdkRGBA clear{0, 0, 0, 0};
    webkit_web_view_set_background_color(w->view, &clear);
  } else if (GdkRGBA bg{}; !cfg.background.empty() && gdk_rgba_parse(&bg, cfg.background.c_str())) {
    webkit_web_view_set_background_color(w->view, &bg);
  }
  // The handlers keep a raw pointer to the Window. It stays valid when the unique_ptr moves into
  // windows_ below, and after close too, since the entry is kept until a new window replaces it.
  g_signal_connect(w->view, "decide-policy", G_CALLBACK(ShellCallbacks::on_decide_policy), w.get());
  g_signal_connect(w->view, "web-process-terminated", G_CALLBACK(ShellCallbacks::on_web_process_terminated), w.get());
  g_signal_connect(w->view, "load-changed", G_CALLBACK(ShellCallbacks::on_load_changed), w.get());
  if (!options_.devtools)
    g_signal_connect(w->view, "context-menu", G_CALLBACK(ShellCallbacks::on_context_menu), w.get());
  if (drags_from_anywhere(cfg.label))
    g_signal_connect(w->view, "button-press-event", G_CALLBACK(ShellCallbacks::on_drag_press), w.get());
  g_signal_connect(w->window, "delete-event", G_CALLBACK(ShellCallbacks::on_delete), w.get());
  g_signal_connect(w->window, "realize", G_CALLBACK(ShellCallbacks::on_realize), w.get());
  gtk_container_add(GTK_CONTAINER(w->window), GTK_WIDGET(w->view));
  gtk_widget_show(GTK_WIDGET(w->view));

  webkit_web_view_load_uri(w->view, app_page_uri(cfg.url).c_str());
  // Creates the X window even for a window that stays hidden and so runs on_realize; the native
  // window can be used before it is first shown.
  gtk_widget_realize(w->window);
  if (cfg.visible) {
    gtk_widget_show(w->window);
    if (cfg.focus) gtk_window_present(gw);
  }
  // Entered only when complete, so find does not return a half-built window and the early error
  // return leaves no entry.
  windows_.emplace(cfg.label, std::move(w));
  return {};
}

// Loading pages (the start's above all: every window's page, the values, the catalog)
// leaves much of the heap free but held; the allocator keeps it unless asked. Asked once
// the pages are in, a little later, so that the start's own work is over too.
void LinuxShell::page_loaded() {
  // While another open window is still loading, nothing is scheduled; the page that finishes last
  // gets past this check.
  for (const auto& [label, w] : windows_)
    if (w->alive && w->view && webkit_web_view_is_loading(w->view)) return;
  // One pending trim is enough: further loads within its three seconds neither restart nor add to
  // it.
  if (trim_timer_) return;
  trim_timer_ = g_timeout_add_seconds(
      3,
      +[](gpointer self) -> gboolean {
        // The source ends with this call, so its id is cleared; the destructor would otherwise try
        // to remove a source that is gone, and page_loaded would never schedule another trim.
        static_cast<LinuxShell*>(self)->trim_timer_ = 0;
        ::malloc_trim(0);
        return G_SOURCE_REMOVE;
      },
      this);
}

int LinuxShell::run() {
  gtk_main();
  return exit_code_;
}

void LinuxShell::quit(int code) {
  exit_code_ = code;
  // Outside run the level is 0 and there is no loop to end; only the code is stored.
  if (gtk_main_level() > 0) gtk_main_quit();
}

// The pointer is borrowed and must not be kept across a close and a new creation of the same
// label, which frees the old Window.
LinuxShell::Window* LinuxShell::find(std::string_view label) const {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive) return nullptr;
  return it->second.get();
}

void* LinuxShell::native_window(std::string_view label) const {
  auto* w = find(label);
  return w ? w->window : nullptr;
}
void* LinuxShell::native_webview(std::string_view label) const {
  auto* w = find(label);
  return w ? w->view : nullptr;
}

// May be called from any thread. Closures of this one priority run in the order they were posted,
// which keeps emitted events in order. The default priority, higher than that of idle work, keeps
// them from waiting behind redraws. run_posted frees the allocation.
void LinuxShell::post_to_main(std::function<void()> fn) {
  g_idle_add_full(G_PRIORITY_DEFAULT, run_posted, new std::function<void()>(std::move(fn)), nullptr);
}

bool LinuxShell::exists(std::string_view label) const { return find(label) != nullptr; }

bool LinuxShell::show(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  gtk_widget_show(w->window);
  return true;
}

bool LinuxShell::hide(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  gtk_widget_hide(w->window);
  return true;
}

bool LinuxShell::close(std::string_view label) {
  auto it = windows_.find(label);
  if (it == windows_.end() || !it->second->alive) return false;
  Window& w = *it->second;
  // Set before the widget is destroyed, and the pointers cleared with it, so that signals and
  // lookups during the destruction already see a closed window. The entry itself stays, because
  // handlers still hold its address.
  w.alive = false;
  GtkWidget* win = w.window;
  w.window = nullptr;
  w.view = nullptr;
  gtk_widget_destroy(win);
  // The loop ends by itself once the last window is gone.
  bool any = false;
  // Hidden windows count as open, so hiding the last visible one does not end the application.
  for (const auto& [l, other] : windows_) any = any || other->alive;
  if (!any) quit(0);
  return true;
}

bool LinuxShell::focus(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  // Present also shows a hidden window and restores a minimized one.
  gtk_window_present(GTK_WINDOW(w->window));
  return true;
}

namespace {
std::string missing_window_text(std::string_view label) {
  return "no open window labelled '" + std::string(label) + "'";
}
}  // namespace

std::expected<void, std::string> LinuxShell::show_window(std::string_view label) {
  // The label lookup is the only way show can fail, so false can be reported as a missing window.
  if (!show(label)) return std::unexpected(missing_window_text(label));
  return {};
}

std::expected<void, std::string> LinuxShell::focus_window(std::string_view label) {
  if (!focus(label)) return std::unexpected(missing_window_text(label));
  return {};
}

bool LinuxShell::minimize(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  gtk_window_iconify(GTK_WINDOW(w->window));
  return true;
}

bool LinuxShell::toggle_maximize(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  // This is the state last reported by the window manager; a second call made before it has
  // answered the first may see the old state.
  if (gtk_window_is_maximized(GTK_WINDOW(w->window)))
    gtk_window_unmaximize(GTK_WINDOW(w->window));
  else
    gtk_window_maximize(GTK_WINDOW(w->window));
  return true;
}

bool LinuxShell::unminimize(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  gtk_window_deiconify(GTK_WINDOW(w->window));
  return true;
}

std::optional<bool> LinuxShell::is_visible(std::string_view label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  // A minimized window still counts as visible here; only hide or never having been shown makes
  // this false.
  return static_cast<bool>(gtk_widget_get_visible(w->window));
}

std::optional<double> LinuxShell::scale_factor(std::string_view label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  return static_cast<double>(gtk_widget_get_scale_factor(w->window));
}

std::optional<PhysicalPosition> LinuxShell::outer_position(std::string_view label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  int x = 0, y = 0;
  gtk_window_get_position(GTK_WINDOW(w->window), &x, &y);
  // GTK works in logical pixels and callers in physical ones: (100, 50) at scale 2 is reported as
  // (200, 100).
  const int s = gtk_widget_get_scale_factor(w->window);
  return PhysicalPosition{x * s, y * s};
}

std::optional<PhysicalSize> LinuxShell::outer_size(std::string_view label) const {
  auto* w = find(label);
  if (!w) return std::nullopt;
  int width = 0, height = 0;
  gtk_window_get_size(GTK_WINDOW(w->window), &width, &height);
  const int s = gtk_widget_get_scale_factor(w->window);
  return PhysicalSize{static_cast<unsigned>(width * s), static_cast<unsigned>(height * s)};
}

bool LinuxShell::set_position(std::string_view label, PhysicalPosition pos) {
  auto* w = find(label);
  if (!w) return false;
  const int s = gtk_widget_get_scale_factor(w->window);
  // The reverse conversion rounds toward zero: x = 201 at scale 2 moves to 100 and reads back as
  // 200.
  gtk_window_move(GTK_WINDOW(w->window), pos.x / s, pos.y / s);
  return true;
}

bool LinuxShell::set_size(std::string_view label, PhysicalSize size) {
  auto* w = find(label);
  if (!w || size.width == 0 || size.height == 0) return false;
  const int s = gtk_widget_get_scale_factor(w->window);
  const int width = static_cast<int>(size.width) / s, height = static_cast<int>(size.height) / s;
  // A window that cannot be resized follows its size request, as in create_window, so the request
  // has to change along with the size.
  if (!w->config->resizable) gtk_widget_set_size_request(w->window, width, height);
  gtk_window_resize(GTK_WINDOW(w->window), width, height);
  return true;
}

bool LinuxShell::set_always_on_top(std::string_view label, bool on) {
  auto* w = find(label);
  if (!w) return false;
  gtk_window_set_keep_above(GTK_WINDOW(w->window), on);
  return true;
}

// Sets which part of the window takes pointer input; what is drawn does not change. With an empty
// region, clicks reach whatever lies beneath. Before the window is realized this does nothing, and
// on_realize calls it again.
void LinuxShell::apply_input_shape(Window& w) {
  if (!w.window) return;
  GdkWindow* gdk = gtk_widget_get_window(w.window);
  if (!gdk || !GDK_IS_X11_WINDOW(gdk)) return;
  Display* dpy = GDK_WINDOW_XDISPLAY(gdk);
  ::Window xid = GDK_WINDOW_XID(gdk);
  if (w.ignore_cursor)
    XShapeCombineRectangles(dpy, xid, ShapeInput, 0, 0, nullptr, 0, ShapeSet, YXBanded);  // empty input region
  else
    XShapeCombineMask(dpy, xid, ShapeInput, 0, 0, None, ShapeSet);  // back to the whole window
  // Sends the request at once instead of leaving it in Xlib's buffer until something else flushes
  // it.
  XFlush(dpy);
}

bool LinuxShell::set_ignore_cursor_events(std::string_view label, bool ignore) {
  auto* w = find(label);
  if (!w) return false;
  w->ignore_cursor = ignore;
  apply_input_shape(*w);  // realized windows now; others when they are realized
  return true;
}

bool LinuxShell::set_zoom(std::string_view label, double factor) {
  auto* w = find(label);
  // The finite check is needed besides the comparison: NaN <= 0 is false, so NaN would otherwise
  // get through.
  if (!w || !std::isfinite(factor) || factor <= 0) return false;
  webkit_web_view_set_zoom_level(w->view, factor);
  return true;
}

bool LinuxShell::apply_overlay_styles(std::string_view label) {
  auto* w = find(label);
  if (!w) return false;
  GtkWindow* gw = GTK_WINDOW(w->window);
  gtk_window_set_skip_taskbar_hint(gw, TRUE);
  gtk_window_set_skip_pager_hint(gw, TRUE);
  // Keeps the window manager from giving the window keyboard focus, so showing it does not take
  // typing away from another application.
  gtk_window_set_accept_focus(gw, FALSE);
  gtk_window_set_keep_above(gw, TRUE);
  return true;
}

std::expected<void, std::string> LinuxShell::open(const std::string& target) {
  std::string uri;
  if (is_http_url(target)) {
    uri = target;
  } else {
    std::error_code ec;
    std::filesystem::path p(target);
    // With the error code, a path that cannot be examined counts as not a folder instead of
    // throwing.
    if (!p.is_absolute() || !std::filesystem::is_directory(p, ec))
      return std::unexpected("cannot open " + target + ": only web addresses and folders are opened");
    GError* err = nullptr;
    char* u = g_filename_to_uri(p.c_str(), nullptr, &err);
    if (!u) {
      std::string m = err ? err->message : "invalid path";
      if (err) g_error_free(err);
      return std::unexpected("cannot open " + target + ": " + m);
    }
    uri = u;
    g_free(u);
  }
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &err)) {
    std::string m = err ? err->message : "no handler";
    if (err) g_error_free(err);
    return std::unexpected("cannot open " + target + ": " + m);
  }
  return {};
}

std::expected<void, std::string> LinuxShell::set_text(const std::string& text) {
  // The text is captured by value because a posted call runs after this function has returned.
  // GTK's clipboard may only be used on the main thread; from another thread, success means that
  // the work was queued.
  auto run = [text] {
    GtkClipboard* cb = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
    gtk_clipboard_set_text(cb, text.c_str(), static_cast<gint>(text.size()));
    // Asks the clipboard manager to keep the text, so that it can outlast the application.
    gtk_clipboard_store(cb);
  };
  if (on_main_thread())
    run();
  else
    post_to_main(run);
  return {};
}

std::expected<void, std::string> LinuxShell::create_tray(
    const std::vector<std::pair<std::string, std::string>>& entries, std::string_view tooltip,
    std::function<void(std::string_view id)> on_menu) {
  // The icon is null when none was configured or its bytes were too few for its size.
  return tray_.create(entries, tooltip, std::move(on_menu), icon_pixbuf_);
}

}  // namespace vesko::platform
