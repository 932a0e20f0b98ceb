// The answer to a request of a scheme the shell serves (pages, item images).
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace vesko {

struct ServedPage {
  int status = 200;  // 200 or 404
  std::string content_type;
  std::string body;
  // When set, exactly these response headers are sent (the content type among them).
  std::vector<std::pair<std::string, std::string>> headers;
};

}  // namespace vesko
