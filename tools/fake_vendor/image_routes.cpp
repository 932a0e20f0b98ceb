// The asset service: the item image bundle, its manifest and single files, and the badge
// bundle with its single files (see image_fixtures.h for the folder):
//
//   <root>/images/items/manifest.json   body of /api/data/assets/items/manifest
//   <root>/images/items.zip             body of /api/data/assets/items-bundle
//   <root>/images/items/<path>          body of /api/data/assets/items/<path>
//   <root>/images/badges.zip            body of /api/data/assets/badges-bundle
//   <root>/images/badges/<name>.png     body of /api/data/assets/badges/<name>
//
// The bundles carry an ETag (a digest of the archive) and answer 304 when If-None-Match
// names it. Faults per path as for every route group: a status (5xx), a wrong shape (a
// manifest that is no JSON, a bundle too short to be one).
#include <httplib.h>

#include "common/crypto.h"
#include "fake_vendor/fake_vendor.h"

namespace vesko::fake {

namespace {

// A request path piece that stays inside its folder.
bool safe_relative(const std::string& path) {
  if (path.empty() || path.front() == '/' || path.find('\\') != std::string::npos ||
      path.find('\0') != std::string::npos)
    return false;
  std::size_t start = 0;
  for (;;) {
    const auto slash = path.find('/', start);
    const std::string piece = path.substr(start, slash == std::string::npos ? slash : slash - start);
    if (piece == ".." || piece == "." || piece.empty()) return false;
    if (slash == std::string::npos) return true;
    start = slash + 1;
  }
}

void serve_bundle(FakeVendor& vendor, const httplib::Request& req, httplib::Response& res,
                  const std::filesystem::path& file) {
  auto bytes = read_whole_file(file);
  std::string etag;
  if (bytes) {
    etag.push_back('"');
    etag.append(sha256_hex(*bytes), 0, 16);
    etag.push_back('"');
  }
  vendor.respond(req, res, std::move(bytes), "application/zip", "PK\x05\x06 short");
  if (res.status != 200 && res.status != -1) return;
  res.set_header("ETag", etag);
  if (req.has_header("If-None-Match") && req.get_header_value("If-None-Match") == etag) {
    res.status = 304;
    res.body.clear();
  }
}

void serve_file(FakeVendor& vendor, const httplib::Request& req, httplib::Response& res,
                const std::filesystem::path& dir, const std::string& relative) {
  std::optional<std::string> bytes;
  if (safe_relative(relative)) bytes = read_whole_file(dir / relative);
  vendor.respond(req, res, std::move(bytes), "image/png", "not a picture");
}

void register_image_routes(httplib::Server& server, FakeVendor& vendor) {
  const auto images = vendor.root() / "images";
  server.Get("/api/data/assets/items/manifest", [&vendor, images](const httplib::Request& req, httplib::Response& res) {
    vendor.respond(req, res, read_whole_file(images / "items" / "manifest.json"), "application/json",
                   "<html>this is no manifest</html>");
  });
  server.Get("/api/data/assets/items-bundle", [&vendor, images](const httplib::Request& req, httplib::Response& res) {
    serve_bundle(vendor, req, res, images / "items.zip");
  });
  server.Get("/api/data/assets/badges-bundle", [&vendor, images](const httplib::Request& req, httplib::Response& res) {
    serve_bundle(vendor, req, res, images / "badges.zip");
  });
  server.Get(R"(/api/data/assets/items/(.+))", [&vendor, images](const httplib::Request& req, httplib::Response& res) {
    serve_file(vendor, req, res, images / "items", req.matches[1]);
  });
  server.Get(R"(/api/data/assets/badges/([^/]+))",
             [&vendor, images](const httplib::Request& req, httplib::Response& res) {
               serve_file(vendor, req, res, images / "badges", std::string(req.matches[1]) + ".png");
             });
}

const RouteRegistration registration("images", register_image_routes);

}  // namespace

}  // namespace vesko::fake
