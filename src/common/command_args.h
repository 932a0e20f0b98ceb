// Readers for the keyed inputs of a command call. Each takes the call's argument object
// (anything else counts as an object without members), the command name and the key,
// and gives the value or the error text that the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"

namespace vesko {

template <class T>
using ArgResult = std::expected<T, std::string>;

// A string; absent or null is an error.
ArgResult<std::string> read_text(const Json& args, std::string_view command, std::string_view key);
// A string; absent or null gives none.
ArgResult<std::optional<std::string>> read_optional_text(const Json& args, std::string_view command,
                                                         std::string_view key);
// true or false; absent or null is an error.
ArgResult<bool> read_bool(const Json& args, std::string_view command, std::string_view key);
// Any JSON number as a 64-bit float; absent or null is an error.
ArgResult<double> read_number(const Json& args, std::string_view command, std::string_view key);
// An integer 0 to 2^64-1; absent or null gives none.
ArgResult<std::optional<std::uint64_t>> read_optional_count(const Json& args, std::string_view command,
                                                            std::string_view key);
// An integer 0 to 2^32-1; absent or null gives none.
ArgResult<std::optional<std::uint32_t>> read_optional_count32(const Json& args, std::string_view command,
                                                              std::string_view key);
// An integer -2^63 to 2^63-1; absent or null gives none.
ArgResult<std::optional<std::int64_t>> read_optional_int(const Json& args, std::string_view command,
                                                         std::string_view key);
// Any JSON value, null included; absent is an error.
ArgResult<Json> read_json(const Json& args, std::string_view command, std::string_view key);

// One call's arguments with the command's name: what typed argument structs read through.
// Every reader above, bound to the call, plus the two error texts for kinds of their own.
class ArgReader {
 public:
  ArgReader(const Json& args, std::string_view command) : args_(args), command_(command) {}

  std::string_view command() const { return command_; }
  // The member under `key`; null when absent (a JSON null member is returned as it is).
  const Json* member(std::string_view key) const;

  ArgResult<std::string> text(std::string_view key) const { return read_text(args_, command_, key); }
  ArgResult<std::optional<std::string>> optional_text(std::string_view key) const {
    return read_optional_text(args_, command_, key);
  }
  ArgResult<bool> boolean(std::string_view key) const { return read_bool(args_, command_, key); }
  ArgResult<double> number(std::string_view key) const { return read_number(args_, command_, key); }
  ArgResult<std::optional<std::uint64_t>> optional_count(std::string_view key) const {
    return read_optional_count(args_, command_, key);
  }
  ArgResult<std::optional<std::uint32_t>> optional_count32(std::string_view key) const {
    return read_optional_count32(args_, command_, key);
  }
  ArgResult<std::optional<std::int64_t>> optional_int(std::string_view key) const {
    return read_optional_int(args_, command_, key);
  }
  ArgResult<Json> json(std::string_view key) const { return read_json(args_, command_, key); }

  std::string missing(std::string_view key) const;
  std::string invalid(std::string_view key, std::string_view reason) const;

 private:
  const Json& args_;
  std::string_view command_;
};

// The error text for a required key that the call does not carry.
std::string missing_key_error(std::string_view command, std::string_view key);
// The error text for a key whose value cannot be read, with the reader's reason.
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vesko
