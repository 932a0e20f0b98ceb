// JSON text forms of the system. nlohmann::json is the value model; every JSON text the
// system writes goes through these writers, never through json::dump().
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace vesko {

using Json = nlohmann::json;

// Nesting limit for JSON that comes from outside (files, network, engine).
inline constexpr std::size_t kMaxJsonDepth = 128;

// Compact text: no white space, object members in ascending byte order of keys.
std::string to_json(const Json& value);

// Indented text (two spaces a level, ": " after keys, no trailing line break),
// the form of settings.json.
std::string to_json_pretty(const Json& value);

// Canonical text: like to_json, but member names are written as their raw bytes,
// without escaping (the client trade id hashes this text).
std::string canonical_json(const Json& value);

// The canonical text, and whether it is also the compact text of to_json (it is unless a
// member name needs escaping), for a caller that needs both and would write the value once.
struct CanonicalText {
  std::string text;
  bool is_compact = true;
};
CanonicalText canonical_json_text(const Json& value);

// Appends the JSON string form of `text` (quotes included). Invalid UTF-8 bytes are
// written as U+FFFD so the output is always valid JSON.
void append_json_string(std::string& out, std::string_view text);

// Appends the double form: shortest round trip, plain decimal for 1e-5 <= |v| < 1e16
// with at least one fractional digit, exponent form otherwise. Non-finite gives null.
void append_json_double(std::string& out, double value);

// The kind of a value in words, for error texts: "null", "a boolean", "a text",
// "an array", "an object" or "a number".
std::string json_kind_word(const Json& value);

// Parses one JSON value from outside input. Rejects trailing characters, invalid UTF-8
// and nesting deeper than `max_depth`. Never throws.
std::optional<Json> parse_json(std::string_view text, std::size_t max_depth = kMaxJsonDepth);

// Depth of the deepest array/object nesting in `text` (strings skipped), stopping early
// once it exceeds `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace vesko
