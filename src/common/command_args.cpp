/*
 * Turns one member of a call's argument object into a typed value or an error text. Each free
 * reader first looks the key up with member, and a value of the wrong kind ends in
 * invalid_arg_error, which names the key and the command. The integer readers are read_integer
 * with different types, so they differ only in range. No state is kept here; ArgReader's methods
 * pass its bound arguments and command name to the same functions.
 */
#include "common/command_args.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace vesko {
namespace {

std::string quoted(std::string_view key) {
  std::string out;
  append_json_string(out, key);
  return out;
}

std::string kind_of(const Json& v) { return json_kind_word(v); }

// The member under `key`, or null for an absent one.
const Json* member(const Json& args, std::string_view key) {
  if (!args.is_object()) return nullptr;
  auto it = args.find(std::string(key));
  // The pointer leads into args, so it holds only while that object lives unchanged.
  return it == args.end() ? nullptr : &*it;
}

std::string number_text(const Json& v) {
  if (v.is_number_float()) {
    std::string s;
    append_json_double(s, v.get<double>());
    return s;
  }
  return to_json(v);
}

// Reads an integer kind whose range is that of T. A float is taken only when it has no
// fraction; absent or null gives none.
template <class T>
ArgResult<std::optional<T>> read_integer(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v || v->is_null()) return std::optional<T>{};
  constexpr auto lo = std::numeric_limits<T>::min();
  constexpr auto hi = std::numeric_limits<T>::max();
  // Dereferences v, so it may be called only after the null check above.
  const auto out_of_range = [&] {
    return std::unexpected(invalid_arg_error(
        command, key, number_text(*v) + " is out of range (" + std::to_string(lo) + " to " + std::to_string(hi) + ")"));
  };
  // Must come before the is_number_integer test, which also holds for unsigned values: 2^63 read
  // there as a signed 64-bit integer would turn negative and be refused as a count.
  if (v->is_number_unsigned()) {
    const auto u = v->get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(hi)) return out_of_range();
    return std::optional<T>(static_cast<T>(u));
  }
  if (v->is_number_integer()) {
    const auto i = v->get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
      // The sign is tested before the cast, because -1 cast to 64 unsigned bits is 2^64-1 and
      // would pass as a valid count.
      if (i < 0 || static_cast<std::uint64_t>(i) > static_cast<std::uint64_t>(hi)) return out_of_range();
    } else {
      if (i < static_cast<std::int64_t>(lo) || i > static_cast<std::int64_t>(hi)) return out_of_range();
    }
    return std::optional<T>(static_cast<T>(i));
  }
  if (v->is_number_float()) {
    const double d = v->get<double>();
    // Infinity equals its own trunc, so it needs the isfinite test. 3.0 goes on to the range
    // check, while 3.5 is refused as no integer.
    if (!std::isfinite(d) || std::trunc(d) != d) {
      return std::unexpected(invalid_arg_error(command, key, "expected an integer, got " + number_text(*v)));
    }
    // 2^64 and 2^63 are exact doubles: the upper bound is exclusive against them.
    const double lo_d = static_cast<double>(lo);
    // digits leaves out the sign bit, so this is 2^32, 2^64 or 2^63 for the three types read here.
    // Converting the 64-bit hi itself would round it up, 2^64-1 becoming 2^64.
    const double hi_excl = std::ldexp(1.0, std::numeric_limits<T>::digits);
    // Has to precede the cast: converting a double outside the range of T is undefined behaviour.
    if (d < lo_d || d >= hi_excl) return out_of_range();
    return std::optional<T>(static_cast<T>(d));
  }
  // Strings are not parsed, so "5" ends here as well.
  return std::unexpected(invalid_arg_error(command, key, "expected an integer, got " + kind_of(*v)));
}

}  // namespace

std::string missing_key_error(std::string_view command, std::string_view key) {
  return "command " + std::string(command) + " is missing the required key " + quoted(key);
}

std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view reason) {
  return "invalid argument " + quoted(key) + " of command " + std::string(command) + ": " + std::string(reason);
}

ArgResult<std::string> read_text(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::unexpected(missing_key_error(command, key));
  // A JSON null counts as present, so it is reported as an invalid argument and not as a missing
  // key.
  if (!v->is_string()) return std::unexpected(invalid_arg_error(command, key, "expected a text, got " + kind_of(*v)));
  return v->get<std::string>();
}

ArgResult<std::optional<std::string>> read_optional_text(const Json& args, std::string_view command,
                                                         std::string_view key) {
  const Json* v = member(args, key);
  if (!v || v->is_null()) return std::optional<std::string>{};
  if (!v->is_string()) return std::unexpected(invalid_arg_error(command, key, "expected a text, got " + kind_of(*v)));
  return std::optional<std::string>(v->get<std::string>());
}

ArgResult<bool> read_bool(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::unexpected(missing_key_error(command, key));
  // Numbers do not stand in for booleans: 0 and 1 are errors.
  if (!v->is_boolean()) {
    return std::unexpected(invalid_arg_error(command, key, "expected a boolean, got " + kind_of(*v)));
  }
  return v->get<bool>();
}

ArgResult<double> read_number(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::unexpected(missing_key_error(command, key));
  if (!v->is_number()) return std::unexpected(invalid_arg_error(command, key, "expected a number, got " + kind_of(*v)));
  // Integers beyond 2^53 may lose their last digits here: 2^53+1 reads as 2^53.
  return v->get<double>();
}

ArgResult<std::optional<std::uint64_t>> read_optional_count(const Json& args, std::string_view command,
                                                            std::string_view key) {
  return read_integer<std::uint64_t>(args, command, key);
}

ArgResult<std::optional<std::uint32_t>> read_optional_count32(const Json& args, std::string_view command,
                                                              std::string_view key) {
  return read_integer<std::uint32_t>(args, command, key);
}

ArgResult<std::optional<std::int64_t>> read_optional_int(const Json& args, std::string_view command,
                                                         std::string_view key) {
  return read_integer<std::int64_t>(args, command, key);
}

ArgResult<Json> read_json(const Json& args, std::string_view command, std::string_view key) {
  const Json* v = member(args, key);
  if (!v) return std::unexpected(missing_key_error(command, key));
  // Returns a copy, so the result may outlive args.
  return *v;
}

// The qualifier is needed: a plain member would name this method instead of the free function.
const Json* ArgReader::member(std::string_view key) const { return vesko::member(args_, key); }

std::string ArgReader::missing(std::string_view key) const { return missing_key_error(command_, key); }

std::string ArgReader::invalid(std::string_view key, std::string_view reason) const {
  return invalid_arg_error(command_, key, reason);
}

}  // namespace vesko
