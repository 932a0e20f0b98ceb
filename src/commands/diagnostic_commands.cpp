// The app log view, the captures folder and the capture commands that are present for
// the pages but inactive.
#include <string>

#include "commands/command_families.h"
#include "common/time.h"

namespace vesko::commands {
namespace {

// Converts a fixed value to CommandResult, so the one-line lambdas below need no return type of
// their own.
CommandResult constant(Json value) { return value; }

// A refusal inside a successful answer: the page receives {"ok": false} as a value, not an error
// text.
Json not_ok() {
  Json j = Json::object();
  j["ok"] = false;
  return j;
}

// Uses call.state without a null check and so relies on both folder commands having needs_state
// set in the command table.
CommandResult open_captures(const CommandCall& call) {
  if (!call.env->opener) return std::unexpected("no folder opener on this system");
  auto opened = call.env->opener->open(call.state->debug_captures_dir.string());
  if (!opened) return std::unexpected(opened.error());
  return Json(nullptr);
}

}  // namespace

// Keeps the order of `entries` and ends each line, the last included, with a newline; no entries
// give an empty string. Messages are not escaped, so one that contains a line break spans several
// lines.
std::string format_log_lines(const std::vector<LogEntry>& entries) {
  std::string out;
  for (const auto& e : entries) {
    out += format_utc_iso_ms(e.timestamp);
    out += " [" + e.level + "] " + e.source + ": " + e.message;
    out += '\n';
  }
  return out;
}

void register_diagnostic_commands(CommandRegistry& registry) {
  registry.add("get_logs", [](const CommandCall& call) -> CommandResult {
    Json list = Json::array();
    // The state's own log comes first, the application's is the fallback; with neither, the page
    // gets an empty array and no error.
    const auto& log = call.state->logs ? call.state->logs : call.env->app->log();
    if (log) {
      for (const auto& e : log->entries()) list.push_back(e.to_json());
    }
    return list;
  });

  registry.add("copy_logs", [](const CommandCall& call) -> CommandResult {
    if (!call.env->clipboard) return std::unexpected("no clipboard on this system");
    // The table does not ask for the state here, so the log comes from the application and
    // call.state stays untouched. Without a log an empty vector is formatted, and the clipboard
    // receives an empty text.
    const auto& log = call.env->app->log();
    auto copied = call.env->clipboard->set_text(format_log_lines(log ? log->entries() : std::vector<LogEntry>{}));
    if (!copied) return std::unexpected(copied.error());
    return Json(nullptr);
  });

  registry.add("clear_logs", [](const CommandCall& call) -> CommandResult {
    if (const auto& log = call.env->app->log()) log->clear();
    return Json(nullptr);
  });

  // Built by the account pages; until then it answers like any command without a body.
  registry.add("wipe_user_data", [](const CommandCall& call) -> CommandResult {
    return std::unexpected(not_available_error(call.name()));
  });

  registry.add("launch_pettora", [](const CommandCall& call) -> CommandResult {
    // The arguments are read only to reject malformed ones; their values are dropped. As mode is
    // read first, a call with two bad arguments reports mode.
    if (auto mode = call.optional_text("mode"); !mode) return std::unexpected(mode.error());
    if (auto code = call.optional_text("privateCode"); !code) return std::unexpected(code.error());
    return Json(nullptr);
  });

  // These four answer lists, so the page gets an empty array where get_screenshot below gives
  // null.
  for (std::string_view name : {"get_errors", "get_capture_folders", "list_test_captures", "get_test_capture_crops"}) {
    registry.add(name, [](const CommandCall&) { return constant(Json::array()); });
  }
  registry.add("get_screenshot", [](const CommandCall&) { return constant(Json(nullptr)); });
  registry.add("save_raw_capture", [](const CommandCall&) { return constant(not_ok()); });

  registry.add("get_test_capture_thumbnail", [](const CommandCall& call) -> CommandResult {
    // The path is required but goes no further: a bad one answers the error, a good one null.
    if (auto path = call.text("filePath"); !path) return std::unexpected(path.error());
    return Json(nullptr);
  });
  registry.add("process_test_capture", [](const CommandCall& call) -> CommandResult {
    if (auto path = call.text("filePath"); !path) return std::unexpected(path.error());
    return not_ok();
  });

  // Both names share one body and open the same folder, the state's debug_captures_dir.
  registry.add("open_captures_folder", open_captures);
  registry.add("open_test_captures_folder", open_captures);
}

}  // namespace vesko::commands
