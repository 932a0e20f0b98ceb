// The portable core of the page bridge: the checks of every call, the routing of a call to
// the dispatcher, and the script texts, free of any toolkit so that every webview backend
// shares them and they can be tested alone.
//
// Page to native: the page's injected script hands {"id": n, "args": {...}, "cmd": name}
// as a JSON text to the bridge's own script world of the top frame (an event on a node of
// the page script's own, handed to that world as the document starts and out of every
// page script's reach), which adds "key" and posts it to the one script message handler;
// only that world has the handler. Native to page: each call's answer is one answer text,
// "<id>,1,<JSON>" or "<id>,0,<JSON error text>", which the bridge's world hands back to
// the page as an event on the same node; the page parses its JSON once (never evaluated as
// script). A webview that posts messages both ways carries the same texts. Events are
// calls of the page's emit function with the event's name and the payload's JSON text as
// arguments (never as script text).
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "platform/dispatcher.h"

namespace vesko::platform {

inline constexpr std::string_view kAppScheme = "vesko-app";
inline constexpr std::string_view kImageScheme = "item-img";
inline constexpr std::string_view kAppHost = "localhost";
inline constexpr std::string_view kBridgeHandlerName = "vesko";
// The script world that alone holds the handler and the key.
inline constexpr std::string_view kBridgeWorld = "vesko-bridge";
// The event that carries a call from the page to the bridge's world, on the page's node.
inline constexpr std::string_view kBridgeCallEvent = "vesko-bridge-call";
// The event that carries an answer text from the bridge's world to the page, on that node.
inline constexpr std::string_view kBridgeAnswerEvent = "vesko-bridge-answer";
// The document event that offers the page's node to the bridge's world (its related target).
inline constexpr std::string_view kBridgePortEvent = "vesko-bridge-port";
// The bridge's world is there: on the document when it starts, on the node once it took it.
inline constexpr std::string_view kBridgeHelloEvent = "vesko-bridge-hello";
// Reserved command names of the bridge itself (event subscription).
inline constexpr std::string_view kBridgeListen = "shell:listen";
inline constexpr std::string_view kBridgeUnlisten = "shell:unlisten";
// Longest message the bridge reads; larger ones are refused unread.
inline constexpr std::size_t kMaxBridgeMessage = 4 * 1024 * 1024;

// "vesko-app://localhost"
std::string app_origin();
// "vesko-app://localhost/<path>" for a page path relative to the page folder.
std::string app_page_uri(std::string_view page_path);
// "item-img://localhost"
std::string image_origin();

// True when `uri` is on the app origin: scheme vesko-app (any letter case), host exactly
// "localhost", no user part and no port, followed by a path, query, fragment or nothing.
bool uri_has_app_origin(std::string_view uri);
// The path part of an app-origin (or any scheme://host) URI, query and fragment kept off;
// "/" when empty.
std::string uri_path(std::string_view uri);

struct BridgeCall {
  std::string cmd;
  Json args;  // an object, or null when the page passed none
  std::int64_t id = 0;
};

enum class RefusalReason { Malformed, BadKey, NotMainFrame, ForeignOrigin };

struct BridgeRefusal {
  RefusalReason reason = RefusalReason::Malformed;
  std::string message;
  // The call's id when it could be read (the refusal can then be answered to the page).
  std::optional<std::int64_t> id;
};

struct BridgeCheckContext {
  std::string_view key;          // this process's bridge key
  bool main_frame = false;       // the message came from the window's top frame
  std::string_view current_uri;  // the webview's current address
};

// Parses and checks one bridge message. Checks, in order: origin of the window's current
// page, main frame, the message's form, the key (compared in constant time).
std::expected<BridgeCall, BridgeRefusal> check_bridge_message(std::string_view text, const BridgeCheckContext& ctx);

// Whether two keys are equal, without an early exit on the first differing byte.
bool keys_equal(std::string_view a, std::string_view b);

// A new random bridge key (32 random bytes as hex).
std::string make_bridge_key();

// The answer to one call: its id, whether it succeeded, and the answer's (or the error
// text's) JSON text.
struct BridgeAnswer {
  std::int64_t id = 0;
  bool ok = false;
  std::string json;
  bool operator==(const BridgeAnswer&) const = default;
};

// Where the answers to one page's calls go: `now` on the calling (main) thread for the
// answers the bridge gives itself, `later` for the dispatcher's, from any thread (on the
// calling thread when the dispatcher answers at once); `log` takes the refusals.
struct BridgeAnswers {
  std::function<void(BridgeAnswer answer)> now;
  std::function<void(BridgeAnswer answer)> later;
  std::function<void(const std::string& line)> log;
  // Told of every subscription (listen true) and its end that was allowed, before the
  // page's answer: the shell then evaluates an event only where it is listened to.
  std::function<void(bool listen, const std::string& event)> subscribed;
};
// Whether the window's page may subscribe (true) or unsubscribe (false) to events.
using SubscribeCheck = std::function<bool(bool listen)>;

// What the shell does with one message a page posted: a refusal whose id could be read is
// answered with its text (a page off the app origin gets nothing); subscriptions are
// checked and answered; every other call goes to `dispatcher` (none: "not found"). Each
// call whose id was read is answered exactly once. False when the message was refused.
bool route_bridge_message(std::string_view text, const BridgeCheckContext& ctx, const std::string& window_label,
                          Dispatcher* dispatcher, const SubscribeCheck& may_subscribe, const BridgeAnswers& answers);

// The answer as the page reads it: "<id>,1,<JSON>" or "<id>,0,<JSON>".
std::string answer_text(const BridgeAnswer& answer);
// The script injected at document start into the top frame of every app page, in the
// page's own world: window.__veskoShell, without the key.
std::string bridge_user_script(std::string_view image_origin_text, std::string_view platform_name);
// The script injected with it into the bridge's world (kBridgeWorld): takes the page's
// calls, adds the key, posts them to the handler (registered with replies) and hands each
// reply, an answer text, back to the page. A call whose post fails is answered with an
// error; an empty reply (a message that could not be answered) is dropped.
std::string bridge_world_script(std::string_view key);

// Event names pages may subscribe to: 1-100 characters of letters, digits, "-", "_", ":" and "/".
bool valid_event_name(std::string_view name);

}  // namespace vesko::platform
