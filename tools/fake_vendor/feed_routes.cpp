// The self-update feed and its release package.
//
//   <root>/feed/package.zip   the release package offered (a zip of one version folder)
//   <root>/feed/version       its version; without it (or the package) the feed is a 404
//   <root>/feed/current       the version the client runs (default 3.7.28), for "no-newer"
//   <root>/feed/mode          optional, one switch:
//                               wrong-digest  the feed lists the digest of other bytes
//                               short-body    the package is sent cut to half its size
//                               stall         the first 64 KiB arrive, then nothing (at most
//                                             <root>/feed/stall_ms, default 10 s)
//                               no-newer      the feed lists only the running version
//
// /api/overlay/velopack/releases.linux.json answers
// {"releases": [{"file", "sha256", "size", "version"}]} and /api/overlay/velopack/<file>
// the package. The installer check (/api/overlay/latest) offers the same version when no
// installer offer of its own is set, so both routes announce the same release.
#include <algorithm>
#include <chrono>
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

struct Offer {
  std::string version;
  std::string package;
  std::string mode;
  std::string file_name() const { return "vesko-" + version + ".zip"; }
};

std::optional<Offer> read_offer(const std::filesystem::path& folder) {
  auto version = read_whole_file(folder / "version");
  auto package = read_whole_file(folder / "package.zip");
  if (!version || !package) return std::nullopt;
  Offer o{trimmed(*version), std::move(*package), trimmed(read_whole_file(folder / "mode").value_or(""))};
  return o;
}

std::string feed_body(const std::filesystem::path& folder, const Offer& offer) {
  Json release = Json::object();
  release["file"] = offer.file_name();
  release["sha256"] = sha256_hex(offer.mode == "wrong-digest" ? offer.package + "x" : offer.package);
  release["size"] = offer.package.size();
  release["version"] = offer.version;
  if (offer.mode == "no-newer") release["version"] = trimmed(read_whole_file(folder / "current").value_or("3.7.28"));
  return to_json(Json{{"releases", Json::array({release})}});
}

void register_feed_routes(httplib::Server& server, FakeVendor& vendor) {
  server.Get("/api/overlay/velopack/releases.linux.json",
             [&vendor](const httplib::Request& req, httplib::Response& res) {
               const auto folder = vendor.root() / "feed";
               const auto offer = read_offer(folder);
               vendor.respond(req, res, offer ? std::optional(feed_body(folder, *offer)) : std::nullopt,
                              "application/json", "[\"not\",\"a\",\"feed\"]");
             });
  server.Get(R"(/api/overlay/velopack/([A-Za-z0-9._+-]+\.zip))",
             [&vendor](const httplib::Request& req, httplib::Response& res) {
               const auto folder = vendor.root() / "feed";
               auto offer = read_offer(folder);
               if (!offer || req.matches[1] != offer->file_name()) {
                 vendor.respond(req, res, std::nullopt, "application/zip", "");
                 return;
               }
               if (offer->mode == "short-body") offer->package.resize(offer->package.size() / 2);
               if (offer->mode != "stall") {
                 vendor.respond(req, res, std::move(offer->package), "application/zip", "not a zip");
                 return;
               }
               vendor.respond(req, res, std::string(), "application/zip", "");  // counts, applies faults
               const auto limit =
                   std::chrono::milliseconds(std::atoi(read_whole_file(folder / "stall_ms").value_or("10000").c_str()));
               auto body = std::make_shared<std::string>(std::move(offer->package));
               res.set_content_provider(body->size(), "application/zip",
                                        [body, limit](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset == 0)
                                            return sink.write(body->data(), std::min<size_t>(64 * 1024, body->size()));
                                          // Nothing more, until the client gives up or the limit passes.
                                          const auto until = std::chrono::steady_clock::now() + limit;
                                          while (std::chrono::steady_clock::now() < until && sink.is_writable())
                                            std::this_thread::sleep_for(std::chrono::milliseconds(50));
                                          return false;
                                        });
             });
}

const RouteRegistration registration("feed", register_feed_routes);

}  // namespace

// The installer check's offer when only the feed is set up (update_routes.cpp).
std::optional<std::string> feed_latest_body(const std::filesystem::path& root) {
  const auto offer = read_offer(root / "feed");
  if (!offer) return std::nullopt;
  Json j = Json::object();
  j["notes"] = "Fixes and improvements.";
  j["sha256"] = sha256_hex(offer->package);
  j["sizeBytes"] = offer->package.size();
  j["version"] = offer->version;
  if (offer->mode == "no-newer") j["version"] = trimmed(read_whole_file(root / "feed" / "current").value_or("3.7.28"));
  return to_json(j);
}

}  // namespace vesko::fake
