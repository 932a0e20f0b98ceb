// Account traffic has a lane of its own: with the account server hanging and five calls
// waiting on it, a values refresh against the vendor service takes its normal time.
#include <gtest/gtest.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include "account/account_module.h"
#include "commands/command_dispatcher.h"
#include "fake_vendor/fake_vendor.h"
#include "fake_vendor/fixtures.h"
#include "support/fake_event_sink.h"
#include "support/fake_secret_protector.h"
#include "support/temp_dir.h"
#include "unit/commands/command_fixture.h"
#include "values/values_module.h"

namespace vesko {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A peer on 127.0.0.1 that takes connections and never answers; once told to let go it
// closes every connection it holds and every later one at once.
class HangingPeer {
 public:
  HangingPeer() {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd_, 64) != 0) return;
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      for (;;) {
        const int c = ::accept(fd_, nullptr, nullptr);
        if (c < 0) return;
        std::lock_guard lk(mu_);
        if (letting_go_) {
          ::close(c);
          continue;
        }
        held_.push_back(c);
      }
    });
  }
  ~HangingPeer() {
    let_go();
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    if (thread_.joinable()) thread_.join();
  }
  int port() const { return port_; }
  std::size_t held() {
    std::lock_guard lk(mu_);
    return held_.size();
  }
  void hang() {
    std::lock_guard lk(mu_);
    letting_go_ = false;
  }
  void let_go() {
    std::lock_guard lk(mu_);
    letting_go_ = true;
    for (int c : held_) ::close(c);
    held_.clear();
  }

 private:
  int fd_ = -1;
  int port_ = -1;
  std::thread thread_;
  std::mutex mu_;
  bool letting_go_ = false;
  std::vector<int> held_;
};

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

TEST(AccountLane, AHangingAccountServerLeavesTheValuesRefreshItsTime) {
  test::TempDir tmp;
  fake::generate_vendor_root(tmp.path() / "vendor", 2, 300);
  fake::FakeVendor vendor(tmp.path() / "vendor");
  ASSERT_GT(vendor.start(), 0);
  HangingPeer peer;
  ASSERT_GT(peer.port(), 0);

  Runtime runtime{4, 4};  // the product's runtime
  auto events = std::make_shared<test::FakeEventSink>();
  auto log = std::make_shared<AppLog>();
  const std::string vendor_url = vendor.base_url();
  ValuesModule values(tmp.path() / "app", runtime, events, log, [vendor_url] { return vendor_url; }, {});
  StartSteps steps;
  values.add_start_steps(steps);
  for (const auto& s : steps)
    if (s.name == "prepare_history_databases") (void)s.run();

  AccountParts parts;
  parts.settings =
      SettingsStore::load(tmp.path() / "app" / "settings.json", std::make_shared<test::FakeSecretProtector>());
  parts.settings->set("apiToken", "tok");
  parts.trades = std::make_shared<TradeStore>(tmp.path() / "app" / "trade-history.db");
  parts.sync = std::make_shared<SyncState>();
  parts.log = log;
  AccountServices services;
  services.runtime = &runtime;
  services.events = events;
  const std::string peer_url = "http://127.0.0.1:" + std::to_string(peer.port());
  services.account_base_url = [peer_url] { return peer_url; };
  AccountModule account(parts, std::move(services));

  CommandRegistry registry;
  values.register_commands(registry);
  account.register_commands(registry);
  commands::CommandDispatcher dispatcher(std::move(registry), &runtime);

  const auto timed_refresh = [&] {
    const auto t0 = Clock::now();
    const auto r = commands::test::call_once(dispatcher, "values_refresh", Json::object(), "dashboard");
    EXPECT_TRUE(r) << (r ? "" : r.error());
    return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
  };
  (void)timed_refresh();  // the first refresh downloads everything; the rounds compare like with like

  std::vector<double> normal, hanging;
  for (int round = 0; round < 7; ++round) {
    normal.push_back(timed_refresh());

    peer.hang();
    std::vector<std::unique_ptr<commands::test::ReplyBox>> peeks;
    for (int i = 0; i < 5; ++i) {
      peeks.push_back(std::make_unique<commands::test::ReplyBox>());
      dispatcher.dispatch("dashboard", "sync_peek_server_settings", Json::object(), peeks.back()->reply());
    }
    // The peeks hold every thread they can get before the refresh starts.
    const auto until = Clock::now() + 10s;
    while (peer.held() < AccountModule::kLaneThreads && Clock::now() < until) std::this_thread::sleep_for(1ms);
    ASSERT_GE(peer.held(), AccountModule::kLaneThreads);
    hanging.push_back(timed_refresh());
    for (auto& p : peeks) EXPECT_EQ(p->count(), 0u) << "the account server is still hanging";

    peer.let_go();
    for (auto& p : peeks) {
      ASSERT_TRUE(p->wait(20s));
      EXPECT_FALSE(p->answers[0].has_value()) << "a peer that closes gives an error";
    }
  }
  // Each round's two refreshes run one right after the other, so they meet the same load;
  // the middle of the rounds' ratios leaves out the rounds a burst of load fell into. (The
  // best of each kind taken apart could pair a quiet moment with a busy one.)
  std::vector<double> ratios;
  for (std::size_t i = 0; i < normal.size(); ++i) ratios.push_back(hanging[i] / normal[i]);
  const double ratio = median(ratios);
  const double best_normal = *std::min_element(normal.begin(), normal.end());
  const double best_hanging = *std::min_element(hanging.begin(), hanging.end());
  std::printf(
      "[ figure ] values refresh: median ratio of the rounds %.2f; best %.1f ms normal, %.1f ms with 5 peeks "
      "hanging; medians %.1f / %.1f ms\n",
      ratio, best_normal, best_hanging, median(normal), median(hanging));
  EXPECT_LT(ratio, 1.2);
  runtime.stop();
}

}  // namespace
}  // namespace vesko
