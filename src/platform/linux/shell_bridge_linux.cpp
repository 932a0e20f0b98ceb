// The page bridge of the Linux shell: the WebKitGTK glue around the portable bridge core.
//
// The bridge's world posts each call to a script message handler registered with replies.
// The handler checks and routes the call; its answer text goes back as the message's
// reply, which settles the world's promise of that very post, and the world hands the
// text to the page. No answer is evaluated as script: the page parses the answer's JSON
// once. Every reply is given exactly once, on the main thread: at once for the bridge's
// own answers and for commands answered inline, after the dispatcher's answer otherwise.
// A message that cannot be answered (no readable id, a page off the app origin) gets an
// empty reply, which the world drops.
#include <webkit2/webkit2.h>

#include <cstdio>

#include "platform/bridge_core.h"
#include "platform/linux/shell_linux.h"
#include "platform/linux/shell_window_linux.h"

namespace vesko::platform {

namespace {

void log_line(const std::string& text) {
  std::fprintf(stderr, "shell: %s\n", text.c_str());
  std::fflush(stderr);
}

// A script string of `text`; bytes that are not UTF-8 become U+FFFD.
JSCValue* text_value(JSCContext* context, const std::string& text) {
  if (g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr)) {
    GBytes* bytes = g_bytes_new_static(text.data(), text.size());  // copied into the string
    JSCValue* value = jsc_value_new_string_from_bytes(context, bytes);
    g_bytes_unref(bytes);
    return value;
  }
  gchar* valid = g_utf8_make_valid(text.data(), static_cast<gssize>(text.size()));
  JSCValue* value = jsc_value_new_string(context, valid);
  g_free(valid);
  return value;
}

}  // namespace

LinuxShell::Window::~Window() {
  // Replies still held when the shell goes away are released unanswered; their pages are
  // going away with it.
  for (auto& [serial, pending] : replies) {
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }
}

struct ShellBridge {
  // Gives the reply of message `serial` of `w` (once; a second call finds nothing).
  static void finish(LinuxShell::Window& w, std::uint64_t serial, const std::string& text) {
    auto it = w.replies.find(serial);
    if (it == w.replies.end()) return;
    const LinuxShell::Window::PendingReply pending = it->second;
    w.replies.erase(it);
    JSCValue* value = text_value(pending.context, text);
    webkit_script_message_reply_return_value(pending.reply, value);
    g_object_unref(value);
    webkit_script_message_reply_unref(pending.reply);
    g_object_unref(pending.context);
  }

  // The dispatcher's answer, from any thread. It reaches the page only while the window
  // still shows an app page; the reply is given either way.
  static void answer_later(LinuxShell& shell, const std::string& label, std::uint64_t serial, BridgeAnswer answer) {
    auto run = [&shell, label, serial, answer = std::move(answer)] {
      auto it = shell.windows_.find(label);
      if (it == shell.windows_.end()) return;
      LinuxShell::Window& w = *it->second;
      std::string text;
      if (w.alive && w.view) {
        const char* uri = webkit_web_view_get_uri(w.view);
        if (uri && uri_has_app_origin(uri)) text = answer_text(answer);
      }
      finish(w, serial, text);
    };
    if (shell.on_main_thread())
      run();
    else
      shell.post_to_main(std::move(run));
  }

  static gboolean on_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply,
                             gpointer data) {
    if (!value || !reply) return FALSE;  // nothing to read or to answer: WebKit settles the post
    auto* w = static_cast<LinuxShell::Window*>(data);
    LinuxShell* shell = w->shell;
    const std::uint64_t serial = ++w->next_reply;
    w->replies.emplace(serial,
                       LinuxShell::Window::PendingReply{webkit_script_message_reply_ref(reply),
                                                        JSC_CONTEXT(g_object_ref(jsc_value_get_context(value)))});
    if (!w->alive || !w->view) {
      finish(*w, serial, "");
      return TRUE;
    }
    char* raw = jsc_value_is_string(value) ? jsc_value_to_string(value) : nullptr;
    std::string text = raw ? raw : "";
    g_free(raw);
    const char* current = webkit_web_view_get_uri(w->view);
    // The signal does not say which frame posted. Only the bridge's world has the handler,
    // and that world exists in the top frame of app pages alone, so every message comes
    // from a top frame; its address is checked here.
    BridgeCheckContext ctx{shell->key_, true, current ? current : ""};
    const std::string label = w->label;
    BridgeAnswers answers{
        [w, serial](BridgeAnswer a) { finish(*w, serial, answer_text(a)); },
        [shell, label, serial](BridgeAnswer a) { answer_later(*shell, label, serial, std::move(a)); },
        [](const std::string& line) { log_line(line); },
        [shell, w](bool listen, const std::string& event) { shell->page_listens(*w, event, listen); }};
    auto may_subscribe = [shell, label](bool listen) {
      return shell->options_.may_subscribe && shell->options_.may_subscribe(listen, label);
    };
    if (!route_bridge_message(text, ctx, label, shell->dispatcher_, may_subscribe, answers)) {
      ++shell->refused_;
      // A refusal is answered at once or not at all: nothing is left to wait for.
      finish(*w, serial, "");
    }
    return TRUE;
  }

  // The bridge's scripts and its handler, in the top frame of app pages only.
  static void attach(LinuxShell& shell, LinuxShell::Window& w) {
    const std::string allow = app_origin() + "/*";
    const gchar* allow_list[] = {allow.c_str(), nullptr};
    // The handler and the key live in a script world of the bridge's own, set up in the top
    // frame of app pages only: page scripts, and every other frame, cannot reach either.
    const std::string world(kBridgeWorld);
    std::string script = bridge_user_script(image_origin(), "linux");
    WebKitUserScript* us = webkit_user_script_new(script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                  WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, allow_list, nullptr);
    webkit_user_content_manager_add_script(w.content, us);
    webkit_user_script_unref(us);
    std::string world_script = bridge_world_script(shell.key_);
    WebKitUserScript* ws = webkit_user_script_new_for_world(world_script.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                                            WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, world.c_str(),
                                                            allow_list, nullptr);
    webkit_user_content_manager_add_script(w.content, ws);
    webkit_user_script_unref(ws);
    std::string signal = "script-message-with-reply-received::" + std::string(kBridgeHandlerName);
    g_signal_connect(w.content, signal.c_str(), G_CALLBACK(on_message), &w);
    webkit_user_content_manager_register_script_message_handler_with_reply(
        w.content, std::string(kBridgeHandlerName).c_str(), world.c_str());
  }
};

void LinuxShell::attach_bridge(Window& w) { ShellBridge::attach(*this, w); }

}  // namespace vesko::platform
