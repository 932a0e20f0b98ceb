/*
 * Packs a command line into one line of JSON and unpacks it again, keeping the order and any
 * spaces or line breaks inside an argument.
 */
#include "platform/linux/instance_args_linux.h"

#include "common/json.h"

namespace vesko::platform {

std::string encode_instance_args(const std::vector<std::string>& args) {
  Json a = Json::array();
  for (const auto& s : args) a.push_back(s);
  return to_json(a) + "\n";
}

std::optional<std::vector<std::string>> decode_instance_args(std::string_view text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.remove_suffix(1);
  auto j = parse_json(text);
  if (!j || !j->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& v : *j) {
    // One element that is not a text refuses the whole message; an empty array is valid and gives
    // an empty list.
    if (!v.is_string()) return std::nullopt;
    out.push_back(v.get<std::string>());
  }
  return out;
}

}  // namespace vesko::platform
