// The toolkit state of one window of the Linux shell, shared by the shell's files.
#pragma once

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdint>
#include <string>
#include <unordered_map>

#include "platform/event_delivery.h"
#include "platform/linux/shell_linux.h"

namespace vesko::platform {

struct LinuxShell::Window {
  ~Window();
  LinuxShell* shell = nullptr;
  std::string label;
  const WindowConfig* config = nullptr;
  GtkWidget* window = nullptr;
  WebKitWebView* view = nullptr;
  WebKitUserContentManager* content = nullptr;
  bool ignore_cursor = false;
  bool alive = true;
  // Reloads after an ended web process, counted per minute.
  int reloads = 0;
  std::chrono::steady_clock::time_point reload_window_start{};
  // The events its page listens to and the line of events on their way to it.
  WindowEvents events;
  DeliveryStats reported;  // the figures of the last delivery report
  std::chrono::steady_clock::time_point last_report{};
  guint report_timer = 0;
  // Bridge messages whose reply is still to be given, by serial number (main thread only).
  struct PendingReply {
    WebKitScriptMessageReply* reply;
    JSCContext* context;  // where the reply's value is made
  };
  std::unordered_map<std::uint64_t, PendingReply> replies;
  std::uint64_t next_reply = 0;
};

}  // namespace vesko::platform
