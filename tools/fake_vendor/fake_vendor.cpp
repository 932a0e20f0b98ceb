/*
 * Runs an HTTP server on the loopback address whose routes come from a process-wide list that
 * route groups join during static initialization. The constructor installs the fault switches and
 * then lets each listed group add its handlers. Handlers that answer through respond() have their
 * requests counted and faulted by path; mu_ guards both maps, which server threads share with
 * callers. bind() must succeed before serve_forever(), while start() does both on a background
 * thread that stop() ends.
 */
#include "fake_vendor/fake_vendor.h"

#include <fstream>
#include <sstream>
#include <vector>

#include <httplib.h>

namespace vesko::fake {

namespace {

// A function-local static exists from its first use, so registrations in other source files can
// run in any order.
std::vector<std::pair<std::string, RouteRegistrar>>& registry() {
  static std::vector<std::pair<std::string, RouteRegistrar>> r;
  return r;
}

}  // namespace

RouteRegistration::RouteRegistration(const char* name, RouteRegistrar registrar) {
  registry().emplace_back(name, std::move(registrar));
}

void register_all_routes(httplib::Server& server, FakeVendor& vendor) {
  for (auto& [name, reg] : registry()) reg(server, vendor);
}

std::optional<std::string> read_whole_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream ss;
  ss << in.rdbuf();
  return std::move(ss).str();
}

FakeVendor::FakeVendor(std::filesystem::path root)
    : root_(std::move(root)), server_(std::make_unique<httplib::Server>()) {
  // Frees a server thread from an idle kept-alive connection after one second.
  server_->set_keep_alive_timeout(1);
  // Fault switches for a running program (POST with an empty body, e.g. curl -d ''):
  // /__fake/fault?path=..&status=..&delay_ms=..
  // &truncate=1&wrong_shape=1 and POST /__fake/reset.
  server_->Post("/__fake/fault", [this](const httplib::Request& req, httplib::Response& res) {
    Fault f;
    if (req.has_param("status")) f.status = std::stoi(req.get_param_value("status"));
    if (req.has_param("delay_ms")) f.delay = std::chrono::milliseconds(std::stoi(req.get_param_value("delay_ms")));
    f.truncate = req.get_param_value("truncate") == "1";
    f.wrong_shape = req.get_param_value("wrong_shape") == "1";
    set_fault(req.get_param_value("path"), f);
    res.set_content("ok", "text/plain");
  });
  server_->Post("/__fake/reset", [this](const httplib::Request&, httplib::Response& res) {
    clear_faults();
    res.set_content("ok", "text/plain");
  });
  register_all_routes(*server_, *this);
}

FakeVendor::~FakeVendor() { stop(); }

int FakeVendor::bind(int port) {
  if (port == 0) {
    port_ = server_->bind_to_any_port("127.0.0.1");
  } else {
    port_ = server_->bind_to_port("127.0.0.1", port) ? port : -1;
  }
  return port_;
}

void FakeVendor::serve_forever() { server_->listen_after_bind(); }

int FakeVendor::start(int port) {
  if (bind(port) < 0) return -1;
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // Waits up to about a second (500 times 2 ms) for the loop to run, because stopping a server
  // that is not running yet has no effect.
  for (int i = 0; i < 500 && !server_->is_running(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  return port_;
}

void FakeVendor::stop() {
  // Must come before the join, which would otherwise wait for a loop that nobody ends. A second
  // call finds no joinable thread.
  if (server_) server_->stop();
  if (thread_.joinable()) thread_.join();
}

void FakeVendor::set_fault(const std::string& path, Fault fault) {
  std::lock_guard lk(mu_);
  // Replaces the path's earlier fault whole; switches are not combined across calls.
  faults_[path] = fault;
}

void FakeVendor::clear_faults() {
  std::lock_guard lk(mu_);
  faults_.clear();
}

int FakeVendor::request_count(const std::string& path) const {
  std::lock_guard lk(mu_);
  auto it = counts_.find(path);
  return it == counts_.end() ? 0 : it->second;
}

void FakeVendor::respond(const httplib::Request& req, httplib::Response& res, std::optional<std::string> bytes,
                         const std::string& content_type, const std::string& wrong_shape) {
  Fault fault;
  {
    // The fault is copied out so that the delay below runs without the lock.
    std::lock_guard lk(mu_);
    counts_[req.path] += 1;
    if (auto it = faults_.find(req.path); it != faults_.end()) fault = it->second;
  }
  if (fault.delay.count() > 0) std::this_thread::sleep_for(fault.delay);
  // Takes precedence over a missing file and over the body faults; a delay still comes first.
  if (fault.status) {
    res.status = *fault.status;
    res.set_content("fault", "text/plain");
    return;
  }
  if (!bytes) {
    res.status = 404;
    res.set_content("not found", "text/plain");
    return;
  }
  // Done before the truncation, so with both switches on, half of the wrong body is sent.
  if (fault.wrong_shape) bytes = wrong_shape;
  if (fault.truncate) {
    auto body = std::make_shared<std::string>(std::move(*bytes));
    // Announces the full size but sends half: for 10 bytes, the first call writes 5 and the
    // second, at offset 5, returns false. The shared pointer keeps the bytes alive, as this runs
    // after respond() has returned.
    res.set_content_provider(body->size(), content_type, [body](size_t offset, size_t, httplib::DataSink& sink) {
      const size_t half = body->size() / 2;
      if (offset < half) sink.write(body->data() + offset, half - offset);
      return offset < half;  // then the connection is dropped
    });
    return;
  }
  res.set_content(std::move(*bytes), content_type);
}

}  // namespace vesko::fake
