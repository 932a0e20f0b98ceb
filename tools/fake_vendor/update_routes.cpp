// The update service: the newest release and its installer.
//
//   <root>/update/latest.json   body of /api/overlay/latest, when present (taken as is)
//   <root>/update/mode          otherwise the release offered, one of
//                                 newer, equal, older                  (with the digest)
//                                 newer-no-digest, equal-no-digest, older-no-digest
//                                 newer-wrong-digest                   (a digest of other bytes)
//                               relative to <root>/update/current (default 3.7.28);
//                               without a mode file (and no latest.json) the release of the
//                               self-update feed (feed_routes.cpp) is offered, else the
//                               answer is 404, so tests that do not care see no update
//   <root>/update/setup.exe     body of /api/overlay/download (else 256 KiB of fixed bytes)
//   <root>/update/slow_ms       optional: the installer is sent in 16 KiB pieces with this
//                               many milliseconds between them
//
// The files are read on every request, so a test switches the offer by rewriting them.
// Faults (status, delay, truncation, wrong shape) are set per path as for every group.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include <httplib.h>

#include "common/crypto.h"
#include "common/json.h"
#include "fake_vendor/fake_vendor.h"

namespace vesko::fake {

namespace {

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == ' ')) s.pop_back();
  return s;
}

std::string installer_bytes(const std::filesystem::path& folder) {
  if (auto b = read_whole_file(folder / "setup.exe")) return *b;
  std::string body(256 * 1024, '\0');
  for (std::size_t i = 0; i < body.size(); ++i) body[i] = static_cast<char>((i * 131 + 7) & 0xFF);
  return body;
}

// "3.7.28" -> the three numbers (missing or unreadable parts are 0).
void split_version(const std::string& v, unsigned out[3]) {
  out[0] = out[1] = out[2] = 0;
  std::size_t pos = 0;
  for (int i = 0; i < 3 && pos <= v.size(); ++i) {
    const auto dot = v.find('.', pos);
    out[i] = static_cast<unsigned>(std::strtoul(v.substr(pos, dot - pos).c_str(), nullptr, 10));
    if (dot == std::string::npos) break;
    pos = dot + 1;
  }
}

std::string offered_version(const std::string& kind, const std::string& current) {
  unsigned v[3];
  split_version(current, v);
  auto text = [](unsigned a, unsigned b, unsigned c) {
    return std::to_string(a) + "." + std::to_string(b) + "." + std::to_string(c);
  };
  if (kind == "newer") return text(v[0], v[1] + 1, 0);
  if (kind == "older") {
    if (v[2] > 0) return text(v[0], v[1], 0);
    if (v[1] > 0) return text(v[0], v[1] - 1, 0);
    return text(v[0] > 0 ? v[0] - 1 : 0, 0, 0);
  }
  return current;
}

std::optional<std::string> latest_body(const std::filesystem::path& folder) {
  if (auto b = read_whole_file(folder / "latest.json")) return b;
  const auto m = read_whole_file(folder / "mode");
  if (!m) return feed_latest_body(folder.parent_path());
  const std::string mode = trimmed(*m);
  std::string current = "3.7.28";
  if (auto c = read_whole_file(folder / "current")) current = trimmed(*c);

  const auto dash = mode.find('-');
  const std::string kind = mode.substr(0, dash);
  const std::string digest = dash == std::string::npos ? "" : mode.substr(dash + 1);
  if (kind != "newer" && kind != "equal" && kind != "older") return std::nullopt;
  if (!digest.empty() && digest != "no-digest" && digest != "wrong-digest") return std::nullopt;

  const std::string body = installer_bytes(folder);
  Json j = Json::object();
  j["version"] = offered_version(kind, current);
  j["sizeBytes"] = body.size();
  if (digest.empty()) j["sha256"] = sha256_hex(body);
  if (digest == "wrong-digest") j["sha256"] = sha256_hex(body + "x");
  j["notes"] = "Fixes and improvements.";
  return to_json(j);
}

void register_update_routes(httplib::Server& server, FakeVendor& vendor) {
  server.Get("/api/overlay/latest", [&vendor](const httplib::Request& req, httplib::Response& res) {
    vendor.respond(req, res, latest_body(vendor.root() / "update"), "application/json", "[\"not\",\"an\",\"object\"]");
  });
  server.Get("/api/overlay/download", [&vendor](const httplib::Request& req, httplib::Response& res) {
    const auto folder = vendor.root() / "update";
    const auto slow = read_whole_file(folder / "slow_ms");
    if (!slow) {
      vendor.respond(req, res, installer_bytes(folder), "application/octet-stream", "not an installer");
      return;
    }
    vendor.respond(req, res, std::string(), "application/octet-stream", "");  // counts, applies faults
    if (res.status != 200 && res.status != -1) return;
    const auto pause = std::chrono::milliseconds(std::atoi(slow->c_str()));
    auto body = std::make_shared<std::string>(installer_bytes(folder));
    res.set_content_provider(body->size(), "application/octet-stream",
                             [body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                               if (offset > 0) std::this_thread::sleep_for(pause);
                               const size_t n = std::min<size_t>(16 * 1024, body->size() - offset);
                               return sink.write(body->data() + offset, n);
                             });
  });
}

const RouteRegistration registration("update", register_update_routes);

}  // namespace

}  // namespace vesko::fake
