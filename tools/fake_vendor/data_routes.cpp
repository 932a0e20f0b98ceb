// The data service: the source list, each source's manifest and history database, and
// the shared history database.
#include <algorithm>
#include <vector>

#include <httplib.h>

#include "fake_vendor/fake_vendor.h"

namespace vesko::fake {

namespace {

// With a charset the answers go out uncompressed (compressing megabytes of JSON would
// make the fake, not the client, the slow side of a benchmark).
const std::string kJsonType = "application/json; charset=utf-8";

// A sources.json is sent as it stands, even when empty; otherwise the list is built from the
// folder names, for example {"sources":["a","b"]}.
std::string source_list(const FakeVendor& vendor) {
  if (auto text = read_whole_file(vendor.root() / "sources.json")) return *text;
  std::vector<std::string> ids;
  std::error_code ec;
  // With the error code, a missing sources folder gives an empty list instead of an exception.
  for (const auto& entry : std::filesystem::directory_iterator(vendor.root() / "sources", ec))
    if (entry.is_directory()) ids.push_back(entry.path().filename().string());
  // Directory order is unspecified; sorting keeps the answer the same from run to run.
  std::sort(ids.begin(), ids.end());
  std::string out = "{\"sources\":[";
  for (std::size_t i = 0; i < ids.size(); ++i) out += (i ? ",\"" : "\"") + ids[i] + "\"";
  return out + "]}";
}

// True for an id that names a single folder directly under sources. "." and ".." would lead to
// another folder, and a separator of either kind would make it a path.
bool safe_id(const std::string& id) {
  return !id.empty() && id != "." && id != ".." && id.find('/') == std::string::npos &&
         id.find('\\') == std::string::npos;
}

void register_data_routes(httplib::Server& server, FakeVendor& vendor) {
  server.Get("/api/data/sources", [&vendor](const httplib::Request& req, httplib::Response& res) {
    vendor.respond(req, res, source_list(vendor), kJsonType, "{\"unexpected\":true}");
  });
  server.Get(R"(/api/data/sources/([^/]+)/manifest)", [&vendor](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::optional<std::string> body;
    // A refused id leaves the body empty, so respond() answers 404 as for a missing file, and the
    // request is still counted and subject to faults.
    if (safe_id(id)) body = read_whole_file(vendor.root() / "sources" / id / "manifest.json");
    vendor.respond(req, res, body, kJsonType, "[1,2,3]");
  });
  server.Get(R"(/api/data/sources/([^/]+)/history-db)", [&vendor](const httplib::Request& req, httplib::Response& res) {
    const std::string id = req.matches[1];
    std::optional<std::string> body;
    // Same check as for the manifest, since the id becomes part of a file path here too.
    if (safe_id(id)) body = read_whole_file(vendor.root() / "sources" / id / "history.db");
    vendor.respond(req, res, body, "application/octet-stream", "this is not a database");
  });
  server.Get("/api/data/shared-history-db", [&vendor](const httplib::Request& req, httplib::Response& res) {
    vendor.respond(req, res, read_whole_file(vendor.root() / "shared-history.db"), "application/octet-stream",
                   "this is not a database");
  });
}

const RouteRegistration registration("data", register_data_routes);

}  // namespace

}  // namespace vesko::fake
