/*
 * Turns JSON values into compact, canonical or indented text, and turns text back into values
 * under a nesting limit. The writers walk a value recursively and append to one string passed down
 * by reference. They share the same code for scalars, so numbers and strings look alike in each
 * layout, and the compact and canonical forms differ only in how member names are written. On the
 * way in, a cheap scan of the nesting depth comes before the real parse, and a failure of either
 * gives an empty optional.
 */
#include "common/json.h"

#include <array>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "common/utf8.h"

namespace vesko {
namespace {

// Printable ASCII other than the quote and the backslash: written as it is.
bool plain_ascii(unsigned char c) { return c >= 0x20 && c < 0x80 && c != '"' && c != '\\'; }

// Each turn of the loop takes a run of plain bytes, one special ASCII byte or one multi-byte
// character, and each branch moves `i` forward, so the loop ends on any input.
void append_escaped(std::string& out, std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t i = 0;
  while (i < text.size()) {
    // A run of bytes written as they are goes in at once.
    std::size_t run = i;
    while (run < text.size() && plain_ascii(static_cast<unsigned char>(text[run]))) ++run;
    if (run > i) {
      out.append(text.data() + i, run - i);
      i = run;
      continue;
    }
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x80) {
      switch (c) {
        case '"':
          out += "\\\"";
          break;
        case '\\':
          out += "\\\\";
          break;
        case '\b':
          out += "\\b";
          break;
        case '\t':
          out += "\\t";
          break;
        case '\n':
          out += "\\n";
          break;
        case '\f':
          out += "\\f";
          break;
        case '\r':
          out += "\\r";
          break;
        default:
          if (c < 0x20) {
            out += "\\u00";
            out.push_back(kHex[c >> 4]);
            out.push_back(kHex[c & 0xF]);
          } else {
            out.push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(text, i);
    if (len == 0) {
      out += "\xEF\xBF\xBD";  // U+FFFD for a byte that starts no valid sequence
      // Skips just the one bad byte, so a valid character right after it is still kept.
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  out.push_back('"');
}

void append_raw_name(std::string& out, std::string_view name) {
  out.push_back('"');
  out.append(name);
  out.push_back('"');
}

// Whether the escaped form of `name` is its raw bytes: printable ASCII without quote or
// backslash, and well-formed multi-byte sequences.
bool name_needs_no_escaping(std::string_view name) {
  // Has to accept exactly what append_escaped copies unchanged. If the two drift apart,
  // canonical_json_text reports a wrong `is_compact`.
  std::size_t i = 0;
  while (i < name.size()) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x80) {
      if (!plain_ascii(c)) return false;
      ++i;
      continue;
    }
    const std::size_t len = utf8_sequence_length(name, i);
    if (len == 0) return false;
    i += len;
  }
  return true;
}

void append_scalar(std::string& out, const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      out += "null";
      break;
    case Json::value_t::boolean:
      out += v.get<bool>() ? "true" : "false";
      break;
    case Json::value_t::number_integer: {
      // The longest 64-bit integer text is 20 characters, so the conversion cannot run out of
      // room. to_chars writes no terminator, hence the append up to `r.ptr`.
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::int64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case Json::value_t::number_unsigned: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, v.get<std::uint64_t>());
      out.append(buf, r.ptr);
      break;
    }
    case Json::value_t::number_float:
      append_json_double(out, v.get<double>());
      break;
    case Json::value_t::string:
      append_escaped(out, v.get_ref<const std::string&>());
      break;
    // Binary data has no JSON form, so null keeps the output parseable.
    case Json::value_t::binary:
      out += "null";
      break;
    case Json::value_t::discarded:
      out += "null";
      break;
    default:
      break;
  }
}

enum class NameForm { Escaped, Raw };

// `raw_is_escaped`, when given, is cleared on the first raw name whose escaped form differs.
void write_compact(std::string& out, const Json& v, NameForm names, bool* raw_is_escaped = nullptr) {
  if (v.is_object()) {
    out.push_back('{');
    bool first = true;
    // nlohmann's default object is a std::map<std::string, ...>: iteration is already in
    // ascending byte order (std::char_traits<char> compares as unsigned char).
    for (auto it = v.begin(); it != v.end(); ++it) {
      if (!first) out.push_back(',');
      first = false;
      if (names == NameForm::Raw) {
        append_raw_name(out, it.key());
        // Once cleared, the flag stays cleared and later names are no longer checked.
        if (raw_is_escaped && *raw_is_escaped && !name_needs_no_escaping(it.key())) *raw_is_escaped = false;
      } else {
        append_escaped(out, it.key());
      }
      out.push_back(':');
      write_compact(out, it.value(), names, raw_is_escaped);
    }
    out.push_back('}');
  } else if (v.is_array()) {
    out.push_back('[');
    bool first = true;
    for (const auto& e : v) {
      if (!first) out.push_back(',');
      first = false;
      write_compact(out, e, names, raw_is_escaped);
    }
    out.push_back(']');
  } else {
    append_scalar(out, v);
  }
}

void indent(std::string& out, int level) { out.append(static_cast<std::size_t>(level) * 2, ' '); }

// `level` is the depth of the value itself. The caller has already indented the place where it
// starts, so only the members (level + 1) and the closing bracket (level) are indented here.
void write_pretty(std::string& out, const Json& v, int level) {
  if (v.is_object()) {
    // Without this case an empty object would be spread over several lines by the code below.
    if (v.empty()) {
      out += "{}";
      return;
    }
    out += "{\n";
    bool first = true;
    for (auto it = v.begin(); it != v.end(); ++it) {
      // The separator goes before every member but the first, so no comma trails the last one.
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      append_escaped(out, it.key());
      out += ": ";
      write_pretty(out, it.value(), level + 1);
    }
    out.push_back('\n');
    indent(out, level);
    out.push_back('}');
  } else if (v.is_array()) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += "[\n";
    bool first = true;
    for (const auto& e : v) {
      if (!first) out += ",\n";
      first = false;
      indent(out, level + 1);
      write_pretty(out, e, level + 1);
    }
    out.push_back('\n');
    indent(out, level);
    out.push_back(']');
  } else {
    append_scalar(out, v);
  }
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) { append_escaped(out, text); }

void append_json_double(std::string& out, double value) {
  // JSON has no NaN or infinity, and their text from to_chars would have no 'e' for the split
  // below.
  if (!std::isfinite(value)) {
    out += "null";
    return;
  }
  // Shortest round-trip digits and decimal exponent, from the scientific form.
  char buf[64];
  // The shortest scientific form of a double takes at most 24 characters, well inside the buffer.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(r.ptr - buf));
  bool negative = false;
  if (!sci.empty() && sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const auto epos = sci.find('e');
  std::string_view mant = sci.substr(0, epos);
  int exp10 = 0;
  const char* ebegin = sci.data() + epos + 1;
  if (*ebegin == '+') ++ebegin;  // from_chars takes no plus sign
  std::from_chars(ebegin, sci.data() + sci.size(), exp10);
  // Dropping the point leaves the bare digits: 1234.5 arrives as 1.2345e+03 and gives digits 12345
  // with exp10 3.
  std::string digits;
  for (char c : mant) {
    if (c != '.') digits.push_back(c);
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  if (negative) out.push_back('-');
  const double mag = std::fabs(value);
  // Zero would miss the plain decimal range below and come out in exponent form. The sign is
  // already written, so negative zero gives -0.0.
  if (mag == 0.0) {
    out += "0.0";
    return;
  }
  if (mag >= 1e-5 && mag < 1e16) {
    // Plain decimal: the point sits after (exp10 + 1) digits.
    const int point = exp10 + 1;
    const int n = static_cast<int>(digits.size());
    // Values below one need zeros after the point: 0.00012 has digits 12 and exp10 -4, so point is
    // -3 and three zeros go in before the digits.
    if (point <= 0) {
      out += "0.";
      out.append(static_cast<std::size_t>(-point), '0');
      out += digits;
    } else if (point >= n) {
      // Whole numbers are filled up with zeros: 1500 has digits 15 and point 4, so two zeros
      // follow. The ".0" makes a parser read the number back as a double, not an integer.
      out += digits;
      out.append(static_cast<std::size_t>(point - n), '0');
      out += ".0";
    } else {
      // The point falls inside the digits: 12345 with point 4 gives 1234.5.
      out.append(digits, 0, static_cast<std::size_t>(point));
      out.push_back('.');
      out.append(digits, static_cast<std::size_t>(point), std::string::npos);
    }
    return;
  }
  // Exponent form, with neither a plus sign nor padding in the exponent: 1.5e+16 becomes 1.5e16
  // and 1e-07 becomes 1e-7.
  out.push_back(digits[0]);
  if (digits.size() > 1) {
    out.push_back('.');
    out.append(digits, 1, std::string::npos);
  }
  out.push_back('e');
  char ebuf[8];
  auto er = std::to_chars(ebuf, ebuf + sizeof ebuf, exp10);
  out.append(ebuf, er.ptr);
}

std::string to_json(const Json& value) {
  std::string out;
  write_compact(out, value, NameForm::Escaped);
  return out;
}

std::string canonical_json(const Json& value) {
  std::string out;
  write_compact(out, value, NameForm::Raw);
  return out;
}

CanonicalText canonical_json_text(const Json& value) {
  CanonicalText out;
  // `is_compact` starts out true and the writer can only clear it, so a value without any object
  // members keeps it true.
  write_compact(out.text, value, NameForm::Raw, &out.is_compact);
  return out;
}

std::string to_json_pretty(const Json& value) {
  std::string out;
  write_pretty(out, value, 0);
  return out;
}

std::string json_kind_word(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "a boolean";
    case Json::value_t::string:
      return "a text";
    case Json::value_t::array:
      return "an array";
    case Json::value_t::object:
      return "an object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "a number";
    // Binary and discarded values end up here.
    default:
      return "an unsupported value";
  }
}

// Works through the bytes in one loop without recursion, so deeply nested text costs no stack. It
// does not validate: brackets are not matched by kind, and malformed text is left for the parser
// to reject.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit) {
  std::size_t depth = 0, deepest = 0;
  bool in_string = false, escaped = false;
  for (char c : text) {
    if (in_string) {
      // The byte after a backslash never ends the string. In "\\" the second backslash is used up
      // here, so the quote after it does close the string.
      if (escaped) {
        escaped = false;
      } else if (c == '\\') {
        escaped = true;
      } else if (c == '"') {
        in_string = false;
      }
      continue;
    }
    if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      if (++depth > deepest) {
        deepest = depth;
        // Depth grows by one at a time, so the early result is limit + 1: with limit 2, "[[["
        // returns 3.
        if (deepest > limit) return deepest;
      }
    } else if ((c == ']' || c == '}') && depth > 0) {
      // A stray closing bracket at depth zero is ignored, as the unsigned counter would wrap
      // around.
      --depth;
    }
  }
  return deepest;
}

std::optional<Json> parse_json(std::string_view text, std::size_t max_depth) {
  // Has to come before the parse, so that no value nested deeper than `max_depth` is built. This
  // also bounds how deep the recursive writers go on a parsed value.
  if (json_nesting_depth(text, max_depth) > max_depth) return std::nullopt;
  // With exceptions off, a syntax error gives a discarded value, which becomes nullopt. The text
  // "null" is different: it gives an optional that holds a JSON null.
  Json out = Json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
  if (out.is_discarded()) return std::nullopt;
  return out;
}

}  // namespace vesko
