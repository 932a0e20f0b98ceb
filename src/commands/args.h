// Readers for the keyed inputs of a command call. Each takes the call's argument object
// (anything else counts as an object without members), the command name and the key,
// and gives the value or the error text that the page receives.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "app/overlay_placement.h"
#include "common/json.h"

namespace vesko::commands {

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
// The game window's rectangle; absent or null is an error.
ArgResult<RobloxRect> read_roblox_rect(const Json& args, std::string_view command, std::string_view key);

// The error text for a required key that the call does not carry.
std::string missing_key_error(std::string_view command, std::string_view key);
// The error text for a key whose value cannot be read, with the reader's reason.
std::string invalid_arg_error(std::string_view command, std::string_view key, std::string_view reason);

}  // namespace vesko::commands
