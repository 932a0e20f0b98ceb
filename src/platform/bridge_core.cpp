#include "platform/bridge_core.h"

#include <limits>

#include "common/crypto.h"

namespace vesko::platform {

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }
std::string image_origin() { return std::string(kImageScheme) + "://" + std::string(kAppHost); }

std::string app_page_uri(std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  return app_origin() + "/" + std::string(page_path);
}

namespace {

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

BridgeRefusal refusal(RefusalReason r, std::string message, std::optional<std::int64_t> id = std::nullopt) {
  return BridgeRefusal{r, "bridge call refused: " + std::move(message), id};
}

}  // namespace

bool uri_has_app_origin(std::string_view uri) {
  auto sep = uri.find("://");
  if (sep == std::string_view::npos || !iequals(uri.substr(0, sep), kAppScheme)) return false;
  std::string_view rest = uri.substr(sep + 3);
  auto end = rest.find_first_of("/?#");
  std::string_view authority = rest.substr(0, end);
  // No user part, no port, exactly the app host.
  return iequals(authority, kAppHost);
}

std::string uri_path(std::string_view uri) {
  auto sep = uri.find("://");
  std::string_view rest = sep == std::string_view::npos ? uri : uri.substr(sep + 3);
  auto slash = rest.find('/');
  if (slash == std::string_view::npos) return "/";
  std::string_view path = rest.substr(slash);
  if (auto cut = path.find_first_of("?#"); cut != std::string_view::npos) path = path.substr(0, cut);
  return path.empty() ? std::string("/") : std::string(path);
}

bool keys_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::expected<BridgeCall, BridgeRefusal> check_bridge_message(std::string_view text, const BridgeCheckContext& ctx) {
  if (!uri_has_app_origin(ctx.current_uri))
    return std::unexpected(refusal(RefusalReason::ForeignOrigin, "the page is not from the app origin"));
  if (!ctx.main_frame) return std::unexpected(refusal(RefusalReason::NotMainFrame, "not from the main frame"));
  if (text.size() > kMaxBridgeMessage) return std::unexpected(refusal(RefusalReason::Malformed, "message too large"));
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object())
    return std::unexpected(refusal(RefusalReason::Malformed, "the message is not a JSON object"));
  Json& m = *parsed;

  std::optional<std::int64_t> id;
  if (auto it = m.find("id"); it != m.end() && it->is_number_integer()) {
    // Ids are non-negative and within the range a script number holds exactly.
    std::int64_t v =
        it->is_number_unsigned()
            ? (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                   ? -1
                   : static_cast<std::int64_t>(it->get<std::uint64_t>()))
            : it->get<std::int64_t>();
    if (v >= 0 && v <= (std::int64_t{1} << 53)) id = v;
  }
  if (!id) return std::unexpected(refusal(RefusalReason::Malformed, "the message has no valid id"));

  auto key = m.find("key");
  if (key == m.end() || !key->is_string() || !keys_equal(key->get_ref<const std::string&>(), ctx.key) ||
      ctx.key.empty())
    return std::unexpected(refusal(RefusalReason::BadKey, "missing or wrong bridge key", id));

  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string() || cmd->get_ref<const std::string&>().empty() ||
      cmd->get_ref<const std::string&>().size() > 200)
    return std::unexpected(refusal(RefusalReason::Malformed, "the message has no command name", id));

  BridgeCall call;
  call.cmd = cmd->get<std::string>();
  call.id = *id;
  if (auto args = m.find("args"); args != m.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(refusal(RefusalReason::Malformed, "the arguments are not a JSON object", id));
    call.args = std::move(*args);
  }
  return call;
}

bool route_bridge_message(std::string_view text, const BridgeCheckContext& ctx, const std::string& window_label,
                          Dispatcher* dispatcher, const SubscribeCheck& may_subscribe, const BridgeAnswers& answers) {
  auto call = check_bridge_message(text, ctx);
  auto error = [](std::int64_t id, const std::string& message) {
    return BridgeAnswer{id, false, to_json(Json(message))};
  };
  if (!call) {
    answers.log("refused a bridge call from " + window_label + ": " + call.error().message);
    if (call.error().reason != RefusalReason::ForeignOrigin && call.error().id)
      answers.now(error(*call.error().id, call.error().message));
    return false;
  }
  const std::int64_t id = call->id;
  if (call->cmd == kBridgeListen || call->cmd == kBridgeUnlisten) {
    const bool listen = call->cmd == kBridgeListen;
    const Json* event = call->args.is_object() ? &call->args : nullptr;
    if (event) {
      auto it = event->find("event");
      event = it != event->end() && it->is_string() ? &*it : nullptr;
    }
    if (!event || !valid_event_name(event->get_ref<const std::string&>())) {
      answers.now(error(id, "invalid event name"));
    } else if (!may_subscribe || !may_subscribe(listen)) {
      answers.now(error(
          id, std::string(listen ? "event:listen" : "event:unlisten") + " not allowed on window " + window_label));
    } else {
      if (answers.subscribed) answers.subscribed(listen, event->get_ref<const std::string&>());
      answers.now(BridgeAnswer{id, true, "null"});
    }
    return true;
  }
  if (!dispatcher) {
    answers.now(error(id, "command " + call->cmd + " not found"));
    return true;
  }
  dispatcher->dispatch(window_label, call->cmd, call->args,
                       [later = answers.later, id, cmd = call->cmd](CommandResult result) {
                         later(result ? BridgeAnswer{id, true, command_answer_text(cmd, *result)}
                                      : BridgeAnswer{id, false, to_json(Json(result.error()))});
                       });
  return true;
}

std::string make_bridge_key() { return random_hex(32); }

std::string answer_text(const BridgeAnswer& answer) {
  std::string s = std::to_string(answer.id);
  s.reserve(s.size() + 3 + answer.json.size());
  s += answer.ok ? ",1," : ",0,";
  s += answer.json;
  return s;
}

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

void fill(std::string& s, std::string_view from, const std::string& to) {
  for (auto pos = s.find(from); pos != std::string::npos; pos = s.find(from, pos + to.size()))
    s.replace(pos, from.size(), to);
}

}  // namespace

std::string bridge_user_script(std::string_view image_origin_text, std::string_view platform_name) {
  std::string s = R"JS((function () {
  'use strict';
  if (window.__veskoShell) return;
  // Own copies of everything used below, taken before any page script runs.
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const create = Object.create;
  const parse = JSON.parse;
  const Str = String;
  const P = Promise;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const reTest = RegExp.prototype.test;
  const encode = TextEncoder.prototype.encode;
  const dispatch = EventTarget.prototype.dispatchEvent;
  const addListener = EventTarget.prototype.addEventListener;
  const stopEvent = Event.prototype.stopImmediatePropagation;
  const detailOf = Object.getOwnPropertyDescriptor(CustomEvent.prototype, 'detail').get;
  const indexOf = String.prototype.indexOf;
  const slice = String.prototype.slice;
  const charAt = String.prototype.charAt;
  const CallEvent = CustomEvent;
  const doc = document;
  const encoder = new TextEncoder();
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  // Room left for the key that the bridge's own world adds.
  const MAX_BYTES = @MAX_BYTES@ - 256;
  const MAX_DEPTH = @MAX_DEPTH@;
  const pending = new Map();
  const listeners = new Map();
  let nextId = 1;
  let nextListener = 1;
  // What the native side would refuse before it could read the call's id (so it could
  // never answer it) is refused here, with an error.
  function problem(value, depth) {
    if (typeof value === 'string') return apply(reTest, LONE_SURROGATE, [value]) ? 'an ill-formed string (a lone surrogate)' : '';
    if (value === null || typeof value !== 'object') return '';
    if (depth > MAX_DEPTH) return 'arguments nested deeper than ' + MAX_DEPTH + ' levels';
    const keys = isArray(value) ? null : keysOf(value);
    const n = keys ? keys.length : value.length;
    for (let i = 0; i < n; i++) {
      if (keys && apply(reTest, LONE_SURROGATE, [keys[i]])) return 'an ill-formed string (a lone surrogate)';
      const p = problem(keys ? value[keys[i]] : value[i], depth + 1);
      if (p) return p;
    }
    return '';
  }
  // The call goes to the bridge's own script world of this frame, which alone can reach
  // the native side; it takes the call (cancels the event) or the bridge is not there.
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      const id = nextId++;
      const name = Str(cmd);
      try {
        const message = create(null);  // nothing inherited (no toJSON) takes part
        message.id = id;  // first, so that the bridge's world reads it without parsing the call
        message.args = args === undefined ? {} : args;
        message.cmd = name;
        const why = problem(message.cmd, 1) || problem(message.args, 2);
        if (why) return reject('the call ' + name + ' was refused: it holds ' + why);
        const text = stringify(message);
        if (text.length > MAX_BYTES / 3 && apply(encode, encoder, [text]).length > MAX_BYTES)
          return reject('the call ' + name + ' was refused: it is larger than ' + MAX_BYTES + ' bytes');
        pending.set(id, { resolve: resolve, reject: reject });
        if (apply(dispatch, doc, [new CallEvent(@CALL_EVENT@, { detail: text, cancelable: true })])) {
          pending.delete(id);
          reject('the call ' + name + ' could not be sent: the bridge is not available');
        }
      } catch (err) {
        pending.delete(id);
        reject(Str(err));
      }
    });
  }
  // An answer text: "<id>,1,<JSON>" or "<id>,0,<JSON>"; its JSON is parsed once, here.
  function answer(text) {
    if (typeof text !== 'string') return;
    const comma = apply(indexOf, text, [',']);
    const id = +apply(slice, text, [0, comma]);
    const p = comma > 0 ? pending.get(id) : undefined;
    if (!p) return;
    pending.delete(id);
    let value;
    try {
      value = parse(apply(slice, text, [comma + 3]));
    } catch (err) {
      return p.reject('the answer to a call could not be read: ' + Str(err));
    }
    if (apply(charAt, text, [comma + 1]) === '1') p.resolve(value); else p.reject(value);
  }
  apply(addListener, doc, [@ANSWER_EVENT@, function (event) {
    apply(stopEvent, event, []);
    answer(apply(detailOf, event, []));
  }, true]);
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
  fill(s, "@CALL_EVENT@", to_json(Json(std::string(kBridgeCallEvent))));
  fill(s, "@ANSWER_EVENT@", to_json(Json(std::string(kBridgeAnswerEvent))));
  fill(s, "@LISTEN@", to_json(Json(std::string(kBridgeListen))));
  fill(s, "@UNLISTEN@", to_json(Json(std::string(kBridgeUnlisten))));
  fill(s, "@IMAGE_ORIGIN@", to_json(Json(std::string(image_origin_text))));
  fill(s, "@PLATFORM@", to_json(Json(std::string(platform_name))));
  fill(s, "@MAX_BYTES@", std::to_string(kMaxBridgeMessage));
  fill(s, "@MAX_DEPTH@", std::to_string(kMaxJsonDepth));
  return s;
}

std::string bridge_world_script(std::string_view key) {
  std::string s = R"JS((function () {
  'use strict';
  // Runs in the bridge's own script world, of the top frame only: page scripts cannot
  // see or change anything here, and no other frame has this world or the handler.
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler || window !== window.top) return;
  const head = '{"key":' + JSON.stringify(@KEY@);
  // Each reply is the call's answer text, handed to the page's world as it came.
  function answer(text) {
    if (typeof text === 'string' && text !== '')
      document.dispatchEvent(new CustomEvent(@ANSWER_EVENT@, { detail: text }));
  }
  // A post that failed still answers the call (its id leads the page's text).
  function failed(text, err) {
    const id = text.startsWith('{"id":') ? parseInt(text.slice(6), 10) : NaN;
    if (id >= 0) answer(id + ',0,' + JSON.stringify('the call could not be answered: ' + String(err)));
  }
  document.addEventListener(@CALL_EVENT@, function (event) {
    const text = event.detail;
    if (typeof text !== 'string' || text[0] !== '{') return;
    event.stopImmediatePropagation();
    event.preventDefault();
    let sent;
    try {
      sent = handler.postMessage(text === '{}' ? head + '}' : head + ',' + text.slice(1));
    } catch (err) {
      return failed(text, err);
    }
    sent.then(answer, function (err) { failed(text, err); });
  }, true);
})();
)JS";
  fill(s, "@HANDLER@", std::string(kBridgeHandlerName));
  fill(s, "@KEY@", to_json(Json(std::string(key))));
  fill(s, "@CALL_EVENT@", to_json(Json(std::string(kBridgeCallEvent))));
  fill(s, "@ANSWER_EVENT@", to_json(Json(std::string(kBridgeAnswerEvent))));
  return s;
}

}  // namespace vesko::platform
