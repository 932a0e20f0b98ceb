// A local fake of the vendor's web service for tests and local trials. It listens on
// 127.0.0.1 (a free port unless one is given) and serves files from a root folder:
//
//   <root>/sources.json                  body of /api/data/sources (else the folder list)
//   <root>/sources/<id>/manifest.json    /api/data/sources/<id>/manifest
//   <root>/sources/<id>/history.db       /api/data/sources/<id>/history-db
//   <root>/shared-history.db             /api/data/shared-history-db
//
// Route groups register themselves (see RouteRegistration), one source file per group,
// named tools/fake_vendor/<group>_routes.cpp (the build picks up every such file).
// Faults are set per request path: a status code, a delay, a truncated body (the
// connection closes half-way), a wrong shape (a body of another form).
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace httplib {
class Server;
struct Request;
struct Response;
}  // namespace httplib

namespace vesko::fake {

struct Fault {
  std::optional<int> status;
  std::chrono::milliseconds delay{0};
  bool truncate = false;
  bool wrong_shape = false;
};

class FakeVendor {
 public:
  explicit FakeVendor(std::filesystem::path root);
  ~FakeVendor();
  FakeVendor(const FakeVendor&) = delete;
  FakeVendor& operator=(const FakeVendor&) = delete;

  // Binds 127.0.0.1 (port 0: any free port) and serves on a background thread.
  // Returns the port, or -1 when it cannot bind.
  int start(int port = 0);
  // Serves on the calling thread until stop() (for the program).
  int bind(int port = 0);
  void serve_forever();
  void stop();

  int port() const { return port_; }
  std::string base_url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  const std::filesystem::path& root() const { return root_; }

  void set_fault(const std::string& path, Fault fault);
  void clear_faults();
  // How many requests reached this path.
  int request_count(const std::string& path) const;

  // Answers one request from `bytes` with the path's fault applied. `wrong_shape` is sent
  // in place of the bytes when that fault is on.
  void respond(const httplib::Request& req, httplib::Response& res, std::optional<std::string> bytes,
               const std::string& content_type, const std::string& wrong_shape);

  httplib::Server& server() { return *server_; }

 private:
  std::filesystem::path root_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = -1;
  mutable std::mutex mu_;
  std::map<std::string, Fault> faults_;
  std::map<std::string, int> counts_;
};

// A group of routes; each route file defines one static RouteRegistration.
using RouteRegistrar = std::function<void(httplib::Server&, FakeVendor&)>;
struct RouteRegistration {
  RouteRegistration(const char* name, RouteRegistrar registrar);
};
void register_all_routes(httplib::Server& server, FakeVendor& vendor);

// The installer check's answer for the release the self-update feed offers (feed_routes.cpp);
// none when the feed offers nothing.
std::optional<std::string> feed_latest_body(const std::filesystem::path& root);

// Reads a whole file; none when it cannot be read.
std::optional<std::string> read_whole_file(const std::filesystem::path& path);

}  // namespace vesko::fake
