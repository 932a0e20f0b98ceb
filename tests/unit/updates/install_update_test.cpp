// The installer path: digest rule, file name and folder, size cap, progress, launch,
// one update at a time. The Linux launcher's refusal: install_update_linux_test.cpp.
#include <atomic>
#include <condition_variable>
#include <thread>

#include "updates_fixture.h"

#include "common/crypto.h"

namespace vesko::updates::test {
namespace {

const std::string kBody(256 * 1024, 'i');

// The vendor serves kBody as setup.exe, and the helpers put an offer straight into the updater's
// state, so an install can be tried without a check. The members given decide whether the install
// is refused before the download, fails after it or succeeds.
class Install : public UpdaterFixture {
 protected:
  void SetUp() override { write_vendor_file("setup.exe", kBody); }
  // Stores an update with these members, as a check would.
  void store(Json update) {
    update["available"] = true;
    update["currentVersion"] = "3.7.28";
    update["error"] = nullptr;
    updater().state().replace(std::move(update));
  }
  // Digest and size match the served file, so only the version, or a fault a test adds, can change
  // the outcome.
  void store_good(const std::string& version = "3.8.0") {
    store({{"sha256", sha256_hex(kBody)}, {"sizeBytes", kBody.size()}, {"version", version}});
  }
};

TEST_F(Install, NothingAvailableAnswersWithoutAnEvent) {
  auto r = updater().install_update();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "No update available");
  // The refusal comes before the first event, so the page is not told of an update that never
  // began.
  EXPECT_TRUE(statuses().empty());
  // A check that found nothing newer changes nothing.
  offer("equal");
  updater().check_for_update();
  EXPECT_EQ(updater().install_update().error(), "No update available");
  EXPECT_TRUE(statuses().empty());
}

TEST_F(Install, RefusesAnUpdateWithoutAUsableDigest) {
  // Usable means exactly 64 hexadecimal characters. The list has none at all, an empty text, a
  // number, 63 characters, 64 with a z as the last, and 65.
  const Json digests[] = {nullptr, "", 12, std::string(63, 'a'), std::string(63, 'a') + "z", std::string(65, 'a')};
  for (const auto& d : digests) {
    SCOPED_TRACE(to_json(d));
    events_.clear();
    Json u{{"sizeBytes", 1}, {"version", "3.8.0"}};
    // The null entry stands for a missing member, so the key is left out instead of stored as
    // null.
    if (!d.is_null()) u["sha256"] = d;
    store(u);
    auto r = updater().install_update();
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), "the update has no SHA-256 digest");
    ASSERT_EQ(statuses().size(), 1u);
    EXPECT_EQ(statuses()[0], (Json{{"message", "the update has no SHA-256 digest"}, {"phase", "error"}}));
  }
  EXPECT_EQ(vendor_.request_count("/api/overlay/download"), 0);  // nothing unchecked is fetched
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(Install, AfterTheSelfUpdateCheckThereIsNoDigestSoNothingIsInstalled) {
  // The self-update check stores its offer without a sha256 member. The installer path sees an
  // available update but refuses it, so an offer from one path cannot be installed unverified by
  // the other.
  framework_.set_script(vesko::test::Script().offer("3.8.0"));
  run_task(runtime_, updater().velopack_check(runtime_));
  EXPECT_EQ(updater().install_update().error(), "the update has no SHA-256 digest");
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(Install, AMismatchLeavesNoFileAndReportsTheComputedDigest) {
  // The size is right and only the digest is wrong, so the hash comparison alone causes this
  // failure.
  store({{"sha256", sha256_hex("other bytes")}, {"sizeBytes", kBody.size()}, {"version", "3.8.0"}});
  auto r = updater().install_update();
  ASSERT_FALSE(r);
  // The message gives the digest of the bytes that arrived, not the expected one.
  EXPECT_EQ(r.error(), "SHA-256 mismatch: got " + sha256_hex(kBody));
  EXPECT_EQ(phases().front(), "downloading");
  EXPECT_EQ(statuses().back(), (Json{{"message", r.error()}, {"phase", "error"}}));
  EXPECT_TRUE(files_left().empty());
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(Install, AVerifiedInstallerIsStartedSilentlyAndTheApplicationAsksToExit) {
  // Upper-case hexadecimal matches the computed lower-case digest.
  std::string upper = sha256_hex(kBody);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  store({{"sha256", upper}, {"sizeBytes", kBody.size()}, {"version", "3.8.0"}});
  std::vector<std::chrono::milliseconds> pauses;
  UpdaterDeps d = deps();
  // The pause is recorded and not waited for, which keeps the test quick and shows its exact
  // length.
  d.pause = [&](std::chrono::milliseconds p) { pauses.push_back(p); };
  Updater u(std::move(d));
  // This updater has its own dependencies and its own state, so the offer stored in the fixture's
  // updater is copied over.
  u.state().replace(updater().update_info());

  ASSERT_TRUE(u.install_update().has_value());
  const auto launches = launcher_.launches();
  ASSERT_EQ(launches.size(), 1u);
  EXPECT_EQ(launches[0].installer, installer_dir() / "VESKO-3.8.0-setup.exe");
  EXPECT_EQ(launches[0].args, std::vector<std::string>{"/S"});
  // The fake launcher notes whether the file was there at the moment of the launch, since it has
  // to be complete before it is started.
  EXPECT_TRUE(launches[0].file_existed);
  EXPECT_EQ(read_file(launches[0].installer).value_or(""), kBody);
  EXPECT_EQ(pauses, std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(1000)});
  EXPECT_EQ(launcher_.exits(), 1);
  EXPECT_EQ(statuses().front(), (Json{{"phase", "downloading"}, {"progress", 0}, {"version", "3.8.0"}}));
  EXPECT_EQ(statuses().back(), (Json{{"phase", "installing"}, {"version", "3.8.0"}}));
  // On success the file stays, because the started installer runs from it; the failing cases below
  // leave none.
  EXPECT_EQ(files_left(), std::vector<std::string>{"VESKO-3.8.0-setup.exe"});
}

TEST_F(Install, AHostileVersionNeverNamesAPathOutsideTheFolder) {
  // A version with path separators is not put into the file name. The install still goes through,
  // under the fixed name VESKO-update-setup.exe inside the folder.
  store_good("../../../outside");
  ASSERT_TRUE(updater().install_update().has_value());
  ASSERT_EQ(launcher_.launches().size(), 1u);
  EXPECT_EQ(launcher_.launches()[0].installer, installer_dir() / "VESKO-update-setup.exe");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "outside-setup.exe"));
}

TEST_F(Install, FailuresAfterTheFirstEventReachThePageAndLeaveNoFile) {
  struct Case {
    const char* name;
    std::function<void(Install&)> arrange;
    // An empty prefix matches any text, as for the cut-short download, so the loop also checks
    // that the error is not empty.
    std::string error;  // a prefix of the answer
  };
  const Case cases[] = {
      {"404", [](Install& t) { t.vendor_.set_fault("/api/overlay/download", status_fault(404)); },
       "HTTP 404 Not Found"},
      {"cut short", [](Install& t) { t.vendor_.set_fault("/api/overlay/download", truncate_fault()); }, ""},
      {"the launcher fails", [](Install& t) { t.launcher_.result = std::unexpected(std::string("access denied")); },
       "access denied"},
      // The vendor sends a first piece and then nothing: the download fails long before
      // its whole time-out, and the next try is not refused as "already in progress".
      {"silent mid-download",
       [](Install& t) {
         // The gap of 2.5 s between pieces exceeds the stall limit of 1 s set next, so the
         // transfer counts as stalled after its first piece.
         t.write_vendor_file("slow_ms", "2500");
         t.stall_limit_ = std::chrono::seconds(1);
       },
       "the answer from " + vendor_.base_url() + "/api/overlay/download stalled: nothing arrived for 1 s"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    vendor_.clear_faults();
    std::filesystem::remove(dir_.path() / "vendor" / "update" / "slow_ms");
    stall_limit_.reset();
    launcher_.result = {};
    events_.clear();
    // Dropping the updater makes the next updater() call build a new one from the current
    // settings. The case is therefore arranged before store_good, which makes that call; otherwise
    // its stall limit would come too late.
    updater_.reset();
    c.arrange(*this);
    store_good();
    auto r = updater().install_update();
    ASSERT_FALSE(r);
    EXPECT_TRUE(r.error().starts_with(c.error)) << r.error();
    EXPECT_FALSE(r.error().empty());
    EXPECT_EQ(phases().front(), "downloading");
    EXPECT_EQ(statuses().back(), (Json{{"message", r.error()}, {"phase", "error"}}));
    EXPECT_TRUE(files_left().empty()) << files_left().front();
    EXPECT_EQ(launcher_.exits(), 0);
    // The stored update is kept for another try.
    EXPECT_TRUE(updater().update_info()["available"].get<bool>());
    // The guard can be taken again, so a failed install has given it back and does not block the
    // next try.
    EXPECT_TRUE(updater().guard().try_acquire().has_value());
  }
}

// "Wipe All Data" holds the writes during a slow installer download: the transfer is
// cancelled at its next piece, its partial file goes, the page hears of no failure (the
// service did not fail), nothing is started, and a later install asks the service nothing.
TEST_F(Install, AHeldDownloadEndsQuietlyAndNoNewOneStarts) {
  write_vendor_file("slow_ms", "200");  // 16 pieces, ~3 s
  UpdaterDeps d = deps();
  d.hold = std::make_shared<WriteHold>();
  // d is moved into the updater, so the test keeps its own shared pointer to the hold.
  auto hold = d.hold;
  Updater u(std::move(d));
  u.state().replace(offered_update(kBody));
  std::expected<void, std::string> r;
  // r is written by the thread and read only after join, so it needs no lock.
  std::thread t([&] { r = u.install_update(); });
  // True once a positive byte count was reported. Events without that member count as 0, so the
  // hold falls in the middle of the transfer and not before it.
  const auto under_way = [&] {
    for (const auto& p : statuses())
      if (p.value("receivedBytes", std::uint64_t{0}) > 0) return true;
    return false;
  };
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
       !under_way() && std::chrono::steady_clock::now() < until;)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(under_way()) << "the download did not start";

  hold->hold();
  // The hold turns idle only when the running download has let go, which must happen within 5 s.
  EXPECT_TRUE(hold->wait_idle(std::chrono::steady_clock::now() + std::chrono::seconds(5)));
  t.join();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), kWritesHeld);
  for (const auto& p : statuses()) EXPECT_NE(p.value("phase", ""), "error") << to_json(p);
  EXPECT_TRUE(files_left().empty()) << files_left().front();
  EXPECT_TRUE(launcher_.launches().empty());

  // Counted after the thread has ended, so an event from the second call would show as a
  // difference. The request count below stays at 1, so that call is refused before it reaches the
  // vendor.
  const std::size_t sent = statuses().size();
  EXPECT_EQ(u.install_update().error(), kWritesHeld);
  EXPECT_EQ(statuses().size(), sent);
  EXPECT_EQ(vendor_.request_count("/api/overlay/download"), 1);
}

// A client that answers the download from memory, reporting progress in pieces and
// advancing a fake clock between them; it keeps the request it was given.
class PiecewiseClient : public HttpClient {
 public:
  // `now` is kept by reference: the updater's clock reads the same variable, so each piece moves
  // the time the updater sees. The variable has to outlive the client.
  PiecewiseClient(std::chrono::steady_clock::time_point& now, std::uint64_t total, std::uint64_t piece,
                  std::chrono::milliseconds per_piece, bool announce_total)
      : now_(now), total_(total), piece_(piece), per_piece_(per_piece), announce_(announce_total) {}
  std::expected<HttpResponse, std::string> send(const HttpRequest& req) override {
    seen = req;
    std::string body;
    for (std::uint64_t got = 0; got < total_;) {
      // The last piece is shorter when the total is no multiple of the piece size.
      const std::uint64_t n = std::min(piece_, total_ - got);
      body.append(n, 'p');
      got += n;
      now_ += per_piece_;
      // A total of 0 tells the callback that the length is unknown. When the callback answers
      // false the transfer stops, before a file is written.
      if (req.on_progress && !req.on_progress(got, announce_ ? total_ : 0)) return std::unexpected("aborted");
    }
    if (req.body_file) {
      if (!write_file_atomic(*req.body_file, body)) return std::unexpected("cannot write");
    }
    HttpResponse r;
    r.status = 200;
    // Only the byte count goes into the answer; the body itself is in the requested file.
    r.body_bytes = body.size();
    return r;
  }
  HttpRequest seen;

 private:
  std::chrono::steady_clock::time_point& now_;
  std::uint64_t total_, piece_;
  std::chrono::milliseconds per_piece_;
  bool announce_;
};

TEST_F(Install, ProgressIsCappedAtTenEventsASecondAndCarriesTheByteCounts) {
  // In the second run the client reports a total of 0, and the updater has to take it from the
  // stored update's size. Both runs must therefore give the same totalBytes.
  for (bool announced : {true, false}) {
    SCOPED_TRACE(announced ? "length announced" : "size from the update");
    events_.clear();
    auto now = std::chrono::steady_clock::time_point{} + std::chrono::hours(1);
    // 100 pieces of 10 KiB, 25 ms apart: 2.5 s of download.
    auto client = std::make_shared<PiecewiseClient>(now, 1024000, 10240, std::chrono::milliseconds(25), announced);
    UpdaterDeps d = deps();
    // The factory hands out the one client the test also holds, so the request it saw can be
    // examined afterwards.
    d.http = [client] { return std::static_pointer_cast<HttpClient>(client); };
    d.now = [&now] { return now; };
    Updater u(std::move(d));
    u.state().replace(offered_update(std::string(1024000, 'p')));
    ASSERT_TRUE(u.install_update().has_value());

    // The request: capped at 1 GiB, written to a file in the private folder.
    EXPECT_EQ(client->seen.max_body_bytes, std::optional<std::uint64_t>(std::uint64_t{1} << 30));
    ASSERT_TRUE(client->seen.body_file.has_value());
    EXPECT_EQ(client->seen.body_file->parent_path(), installer_dir());
    EXPECT_EQ(client->seen.url, vendor_.base_url() + "/api/overlay/download");

    std::vector<Json> progress;
    for (const auto& s : statuses())
      if (s.contains("receivedBytes")) progress.push_back(s);
    // 2.5 s at most ten a second, the first 100 ms after the start.
    EXPECT_GE(progress.size(), 20u);
    // Four pieces of 25 ms make 100 ms, so 2500 ms allow 25 events. The lower bound of 20 leaves
    // some room and still fails if reports go missing.
    EXPECT_LE(progress.size(), 25u);
    std::uint64_t last = 0;
    for (const auto& p : progress) {
      EXPECT_EQ(p["phase"], "downloading");
      EXPECT_EQ(p["totalBytes"], 1024000);
      const auto got = p["receivedBytes"].get<std::uint64_t>();
      // Starting from 0, this rules out an event with no bytes as well as a repeated or falling
      // count.
      EXPECT_GT(got, last);
      last = got;
      // Whole-number division rounds down. After four pieces 40960 bytes have arrived, and 40960 *
      // 100 / 1024000 gives 4.
      EXPECT_EQ(p["percent"], static_cast<int>(got * 100 / 1024000));
    }
  }
}

TEST_F(Install, ABodyOverTheCapFailsAndLeavesNoFile) {
  UpdaterDeps d = deps();
  // The body has 262144 bytes and the offer is otherwise in order, so the cap alone makes this
  // install fail.
  d.max_installer_bytes = 1000;
  Updater u(std::move(d));
  u.state().replace(offered_update(kBody));
  auto r = u.install_update();
  ASSERT_FALSE(r);
  EXPECT_NE(r.error().find("larger than the limit of 1000 bytes"), std::string::npos) << r.error();
  EXPECT_EQ(statuses().back()["phase"], "error");
  EXPECT_TRUE(files_left().empty());
  EXPECT_TRUE(launcher_.launches().empty());
}

TEST_F(Install, OneUpdateAtATime) {
  store_good();
  // Hold the first download until the second calls have answered.
  std::mutex mu;
  std::condition_variable cv;
  // Both flags are read and written under mu: `inside` says that the first download has begun,
  // `release` lets it go on.
  bool release = false, inside = false;
  UpdaterDeps d = deps();
  auto client = *make_http_client({});
  // Runs `hold` before passing the request to the real client, so the first install stays inside
  // its download for as long as the test wants.
  struct Holding : HttpClient {
    std::function<void()> hold;
    std::shared_ptr<HttpClient> inner;
    std::expected<HttpResponse, std::string> send(const HttpRequest& r) override {
      hold();
      return inner->send(r);
    }
  };
  auto holding = std::make_shared<Holding>();
  holding->inner = client;
  holding->hold = [&] {
    std::unique_lock lk(mu);
    inside = true;
    cv.notify_all();
    cv.wait(lk, [&] { return release; });
  };
  d.http = [holding] { return std::static_pointer_cast<HttpClient>(holding); };
  Updater u(std::move(d));
  u.state().replace(updater().update_info());

  std::expected<void, std::string> first;
  std::thread t([&] { first = u.install_update(); });
  {
    std::unique_lock lk(mu);
    // Waiting for `inside` makes sure that the first install is under way before the second is
    // tried; without it either call could come first.
    ASSERT_TRUE(cv.wait_for(lk, std::chrono::seconds(5), [&] { return inside; }));
  }
  // The second call answers at once instead of queuing behind the first, which is still blocked
  // here.
  EXPECT_EQ(u.install_update().error(), "an update is already in progress");
  // An offer is scripted so that the self-update path would have work to do. The empty call list
  // below then shows that it was refused before it touched the framework.
  framework_.set_script(vesko::test::Script().offer("3.8.0"));
  auto second = run_task(runtime_, u.velopack_update(runtime_));
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error(), "an update is already in progress");
  EXPECT_TRUE(framework_.calls().empty());
  {
    // Setting the flag under the lock keeps the change from falling between the waiting thread's
    // check and its sleep, where the notification would be lost.
    std::lock_guard lk(mu);
    release = true;
  }
  cv.notify_all();
  t.join();
  // The refused calls did not disturb the first install, which finishes normally.
  EXPECT_TRUE(first.has_value()) << first.error();
  // Once it has ended, the next one may run.
  EXPECT_TRUE(u.guard().try_acquire().has_value());
}

}  // namespace
}  // namespace vesko::updates::test
