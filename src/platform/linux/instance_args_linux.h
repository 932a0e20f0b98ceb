// The single-instance hand-over message of the Linux shell: the command line as a JSON
// array of texts and a newline. Decoding refuses anything else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesko::platform {

std::string encode_instance_args(const std::vector<std::string>& args);
std::optional<std::vector<std::string>> decode_instance_args(std::string_view text);

}  // namespace vesko::platform
