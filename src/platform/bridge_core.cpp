/*
 * Carries calls from a page to native commands and shapes the answers that go back. Two generated
 * scripts form the page's side: one offers invoke and listen and turns a call into JSON text, the
 * other runs in a separate script world, adds the key and posts the text to the native handler. On
 * the native side each text is vetted first; listen and unlisten are then settled here and other
 * commands go to the dispatcher. The call's id runs through the whole path, and the page script
 * uses it to find the promise that is waiting.
 */
#include "platform/bridge_core.h"

#include <limits>

#include "common/crypto.h"

namespace vesko::platform {

// Has no closing slash; app_page_uri adds the one before the path.
std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }
std::string image_origin() { return std::string(kImageScheme) + "://" + std::string(kAppHost); }

// Drops leading slashes, however many, so /index.html and index.html give the same address, and an
// empty path gives the origin followed by a slash.
std::string app_page_uri(std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  return app_origin() + "/" + std::string(page_path);
}

namespace {

// Folds ASCII letters only and ignores the locale, which suits schemes and hosts, where case
// carries no meaning. Other bytes must match exactly.
bool iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

// Leave the id out when the refusal comes before the id was read. The router can answer a refused
// call only if an id is present, so checks made after that point should pass it on.
BridgeRefusal refusal(RefusalReason r, std::string message, std::optional<std::int64_t> id = std::nullopt) {
  return BridgeRefusal{r, "bridge call refused: " + std::move(message), id};
}

}  // namespace

bool uri_has_app_origin(std::string_view uri) {
  auto sep = uri.find("://");
  // Text with no :// at all, such as about:blank, is refused here.
  if (sep == std::string_view::npos || !iequals(uri.substr(0, sep), kAppScheme)) return false;
  std::string_view rest = uri.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  // When no delimiter follows, end is npos and substr takes all of the rest, so the bare origin
  // without a path still matches.
  std::string_view authority = rest.substr(0, end);
  // No user part, no port, exactly the app host.
  return iequals(authority, kAppHost);
}

// Returns the path without query or fragment, and a single slash when there is none. Text without
// :// is read as if it began with the host, so a/b?c gives /b. Percent escapes stay as they are.
std::string uri_path(std::string_view uri) {
  auto sep = uri.find("://");
  std::string_view rest = sep == std::string_view::npos ? uri : uri.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  std::string_view path = rest.substr(slash);
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  return path.empty() ? std::string("/") : std::string(path);
}

// Goes through the whole shorter length and gathers the differences instead of stopping at the
// first one, so the time taken does not tell how much of a key was right. Unequal lengths set diff
// from the start, so a mere prefix does not match. Two empty texts count as equal, which is why
// the caller tests for an empty key itself.
bool keys_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// Runs the checks in a fixed order: the page's origin, the frame and the size before any parsing,
// then the id, the key, the command name and the arguments. The first failure ends it. Refusals up
// to and including the id check carry no id; later ones do.
std::expected<BridgeCall, BridgeRefusal> check_bridge_message(std::string_view text, const BridgeCheckContext& ctx) {
  if (!uri_has_app_origin(ctx.current_uri))
    return std::unexpected(refusal(RefusalReason::ForeignOrigin, "the page is not from the app origin"));
  if (!ctx.main_frame) return std::unexpected(refusal(RefusalReason::NotMainFrame, "not from the main frame"));
  // Tested before parsing, so an oversized message costs no parse.
  if (text.size() > kMaxBridgeMessage) return std::unexpected(refusal(RefusalReason::Malformed, "message too large"));
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object())
    return std::unexpected(refusal(RefusalReason::Malformed, "the message is not a JSON object"));
  Json& m = *parsed;

  // Read before the key and the command, so that a refusal for either of them can still be sent to
  // the call that caused it.
  std::optional<std::int64_t> id;
  // An unsigned value above the signed 64-bit maximum is turned into -1 rather than cast, so it
  // fails the range test below just as a negative id does. A fraction or a string leaves the id
  // unset.
  if (auto it = m.find("id"); it != m.end() && it->is_number_integer()) {
    // Ids are non-negative and within the range a script number holds exactly.
    std::int64_t v =
        it->is_number_unsigned()
            ? (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? -1
                   : static_cast<std::int64_t>(it->get<std::uint64_t>()))
            : it->get<std::int64_t>();
    // The upper bound is 2 to the power 53, or 9007199254740992. A script number cannot hold the
    // next integer, 9007199254740993, so an answer under that id could not be matched to its call.
    if (v >= 0 && v <= (std::int64_t{1} << 53)) id = v;
  }
  if (!id) return std::unexpected(refusal(RefusalReason::Malformed, "the message has no valid id"));

  auto key = m.find("key");
  // An empty expected key refuses every call; without that test, a message with an empty key would
  // compare equal to it.
  if (key == m.end() || !key->is_string() || !keys_equal(key->get_ref<const std::string&>(), ctx.key) ||
      ctx.key.empty())
    return std::unexpected(refusal(RefusalReason::BadKey, "missing or wrong bridge key", id));

  // The name must have 1 to 200 bytes. Whether such a command exists is not decided here.
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
      cmd->get_ref<const std::string&>().size() > 200)
    return std::unexpected(refusal(RefusalReason::Malformed, "the message has no command name", id));

  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  call.id = *id;
  // Missing and null arguments both leave call.args as BridgeCall sets it up. An array, string or
  // number is refused instead of being passed on.
  if (auto args = m.find("args"); args != m.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(refusal(RefusalReason::Malformed, "the arguments are not a JSON object", id));
    // Moved out of the parsed message, which is not read again afterwards; the command name has
    // already been copied.
    call.args = std::move(*args);
  }
  return call;
}

// Returns false only when the message itself was refused. True means the call was handled, even if
// its answer is an error such as an unknown command. Answers known at once go through answers.now,
// and results from the dispatcher through answers.later.
bool route_bridge_message(std::string_view text, const BridgeCheckContext& ctx, const std::string& window_label,
                          Dispatcher* dispatcher, const SubscribeCheck& may_subscribe, const BridgeAnswers& answers) {
  auto call = check_bridge_message(text, ctx);
  // The message is encoded as a JSON string because the page script parses whatever follows the
  // answer's header, for errors as well as results.
  auto error = [](std::int64_t id, const std::string& message) {
    return BridgeAnswer{id, false, to_json(Json(message))};
  };
  if (!call) {
    answers.log("refused a bridge call from " + window_label + ": " + call.error().message);
    // A page from a foreign origin gets no answer, and a message without a readable id cannot be
    // given one. Both leave only the log entry above.
    if (call.error().reason != RefusalReason::ForeignOrigin && call.error().id)
      answers.now(error(*call.error().id, call.error().message));
    return false;
  }
  const std::int64_t id = call->id;
  // Handled ahead of the dispatcher, so subscriptions work even when there is none.
  if (call->cmd == kBridgeListen || call->cmd == kBridgeUnlisten) {
    const bool listen = call->cmd == kBridgeListen;
    // The pointer narrows from the arguments to their event string and becomes null if either step
    // fails, so one test below covers missing arguments, a missing name and a name that is not a
    // string. It points into call->args and is used only while call is alive.
    const Json* event = call->args.is_object() ? &call->args : nullptr;
    if (event) {
      auto it = event->find("event");
      event = it != event->end() && it->is_string() ? &*it : nullptr;
    }
    if (!event || !valid_event_name(event->get_ref<const std::string&>())) {
      answers.now(error(id, "invalid event name"));
    } else if (!may_subscribe || !may_subscribe(listen)) {
      // An unset may_subscribe ends up here too, so a caller that supplies no check grants no
      // subscription.
      answers.now(error(
          id, std::string(listen ? "event:listen" : "event:unlisten") + " not allowed on window " + window_label));
    } else {
      // The subscription is reported before the answer is given, so the native side already knows
      // of it when the page's listen promise resolves. The callback is optional; the call succeeds
      // without it.
      if (answers.subscribed) answers.subscribed(listen, event->get_ref<const std::string&>());
      answers.now(BridgeAnswer{id, true, "null"});
    }
    return true;
  }
  // Without a dispatcher every other command gets an error answer, so the page's promise is
  // rejected rather than left waiting.
  if (!dispatcher) {
    answers.now(error(id, "command " + call->cmd + " not found"));
    return true;
  }
  // The result may arrive after this function has returned, so the handler holds its own copies of
  // the answer callback, the id and the command name and refers to neither call nor answers. The
  // name is needed again because command_answer_text takes it along with the result.
  dispatcher->dispatch(window_label, call->cmd, call->args,
                       [later = answers.later, id, cmd = call->cmd](CommandResult result) {
                         later(result ? BridgeAnswer{id, true, command_answer_text(cmd, *result)}
                                      : BridgeAnswer{id, false, to_json(Json(result.error()))});
                       });
  return true;
}

// The same key has to reach both bridge_world_script and BridgeCheckContext::key. If the two
// differ, every call from the page is refused with BadKey.
std::string make_bridge_key() { return random_hex(32); }

// A successful null for id 7 becomes 7,1,null. The page script reads the id up to the first comma,
// the flag one place after it and the JSON from three places after it, so the flag must stay a
// single character.
std::string answer_text(const BridgeAnswer& answer) {
  std::string s = std::to_string(answer.id);
  // The 3 is the flag with its two commas.
  s.reserve(s.size() + 3 + answer.json.size());
  s += answer.ok ? ",1," : ",0,";
  s += answer.json;
  return s;
}

// Accepts 1 to 100 bytes of ASCII letters, digits, dash, underscore, colon and slash. Dots,
// spaces, quotes and non-ASCII bytes are refused, so event:listen passes and my.event does not.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == ':' || c == '/';
    if (!ok) return false;
  }
  return true;
}

namespace {

// Replaces every occurrence of a marker. The search resumes behind the inserted text, so a value
// that contains its own marker does not loop. Later calls do scan what earlier ones inserted, so a
// value must not contain a marker that is filled after it.
void fill(std::string& s, std::string_view from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

// Builds the script that gives the page its __veskoShell object. Invoke stores a promise under a
// new id and sends the call as an event on a private node; answer finds the promise by that id,
// removes it and settles it. Calling invoke('x') with id 5 sends {"id":5,"args":{},"cmd":"x"}.
// Keep the id first: the failed function in the other script recognises a call by that opening. If
// nothing cancels the event, no one took the call, and the promise is rejected at once.
std::string bridge_user_script(std::string_view image_origin_text, std::string_view platform_name) {
  std::string s = R"JS((function () {
  'use strict';
  if (window.__veskoShell) return;
  // Own copies of everything used below, taken before any page script runs.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const parse = JSON.parse;
  const Str = String;
  const toInt = parseInt;
  const P = Promise;
  // Engines before Promise.withResolvers get the same from the constructor.
  const withResolvers = typeof Promise.withResolvers === 'function' ? Promise.withResolvers.bind(Promise) : function () {
    const call = {};
    call.promise = new P(function (resolve, reject) { call.resolve = resolve; call.reject = reject; });
    return call;
  };
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const reTest = RegExp.prototype.test;
  const encode = TextEncoder.prototype.encode;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const removeListener = EventTarget.prototype.removeEventListener;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const fillCall = CustomEvent.prototype.initCustomEvent;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const CallEvent = CustomEvent;
  const PortEvent = MouseEvent;
  const doc = document;
  const encoder = new TextEncoder();
  // JSON.stringify writes a lone surrogate as an escape from \ud800 to \udfff (lower case)
  // and a well-formed pair as itself: an escape whose backslash is not escaped is one.
  const LONE_SURROGATE = /(?:^|[^\\])(?:\\\\)*\\ud[89a-f]/;
  // Room left for the key that the bridge's own world adds.
  const MAX_BYTES = @MAX_BYTES@ - 256;
  const MAX_DEPTH = @MAX_DEPTH@;
  // Each level of nesting takes an opening and a closing character: a shorter call text
  // is never nested too deep.
  const SHALLOW = 2 * MAX_DEPTH;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  function tooDeep(value, depth) {
    if (value === null || typeof value !== 'object') return false;
    if (depth > MAX_DEPTH) return true;
    const keys = isArray(value) ? null : keysOf(value);
    const n = keys ? keys.length : value.length;
    for (let i = 0; i < n; i++) if (tooDeep(keys ? value[keys[i]] : value[i], depth + 1)) return true;
    return false;
  }
  // What the native side would refuse before it could read the call's id (so it could
  // never answer it) is refused here, with an error.
  function refusal(text, args) {
    if (apply(indexOf, text, ['\\ud']) >= 0 && apply(reTest, LONE_SURROGATE, [text])) return 'it holds an ill-formed string (a lone surrogate)';
    if (text.length >= SHALLOW && tooDeep(args, 2)) return 'it holds arguments nested deeper than ' + MAX_DEPTH + ' levels';
    if (text.length > MAX_BYTES / 3 && apply(encode, encoder, [text]).length > MAX_BYTES)
      return 'it is larger than ' + MAX_BYTES + ' bytes';
    return '';
  }
  // Calls and answers are events on a node of this script's own that no page script can
  // reach: it is handed, while the document starts, to the bridge's own world of this
  // frame, which alone can reach the native side.
  const port = doc.createElement('span');
  // One call event, filled anew for each call; a call made while it is being delivered
  // takes an event of its own.
  const callEvent = new CallEvent(@CALL_EVENT@, { cancelable: true });
  let sending = false;
  // Whether the bridge's world took the call (it cancels the event).
  function send(text) {
    if (sending) return !apply(dispatch, port, [new CallEvent(@CALL_EVENT@, { detail: text, cancelable: true })]);
    sending = true;
    apply(fillCall, callEvent, [@CALL_EVENT@, false, true, text]);
    const taken = !apply(dispatch, port, [callEvent]);
    sending = false;
    return taken;
  }
  function invoke(cmd, args) {
    const call = withResolvers();
    const id = nextId++;
    try {
      const name = Str(cmd);
      // Nothing inherited (no toJSON) takes part; the id comes first, so that the bridge's
      // world reads it without parsing the call.
      const message = { __proto__: null, id: id, args: args === undefined ? {} : args, cmd: name };
      let text = '';
      let why = '';
      try {
        text = stringify(message);
      } catch (err) {
        why = 'its arguments are not JSON (' + Str(err) + ')';
      }
      if (!why) why = refusal(text, message.args);
      if (why) {
        call.reject('the call ' + name + ' was refused: ' + why);
      } else {
        pending.set(id, call);
        if (!send(text)) {
          pending.delete(id);
          call.reject('the call ' + name + ' could not be sent: the bridge is not available');
        }
      }
    } catch (err) {
      pending.delete(id);
      call.reject(Str(err));
    }
    return call.promise;
  }
  // An answer text: "<id>,1,<JSON>" or "<id>,0,<JSON>"; its JSON is parsed once, here.
  function answer(text) {
    if (typeof text !== 'string') return;
    const comma = apply(indexOf, text, [',']);
    const id = toInt(text, 10);
    const call = comma > 0 ? pending.get(id) : undefined;
    if (!call) return;
    pending.delete(id);
    let value;
    try {
      value = parse(apply(slice, text, [comma + 3]));
    } catch (err) {
      return call.reject('the answer to a call could not be read: ' + Str(err));
    }
    if (text[comma + 1] === '1') call.resolve(value); else call.reject(value);
  }
  apply(addListener, port, [@ANSWER_EVENT@, function (event) {
    answer(apply(detailOf, event, []));
  }]);
  // The hand-over: the node is offered on the document now, and again when the bridge's
  // world says it is there (the two scripts start in either order, both before any page
  // script), until that world greets back on the node itself; it takes the first offer.
  let linked = false;
  function offer() {
    if (!linked) apply(dispatch, doc, [new PortEvent(@PORT_EVENT@, { relatedTarget: port })]);
  }
  apply(addListener, port, [@HELLO_EVENT@, function () {
    linked = true;
    apply(removeListener, doc, [@HELLO_EVENT@, offer, true]);
  }]);
  apply(addListener, doc, [@HELLO_EVENT@, offer, true]);
  offer();
  function emit(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const cb of Array.from(m.values())) {
      try { cb(payload); } catch (err) { console.error(err); }
    }
  }
  // Events come as their name and their payload's JSON text.
  function emitText(event, text) {
    let payload;
    try { payload = parse(text); } catch (err) { console.error(err); return; }
    emit(event, payload);
  }
  // The callback is in place before the subscription is asked for: the shell hands the
  // newest state of the event over as soon as it counts the page as listening, which can
  // be before the page has read the answer.
  function listen(event, callback) {
    if (typeof callback !== 'function') return P.reject('listen needs a callback');
    const name = Str(event);
    const id = nextListener++;
    if (!listeners.has(name)) listeners.set(name, new Map());
    listeners.get(name).set(id, callback);
    function drop() {
      const m = listeners.get(name);
      return !!(m && m.delete(id));
    }
    return invoke(@LISTEN@, { event: name }).then(function () {
      return function unlisten() {
        if (drop()) invoke(@UNLISTEN@, { event: name }).catch(function () {});
      };
    }, function (err) {
      drop();
      throw err;
    });
  }
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__veskoShellEmitText', Object.assign({ value: emitText }, fixed));
  Object.defineProperty(window, '__veskoShell', Object.assign({
    value: Object.freeze({ invoke: invoke, listen: listen, imageOrigin: @IMAGE_ORIGIN@, platform: @PLATFORM@ })
  }, fixed));
})();
)JS";
  // The event markers stand without quotes in the script because to_json supplies them, together
  // with any escaping. Each value thereby becomes a complete string literal.
  fill(s, "@CALL_EVENT@", to_json(Json(std::string(kBridgeCallEvent))));
  fill(s, "@ANSWER_EVENT@", to_json(Json(std::string(kBridgeAnswerEvent))));
  fill(s, "@PORT_EVENT@", to_json(Json(std::string(kBridgePortEvent))));
  fill(s, "@HELLO_EVENT@", to_json(Json(std::string(kBridgeHelloEvent))));
  fill(s, "@LISTEN@", to_json(Json(std::string(kBridgeListen))));
  fill(s, "@UNLISTEN@", to_json(Json(std::string(kBridgeUnlisten))));
  // This and the platform name come from the caller and end up as properties of the frozen object
  // the page sees.
  fill(s, "@IMAGE_ORIGIN@", to_json(Json(std::string(image_origin_text))));
  fill(s, "@PLATFORM@", to_json(Json(std::string(platform_name))));
  // Inserted as a bare number for the script's arithmetic. The script encodes a call to count its
  // bytes only when its length exceeds a third of the limit, since one UTF-16 unit takes at most
  // three bytes in UTF-8.
  fill(s, "@MAX_BYTES@", std::to_string(kMaxBridgeMessage));
  // The script starts counting at 2 for the arguments, because the message object around them is
  // already level 1.
  fill(s, "@MAX_DEPTH@", std::to_string(kMaxJsonDepth));
  return s;
}

// Builds the script that links the page's node to the native handler. It keeps the first node
// offered and greets back on it, which ends the page script's offers. For each call it cancels the
// event, which tells the page the call was taken, then splices the key in front: {"id":5} is
// posted as {"key":"...","id":5}. An empty object is treated apart because it needs no comma. The
// reply, or an error text made from the call's own id if the post fails, returns through the same
// node.
std::string bridge_world_script(std::string_view key) {
  std::string s = R"JS((function () {
  'use strict';
  // Runs in the bridge's own script world, of the top frame only: page scripts cannot
  // see or change anything here, and no other frame has this world or the handler.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler || window !== window.top) return;
  const head = '{"key":' + JSON.stringify(@KEY@);
  // The page's node of calls and answers: the first one offered, by the page's bridge
  // script while the document starts, before any page script runs.
  let port = null;
  // One answer event, filled anew for each answer; an answer given while it is being
  // delivered (a post that failed at once) takes an event of its own.
  const answerEvent = new CustomEvent(@ANSWER_EVENT@);
  let answering = false;
  // Each reply is the call's answer text, handed to the page's world as it came.
  function answer(text) {
    if (typeof text !== 'string' || text === '' || !port) return;
    if (answering) {
      port.dispatchEvent(new CustomEvent(@ANSWER_EVENT@, { detail: text }));
      return;
    }
    answering = true;
    answerEvent.initCustomEvent(@ANSWER_EVENT@, false, false, text);
    port.dispatchEvent(answerEvent);
    answering = false;
  }
  // A post that failed still answers the call (its id leads the page's text).
  function failed(text, err) {
    const id = text.startsWith('{"id":') ? parseInt(text.slice(6), 10) : NaN;
    if (id >= 0) answer(id + ',0,' + JSON.stringify('the call could not be answered: ' + String(err)));
  }
  function post(event) {
    const text = event.detail;
    if (typeof text !== 'string' || text[0] !== '{') return;
    event.preventDefault();
    let sent;
    try {
      sent = handler.postMessage(text === '{}' ? head + '}' : head + ',' + text.slice(1));
    } catch (err) {
      return failed(text, err);
    }
    sent.then(answer, function (err) { failed(text, err); });
  }
  document.addEventListener(@PORT_EVENT@, function (event) {
    const offered = event.relatedTarget;
    if (port || !offered) return;
    event.stopImmediatePropagation();
    port = offered;
    port.addEventListener(@CALL_EVENT@, post);
    port.dispatchEvent(new Event(@HELLO_EVENT@));
  }, true);
  document.dispatchEvent(new Event(@HELLO_EVENT@));
})();
)JS";
  // Goes in without quotes because the script uses it as a property name after a dot, so it has to
  // be a plain script identifier.
  fill(s, "@HANDLER@", std::string(kBridgeHandlerName));
  // Encoded here as a script literal; the script then encodes it once more when it runs, to form
  // the JSON text in head.
  fill(s, "@KEY@", to_json(Json(std::string(key))));
  // These four names must be the same constants that bridge_user_script fills in. If they
  // differed, the two scripts would not hear each other and calls would fail as not sent.
  fill(s, "@CALL_EVENT@", to_json(Json(std::string(kBridgeCallEvent))));
  fill(s, "@ANSWER_EVENT@", to_json(Json(std::string(kBridgeAnswerEvent))));
  fill(s, "@PORT_EVENT@", to_json(Json(std::string(kBridgePortEvent))));
  fill(s, "@HELLO_EVENT@", to_json(Json(std::string(kBridgeHelloEvent))));
  return s;
}

}  // namespace vesko::platform
