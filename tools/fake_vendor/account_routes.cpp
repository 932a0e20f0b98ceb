// The account server: token refresh, the settings backup and the trade backup, from
// memory, for bearer tokens it issued itself. A "sign-in" route plays the browser: given
// the login address the app opened, it answers the vesko-auth://callback URL a real server
// would send the browser to.
//
// Test switches (POST, query parameters):
//   /__fake/account/fault?kind=K[&path=P]   K: unauthorized-once, server-error, timeout
//                                           (delay_ms), cursor-repeat, cursor-rise,
//                                           oversize, redirect; P limits it to one path
//   /__fake/account/clear-faults
//   /__fake/account/settings   body: the stored settings payload (JSON)
//   /__fake/account/trades     body: {"trades": [...]} added to the trade backup
// GET /__fake/account/state answers {"authorizations", "settings", "tradeIds", "trades"}.
#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <httplib.h>

#include "common/json.h"
#include "common/time.h"
#include "fake_vendor/fake_vendor.h"

namespace vesko::fake {
namespace {

// One armed fault. The kind is compared in two places: apply_fault handles the kinds common to
// every guarded route, and the trade listing handles the two cursor kinds itself. An unrecognised
// kind changes no answer, yet it still counts as a match and hides later entries for the same
// path.
struct AccountFault {
  std::string kind;
  std::string path;  // empty: every account path
  int delay_ms = 3000;
  // Set only for "unauthorized-once"; the other kinds stay active until the faults are cleared.
  bool used = false;
};

// The state of one fake account, shared by all handlers of one vendor. Handlers run on several
// server threads, so every field is read and written with mu held.
struct Account {
  std::mutex mu;
  int generation = 0;
  // Empty until the first issue(), which means nobody has signed in yet.
  std::string token;    // the bearer token in force
  std::string refresh;  // the refresh token accepted once
  std::optional<Json> settings;
  std::string settings_updated_at;
  // Keyed by id, so storing a trade again replaces it instead of adding a second one.
  std::map<std::string, Json> trades;  // clientTradeId -> item
  std::vector<AccountFault> faults;
  int authorizations_elsewhere = 0;  // bearer headers that reached the redirect target
  int requests = 0;

  // Replaces both tokens at once, which ends the earlier pair; the caller holds mu. The first call
  // gives fake-token-1 and fake-refresh-1, the second fake-token-2 and fake-refresh-2.
  void issue() {
    ++generation;
    token = "fake-token-" + std::to_string(generation);
    refresh = "fake-refresh-" + std::to_string(generation);
  }
};

// Finds or creates the account by the vendor's address, so two vendors running side by side in one
// process keep separate state. The static mutex guards only this map; the account has its own.
std::shared_ptr<Account> account_of(FakeVendor& vendor) {
  static std::mutex mu;
  static std::map<FakeVendor*, std::shared_ptr<Account>> accounts;
  std::lock_guard lk(mu);
  auto& a = accounts[&vendor];
  if (!a) a = std::make_shared<Account>();
  return a;
}

const std::string kJson = "application/json; charset=utf-8";

void json_answer(httplib::Response& res, int status, const Json& body) {
  res.status = status;
  res.set_content(to_json(body), kJson);
}

// The fault for this request, taken under the lock (one-shot faults are used up).
std::optional<AccountFault> take_fault(Account& a, const std::string& path) {
  // The first match in the order of posting wins. A spent one-shot fault is passed over, so an
  // entry behind it can still apply.
  for (auto& f : a.faults) {
    if (!f.path.empty() && f.path != path) continue;
    if (f.kind == "unauthorized-once") {
      if (f.used) continue;
      f.used = true;
    }
    // Returned as a copy, because the caller uses it after releasing the lock and the list may be
    // changed meanwhile.
    return f;
  }
  return std::nullopt;
}

// Applies the faults that do not depend on the route; true when the request is answered.
bool apply_fault(const std::optional<AccountFault>& f, const httplib::Request& req, httplib::Response& res, int port) {
  if (!f) return false;
  if (f->kind == "unauthorized-once") {
    json_answer(res, 401, Json{{"error", "expired"}});
    return true;
  }
  if (f->kind == "server-error") {
    json_answer(res, 503, Json{{"error", "down"}});
    return true;
  }
  if (f->kind == "timeout") {
    // Only delays: returning false lets the route go on to its usual answer. The caller holds no
    // lock here, so other requests are served during the sleep.
    std::this_thread::sleep_for(std::chrono::milliseconds(f->delay_ms));
    return false;
  }
  if (f->kind == "redirect") {
    res.status = 302;
    res.set_header("Location", "http://localhost:" + std::to_string(port) + "/__fake/redirected" + req.path);
    return true;
  }
  if (f->kind == "oversize") {
    // 64 MiB plus 4096 bytes, 67,112,960 in all. It is produced from one 64 KiB block of spaces,
    // 1024 full blocks and a last one of 4096 bytes, so the whole body never sits in memory.
    const std::size_t size = (std::size_t{64} << 20) + 4096;
    res.set_content_provider(size, kJson, [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
      static const std::string chunk(64 * 1024, ' ');
      (void)offset;
      sink.write(chunk.data(), std::min(length, chunk.size()));
      return true;
    });
    return true;
  }
  // The cursor faults end up here and are left to the trade listing.
  return false;
}

// Call with mu held. The empty check matters before the first sign-in, when a bare "Bearer " would
// otherwise equal the expected value.
bool authorized(Account& a, const httplib::Request& req) {
  return !a.token.empty() && req.get_header_value("Authorization") == "Bearer " + a.token;
}

void register_account_routes(httplib::Server& server, FakeVendor& vendor) {
  auto acc = account_of(vendor);
  // Kept as a pointer so that the port is read per request: routes are registered in the vendor's
  // constructor, when port() is still -1.
  FakeVendor* v = &vendor;

  // Wraps a route: counts it, applies the faults, checks the bearer token.
  auto guarded = [acc, v](bool needs_token, auto body) {
    return [acc, v, needs_token, body](const httplib::Request& req, httplib::Response& res) {
      std::optional<AccountFault> fault;
      {
        // Held just long enough to count and pick the fault; keeping it through apply_fault would
        // let a "timeout" block every other account request.
        std::lock_guard lk(acc->mu);
        ++acc->requests;
        fault = take_fault(*acc, req.path);
      }
      // Comes before the token check, so "unauthorized-once" answers 401 even to a valid token, as
      // if it had just expired.
      if (apply_fault(fault, req, res, v->port())) return;
      // Held through the body as well, so the token check and the change it permits are one step.
      // Bodies must not lock mu themselves, since std::mutex is not recursive.
      std::lock_guard lk(acc->mu);
      if (needs_token && !authorized(*acc, req)) {
        json_answer(res, 401, Json{{"error", "unauthorized"}});
        return;
      }
      body(*acc, req, res, fault);
    };
  };

  // Needs no bearer token, because a client calls this when its bearer token no longer works; the
  // refresh token is the proof.
  server.Post("/api/auth/refresh", guarded(false, [](Account& a, const httplib::Request& req, httplib::Response& res,
                                                     const std::optional<AccountFault>&) {
                auto doc = parse_json(req.body);
                if (!doc || !doc->is_object() || !doc->contains("refreshToken") ||
                    (*doc)["refreshToken"] != a.refresh || a.refresh.empty()) {
                  json_answer(res, 401, Json{{"error", "bad refresh token"}});
                  return;
                }
                // Both tokens rotate: after fake-refresh-1 is accepted, sending it again gets a
                // 401, and so does fake-token-1 on the guarded routes.
                a.issue();
                json_answer(res, 200, Json{{"refreshToken", a.refresh}, {"token", a.token}});
              }));

  server.Get("/api/sync/settings", guarded(true, [](Account& a, const httplib::Request&, httplib::Response& res,
                                                    const std::optional<AccountFault>&) {
               if (!a.settings) {
                 json_answer(res, 404, Json{{"error", "no backup"}});
                 return;
               }
               json_answer(res, 200, Json{{"payload", *a.settings}, {"updatedAt", a.settings_updated_at}});
             }));

  server.Put("/api/sync/settings", guarded(true, [](Account& a, const httplib::Request& req, httplib::Response& res,
                                                    const std::optional<AccountFault>&) {
               auto doc = parse_json(req.body);
               if (!doc || !doc->is_object() || !doc->contains("payload")) {
                 json_answer(res, 400, Json{{"error", "bad body"}});
                 return;
               }
               // The new payload replaces the old one whole, with no merging and no check of its
               // form.
               a.settings = (*doc)["payload"];
               a.settings_updated_at = format_utc_iso_ms(now_unix_ms());
               json_answer(res, 200, Json{{"ok", true}});
             }));

  server.Post("/api/sync/trades", guarded(true, [](Account& a, const httplib::Request& req, httplib::Response& res,
                                                   const std::optional<AccountFault>&) {
                auto doc = parse_json(req.body);
                if (!doc || !doc->is_object() || !(*doc)["trades"].is_array()) {
                  json_answer(res, 400, Json{{"error", "bad body"}});
                  return;
                }
                // Items that are not objects or lack a string id are skipped without an error, and
                // the answer is still ok. Uploading the same batch twice leaves one copy of each
                // trade.
                for (const auto& t : (*doc)["trades"])
                  if (t.is_object() && t.contains("clientTradeId") && t["clientTradeId"].is_string())
                    a.trades[t["clientTradeId"].get<std::string>()] = t;
                json_answer(res, 200, Json{{"ok", true}});
              }));

  server.Get("/api/sync/trades", guarded(true, [](Account& a, const httplib::Request& req, httplib::Response& res,
                                                  const std::optional<AccountFault>& fault) {
               std::size_t limit = 200;
               // At least 1, so that whenever trades remain the page has a last element to take
               // the cursor from.
               if (req.has_param("limit")) limit = std::max<std::size_t>(1, std::stoul(req.get_param_value("limit")));
               std::optional<std::int64_t> before;
               if (req.has_param("before")) before = std::stoll(req.get_param_value("before"));
               std::vector<Json> all;
               for (const auto& [id, t] : a.trades) all.push_back(t);
               // The map is ordered by id, while paging needs the newest trade first.
               std::sort(all.begin(), all.end(), [](const Json& x, const Json& y) {
                 return x["recordedAtMs"].get<std::int64_t>() > y["recordedAtMs"].get<std::int64_t>();
               });
               Json page = Json::array();
               std::size_t remaining = 0;
               // With times 50, 40, 30, 20, 10 and limit 2, the first page is 50, 40 with cursor
               // 40; before=40 gives 30, 20 with cursor 20; before=20 gives 10 and a null cursor.
               // The bound is exclusive, so the cursor's own trade is not sent twice.
               for (const auto& t : all) {
                 if (before && t["recordedAtMs"].get<std::int64_t>() >= *before) continue;
                 if (page.size() < limit)
                   page.push_back(t);
                 else
                   ++remaining;
               }
               Json next = nullptr;
               if (remaining > 0) next = page.back()["recordedAtMs"];
               // Echoes the cursor it was given, so a client that follows it gets the same page
               // again. Both cursor faults also overwrite the null of the last page, so paging
               // never ends by itself.
               if (fault && fault->kind == "cursor-repeat")
                 next = before ? Json(*before) : Json(std::int64_t{4'000'000'000'000});
               // Moves the cursor up instead of down: 4000000001000 on the first page, then
               // 4000000002000, and so on.
               if (fault && fault->kind == "cursor-rise")
                 next = (before ? *before : std::int64_t{4'000'000'000'000}) + 1000;
               // The total covers the whole backup, not just this page or the trades before the
               // cursor.
               json_answer(res, 200, Json{{"nextBeforeMs", next}, {"total", a.trades.size()}, {"trades", page}});
             }));

  server.Delete("/api/sync/trades", guarded(true, [](Account& a, const httplib::Request&, httplib::Response& res,
                                                     const std::optional<AccountFault>&) {
                  // Leaves the settings backup and the tokens alone.
                  a.trades.clear();
                  json_answer(res, 200, Json{{"ok", true}});
                }));

  // The browser's part of the sign-in: the login address in, the callback URL out.
  server.Get("/__fake/sign-in", [acc](const httplib::Request& req, httplib::Response& res) {
    const std::string login = req.get_param_value("login");
    std::string state;
    // Skips the six characters of "state="; the next line cuts at the following '&', so
    // "state=abc&x=1" yields "abc".
    if (auto at = login.find("state="); at != std::string::npos) state = login.substr(at + 6);
    state = state.substr(0, state.find('&'));
    const std::string name = req.has_param("username") ? req.get_param_value("username") : "Fake Player";
    std::string encoded;
    // Percent-encodes the name byte by byte: "Fake Player" becomes "Fake%20Player". The unsigned
    // type keeps bytes above 127 valid for isalnum and two hex digits long, which is what the
    // four-byte buffer has room for.
    for (unsigned char c : name) {
      if (std::isalnum(c) || c == '-' || c == '_' || c == '.') {
        encoded += static_cast<char>(c);
      } else {
        char buf[4];
        std::snprintf(buf, sizeof buf, "%%%02X", c);
        encoded += buf;
      }
    }
    std::lock_guard lk(acc->mu);
    // Each sign-in makes a new pair, so a client signed in earlier is turned away from then on.
    // This route is not guarded: account faults do not touch it.
    acc->issue();
    std::string url = "vesko-auth://callback?token=" + acc->token + "&refreshToken=" + acc->refresh +
                      "&username=" + encoded +
                      "&robloxId=" + (req.has_param("robloxId") ? req.get_param_value("robloxId") : "4242");
    if (!state.empty()) url += "&state=" + state;
    res.set_content(url, "text/plain");
  });

  server.Get(R"(/__fake/redirected/.*)", [acc](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard lk(acc->mu);
    if (req.has_header("Authorization")) ++acc->authorizations_elsewhere;
    // Looks like a successful settings answer, so only the counter shows that a header leaked
    // across the redirect.
    json_answer(res, 200, Json{{"payload", Json::object()}, {"updatedAt", "elsewhere"}});
  });

  server.Post("/__fake/account/fault", [acc](const httplib::Request& req, httplib::Response& res) {
    AccountFault f;
    f.kind = req.get_param_value("kind");
    // A missing parameter reads as an empty string, which makes the fault apply to every guarded
    // route.
    f.path = req.get_param_value("path");
    if (req.has_param("delay_ms")) f.delay_ms = std::stoi(req.get_param_value("delay_ms"));
    std::lock_guard lk(acc->mu);
    acc->faults.push_back(f);
    res.set_content("ok", "text/plain");
  });
  server.Post("/__fake/account/clear-faults", [acc](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(acc->mu);
    acc->faults.clear();
    res.set_content("ok", "text/plain");
  });
  server.Post("/__fake/account/settings", [acc](const httplib::Request& req, httplib::Response& res) {
    auto doc = parse_json(req.body);
    std::lock_guard lk(acc->mu);
    if (doc) {
      // Here the whole body is the payload, whereas the PUT route expects it under "payload". The
      // fixed time makes the answer predictable.
      acc->settings = *doc;
      acc->settings_updated_at = "2026-12-19T18:00:00.000Z";
    }
    res.set_content(doc ? "ok" : "bad", "text/plain");
  });
  server.Post("/__fake/account/trades", [acc](const httplib::Request& req, httplib::Response& res) {
    auto doc = parse_json(req.body);
    std::lock_guard lk(acc->mu);
    if (doc && (*doc)["trades"].is_array())
      for (const auto& t : (*doc)["trades"]) acc->trades[t["clientTradeId"].get<std::string>()] = t;
    res.set_content("ok", "text/plain");
  });
  server.Get("/__fake/account/state", [acc](const httplib::Request&, httplib::Response& res) {
    std::lock_guard lk(acc->mu);
    Json ids = Json::array();
    for (const auto& [id, t] : acc->trades) ids.push_back(id);
    json_answer(res, 200,
                Json{{"authorizations", acc->authorizations_elsewhere},
                     {"settings", acc->settings ? *acc->settings : Json(nullptr)},
                     {"tradeIds", ids},
                     {"trades", acc->trades.size()}});
  });
}

// Runs during static initialization, so the routes are listed before main builds a vendor.
const RouteRegistration registration("account", register_account_routes);

}  // namespace
}  // namespace vesko::fake
