// The bundle service: the description and the archive of the versioned bundles.
//
//   <root>/bundles/<name>/latest.json   body of /api/overlay/<name>/latest
//   <root>/bundles/<name>/bundle.zip    body of /api/overlay/<name>/download
//   <root>/bundles/<name>/slow_ms       optional: the archive is sent in 16 KiB pieces
//                                       with this many milliseconds between them
//
// <name> is "backend" or "models". Faults (status, delay, truncation, wrong shape) are
// set per path as for every route group.
#include <chrono>
#include <memory>
#include <thread>

#include <httplib.h>

#include "fake_vendor/fake_vendor.h"

namespace vesko::fake {

namespace {

void register_bundle_routes(httplib::Server& server, FakeVendor& vendor) {
  server.Get(R"(/api/overlay/(backend|models)/latest)", [&vendor](const httplib::Request& req, httplib::Response& res) {
    const std::string name = req.matches[1];
    vendor.respond(req, res, read_whole_file(vendor.root() / "bundles" / name / "latest.json"), "application/json",
                   "[\"not\",\"an\",\"object\"]");
  });
  server.Get(R"(/api/overlay/(backend|models)/download)",
             [&vendor](const httplib::Request& req, httplib::Response& res) {
               const std::string name = req.matches[1];
               const auto folder = vendor.root() / "bundles" / name;
               auto bytes = read_whole_file(folder / "bundle.zip");
               const auto slow = read_whole_file(folder / "slow_ms");
               if (!bytes || !slow) {
                 vendor.respond(req, res, std::move(bytes), "application/zip", "this is not a zip archive");
                 return;
               }
               vendor.respond(req, res, std::string(), "application/zip", "");  // counts the request, applies faults
               if (res.status != 200 && res.status != -1) return;
               const auto pause = std::chrono::milliseconds(std::atoi(slow->c_str()));
               auto body = std::make_shared<std::string>(std::move(*bytes));
               res.set_content_provider(body->size(), "application/zip",
                                        [body, pause](size_t offset, size_t, httplib::DataSink& sink) {
                                          if (offset > 0) std::this_thread::sleep_for(pause);
                                          const size_t n = std::min<size_t>(16 * 1024, body->size() - offset);
                                          return sink.write(body->data() + offset, n);
                                        });
             });
}

const RouteRegistration registration("bundles", register_bundle_routes);

}  // namespace

}  // namespace vesko::fake
