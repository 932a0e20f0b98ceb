/*
 * Builds and checks the text that passes between app pages and the native side. bridge_user_script
 * produces the page half, which posts calls as JSON text with an id and the key;
 * check_bridge_message turns such a text into a BridgeCall or a refusal. Answers and events travel
 * back as small scripts from resolve_script and emit_script, which call functions the page half
 * has defined, so that half must be in place first. The origin helpers decide which addresses
 * count as app pages, and the last two functions carry an argument list as one line of JSON.
 * Nothing here keeps state between calls; the waiting calls and listeners live in the page script.
 */
#include "platform/linux/shell_bridge.h"

#include <limits>

#include "common/crypto.h"

namespace vesko::platform {

std::string app_origin() { return std::string(kAppScheme) + "://" + std::string(kAppHost); }
// Shares the host with app_origin(), so only the scheme can tell the two origins apart.
std::string image_origin() { return std::string(kImageScheme) + "://" + std::string(kAppHost); }

// Leading slashes are dropped because one is added back: "/a.html", "//a.html" and "a.html" all
// give the same address, and an empty path gives the origin followed by "/".
std::string app_page_uri(std::string_view page_path) {
  while (!page_path.empty() && page_path.front() == '/') page_path.remove_prefix(1);
  return app_origin() + "/" + std::string(page_path);
}

namespace {

// Folds only A to Z, whatever the locale; all other bytes must match exactly.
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

// `id` stays empty for refusals made before a valid id was read; with an id, the caller can tie
// the refusal to the waiting call.
BridgeRefusal refusal(RefusalReason r, std::string message, std::optional<std::int64_t> id = std::nullopt) {
  return BridgeRefusal{r, "bridge call refused: " + std::move(message), id};
}

}  // namespace

// Compares the whole authority, everything between "://" and the first "/", "?" or "#". A user
// part or a port therefore makes it differ from the bare host, and an address without "://" fails
// at once.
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

// Gathers differences in `diff` instead of returning at the first one, so the time taken does not
// tell how many leading bytes matched. Unequal lengths set `diff` to 1 beforehand, which later ORs
// cannot clear. Two empty strings count as equal.
bool keys_equal(std::string_view a, std::string_view b) {
  unsigned char diff = a.size() == b.size() ? 0 : 1;
  const size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

// The order matters. Origin, frame and size are tested before any parsing, so an oversized text
// never reaches the parser. The id is read before the key and the command, so that refusals from
// there on can carry it.
std::expected<BridgeCall, BridgeRefusal> check_bridge_message(std::string_view text, const BridgeCheckContext& ctx) {
  if (!uri_has_app_origin(ctx.current_uri))
    return std::unexpected(refusal(RefusalReason::ForeignOrigin, "the page is not from the app origin"));
  if (!ctx.main_frame) return std::unexpected(refusal(RefusalReason::NotMainFrame, "not from the main frame"));
  if (text.size() > kMaxBridgeMessage) return std::unexpected(refusal(RefusalReason::Malformed, "message too large"));
  auto parsed = parse_json(text);
  if (!parsed || !parsed->is_object())
    return std::unexpected(refusal(RefusalReason::Malformed, "the message is not a JSON object"));
  const Json& m = *parsed;

  std::optional<std::int64_t> id;
  // Accepts JSON integers only: 5 passes, while 5.0 and "5" leave `id` empty. An unsigned value
  // too big for int64 is turned into -1 so that the range test below rejects it instead of the
  // cast wrapping.
  if (auto it = m.find("id"); it != m.end() && it->is_number_integer()) {
    // Ids are non-negative and within the range a script number holds exactly.
    std::int64_t v = it->is_number_unsigned()
                         ? (it->get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())
                                ? -1
                                : static_cast<std::int64_t>(it->get<std::uint64_t>()))
                         : it->get<std::int64_t>();
    // The upper bound is inclusive: 9007199254740992 is accepted, 9007199254740993 is not.
    if (v >= 0 && v <= (std::int64_t{1} << 53)) id = v;
  }
  if (!id) return std::unexpected(refusal(RefusalReason::Malformed, "the message has no valid id"));

  auto key = m.find("key");
  // The type test must precede get_ref, which throws on a value that is not a string. The test for
  // an empty ctx.key is needed because keys_equal would match an empty key in the message; with
  // it, no call passes while no key is set.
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
  // Missing and null arguments are treated alike and leave call.args as constructed; an array or a
  // plain value is refused.
  if (auto args = m.find("args"); args != m.end() && !args->is_null()) {
    if (!args->is_object())
      return std::unexpected(refusal(RefusalReason::Malformed, "the arguments are not a JSON object", id));
    call.args = *args;
  }
  return call;
}

std::string make_bridge_key() { return random_hex(32); }

// `json_text` is inserted unquoted and must already be valid JSON. Id 7 with ok and "null" gives
// window.__veskoShellResolve(7,true,null); and the page ignores an id it no longer has pending.
std::string resolve_script(std::int64_t id, bool ok, std::string_view json_text) {
  std::string s = "window.__veskoShellResolve(";
  s += std::to_string(id);
  s += ok ? ",true," : ",false,";
  s += json_text;
  s += ");";
  return s;
}

// Only the event name is encoded here; the payload must arrive as JSON. Event "a:b" with payload
// "{}" gives window.__veskoShellEmit("a:b",{});
std::string emit_script(std::string_view event, std::string_view payload_json) {
  std::string s = "window.__veskoShellEmit(";
  s += to_json(Json(std::string(event)));
  s += ",";
  s += payload_json;
  s += ");";
  return s;
}

// Allows 1 to 100 ASCII characters: "tray:open" passes, "tray open" fails at the space.
bool valid_event_name(std::string_view name) {
  if (name.empty() || name.size() > 100) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
              c == ':' || c == '/';
    if (!ok) return false;
  }
  return true;
}

std::string bridge_user_script(std::string_view key, std::string_view image_origin_text,
                               std::string_view platform_name) {
  // The script leaves early if __veskoShell exists, so a second run keeps the pending calls. Byte
  // length is measured only above a third of the limit, since a UTF-16 unit needs at most three
  // UTF-8 bytes: under a limit of 300, a text of 100 units always fits. Depth counts the message
  // object as level 1, so its arguments start at 2. A listener is added only after the native side
  // has accepted the listen call.
  std::string s = R"JS((function () {
  'use strict';
  if (window.__veskoShell) return;
  const handler = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.@HANDLER@;
  if (!handler) return;
  // Own copies of everything used below, taken before any page script runs: a page that
  // replaces JSON.stringify (or the others) later sees neither the key nor the calls.
  const post = handler.postMessage.bind(handler);
  const apply = Reflect.apply;
  const stringify = JSON.stringify;
  const Str = String;
  const P = Promise;
  const isArray = Array.isArray;
  const keysOf = Object.keys;
  const reTest = RegExp.prototype.test;
  const encode = TextEncoder.prototype.encode;
  const encoder = new TextEncoder();
  const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?:^|[^\uD800-\uDBFF])[\uDC00-\uDFFF]/;
  const MAX_BYTES = @MAX_BYTES@;
  const MAX_DEPTH = @MAX_DEPTH@;
  const KEY = @KEY@;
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
  function invoke(cmd, args) {
    return new P(function (resolve, reject) {
      const id = nextId++;
      try {
        const message = { args: args === undefined ? {} : args, cmd: Str(cmd), id: id, key: KEY };
        const why = problem(message.cmd, 1) || problem(message.args, 2);
        if (why) return reject('the call ' + message.cmd + ' was refused: it holds ' + why);
        const text = stringify(message);
        if (text.length > MAX_BYTES / 3 && apply(encode, encoder, [text]).length > MAX_BYTES)
          return reject('the call ' + message.cmd + ' was refused: it is larger than ' + MAX_BYTES + ' bytes');
        pending.set(id, { resolve: resolve, reject: reject });
        post(text);
      } catch (err) {
        pending.delete(id);
        reject(Str(err));
      }
    });
  }
  function resolveCall(id, ok, value) {
    const p = pending.get(id);
    if (!p) return;
    pending.delete(id);
    if (ok) p.resolve(value); else p.reject(value);
  }
  function emit(event, payload) {
    const m = listeners.get(event);
    if (!m) return;
    for (const cb of Array.from(m.values())) {
      try { cb(payload); } catch (err) { console.error(err); }
    }
  }
  function listen(event, callback) {
    if (typeof callback !== 'function') return Promise.reject('listen needs a callback');
    return invoke(@LISTEN@, { event: String(event) }).then(function () {
      const id = nextListener++;
      if (!listeners.has(event)) listeners.set(event, new Map());
      listeners.get(event).set(id, callback);
      return function unlisten() {
        const m = listeners.get(event);
        if (m && m.delete(id)) invoke(@UNLISTEN@, { event: String(event) }).catch(function () {});
      };
    });
  }
  const fixed = { writable: false, configurable: false, enumerable: false };
  Object.defineProperty(window, '__veskoShellResolve', Object.assign({ value: resolveCall }, fixed));
  Object.defineProperty(window, '__veskoShellEmit', Object.assign({ value: emit }, fixed));
  Object.defineProperty(window, '__veskoShell', Object.assign({
    value: Object.freeze({ invoke: invoke, listen: listen, imageOrigin: @IMAGE_ORIGIN@, platform: @PLATFORM@ })
  }, fixed));
})();
)JS";
  // Replaces the first occurrence only and does nothing when the marker is absent, so a marker may
  // stand just once in the template. The leading "@" keeps "@LISTEN@" from matching inside
  // "@UNLISTEN@".
  auto replace = [&](std::string_view from, const std::string& to) {
    auto pos = s.find(from);
    if (pos != std::string::npos) s.replace(pos, from.size(), to);
  };
  replace("@HANDLER@", std::string(kBridgeHandlerName));
  // JSON encoding supplies the quotes and escapes, so the template has none around these markers.
  // The handler name goes in bare after a dot and must be a valid script identifier.
  replace("@KEY@", to_json(Json(std::string(key))));
  replace("@LISTEN@", to_json(Json(std::string(kBridgeListen))));
  replace("@UNLISTEN@", to_json(Json(std::string(kBridgeUnlisten))));
  replace("@IMAGE_ORIGIN@", to_json(Json(std::string(image_origin_text))));
  replace("@PLATFORM@", to_json(Json(std::string(platform_name))));
  replace("@MAX_BYTES@", std::to_string(kMaxBridgeMessage));
  replace("@MAX_DEPTH@", std::to_string(kMaxJsonDepth));
  return s;
}

// JSON keeps argument boundaries intact: "a" and "b c" stay two entries, and a newline inside an
// argument is written escaped.
std::string encode_instance_args(const std::vector<std::string>& args) {
  Json a = Json::array();
  for (const auto& s : args) a.push_back(s);
  return to_json(a) + "\n";
}

// All or nothing: one entry that is not a string discards the whole list. An empty array yields an
// empty list, which is distinct from nullopt.
std::optional<std::vector<std::string>> decode_instance_args(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto j = parse_json(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *j) {
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace vesko::platform
