// The asset API requests as the HTTP client sees them: headers, time-outs, encoded paths
// and what each answer becomes; the image run against a scripted service where a real
// one cannot show a fault (names that leave the folder, writes that fail).
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <mutex>

#include "assets/catalog_sync.h"
#include "support/fake_event_sink.h"
#include "support/temp_dir.h"

namespace vesko {
namespace {

// Records every request and answers from a script.
class ScriptedClient : public HttpClient {
 public:
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    std::lock_guard lock(mu_);
    requests.push_back(request);
    if (!answer) return std::unexpected("connection refused");
    HttpResponse r = *answer;
    r.url = request.url;
    return r;
  }
  std::vector<HttpRequest> requests;
  std::optional<HttpResponse> answer;

 private:
  std::mutex mu_;
};

HttpResponse response(long status, std::string body = {}, HttpHeaders headers = {}) {
  HttpResponse r;
  r.status = status;
  r.body = std::move(body);
  r.headers = std::move(headers);
  return r;
}

std::optional<std::string> header(const HttpRequest& req, std::string_view name) {
  for (const auto& [k, v] : req.headers)
    if (k == name) return v;
  return std::nullopt;
}

TEST(ConditionalGet, SendsTheEtagOnlyWhenThereIsOneAndWaitsLikeADatabaseDownload) {
  auto client = std::make_shared<ScriptedClient>();
  DataService service{client, "http://vendor.test"};
  client->answer = response(304, "", {{"etag", "\"v2\""}});
  for (const auto& etag :
       {std::optional<std::string>("\"v1\""), std::optional<std::string>(""), std::optional<std::string>()}) {
    auto got = conditional_get(service, "/api/data/assets/items-bundle", etag);
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->status, 304);
    EXPECT_FALSE(got->body);
    EXPECT_EQ(got->etag.value_or(""), "\"v2\"");
  }
  ASSERT_EQ(client->requests.size(), 3u);
  EXPECT_EQ(client->requests[0].url, "http://vendor.test/api/data/assets/items-bundle");
  EXPECT_EQ(header(client->requests[0], "If-None-Match").value_or(""), "\"v1\"");
  EXPECT_FALSE(header(client->requests[1], "If-None-Match"));
  EXPECT_FALSE(header(client->requests[2], "If-None-Match"));
  for (const auto& req : client->requests) {
    EXPECT_EQ(req.timeout, kDatabaseTimeout);
    EXPECT_EQ(req.max_body_bytes, kMaxImageBundleBytes);
  }
}

TEST(ConditionalGet, AnswersAndErrors) {
  auto client = std::make_shared<ScriptedClient>();
  DataService service{client, "http://vendor.test"};
  client->answer = response(200, "ZIP", {{"etag", "caf\xc3\xa9"}});
  auto ok = conditional_get(service, "/x", std::nullopt);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->body.value_or(""), "ZIP");
  EXPECT_FALSE(ok->etag) << "an ETag with bytes above 0x7E is not kept";

  for (long status : {204L, 206L, 404L, 503L}) {
    client->answer = response(status, "x");
    auto bad = conditional_get(service, "/x", std::nullopt);
    ASSERT_FALSE(bad) << status;
    EXPECT_EQ(bad.error(), "HTTP " + std::to_string(status) + " for http://vendor.test/x");
  }
  client->answer.reset();
  auto down = conditional_get(service, "/x", std::nullopt);
  ASSERT_FALSE(down);
  EXPECT_EQ(down.error(), "connection refused");
}

TEST(FetchAssetFile, EncodesEachPieceOfThePath) {
  auto client = std::make_shared<ScriptedClient>();
  DataService service{client, "http://vendor.test"};
  client->answer = response(200, "PNG");
  const std::pair<const char*, const char*> cases[] = {
      {"pets/dog.png", "/api/data/assets/items/pets/dog.png"},
      {"pets/Frost Dragon.png", "/api/data/assets/items/pets/Frost%20Dragon.png"},
      {"a//b?#.png", "/api/data/assets/items/a//b%3F%23.png"},
      {"caf\xc3\xa9.png", "/api/data/assets/items/caf%C3%A9.png"},
  };
  for (const auto& [path, want] : cases) {
    auto got = fetch_asset_file(service, path);
    ASSERT_TRUE(got) << path;
    EXPECT_EQ(*got, "PNG");
    EXPECT_EQ(client->requests.back().url, std::string("http://vendor.test") + want) << path;
    EXPECT_EQ(client->requests.back().timeout, std::nullopt) << "small files keep the client's own time-out";
  }
  client->answer = response(404);
  auto missing = fetch_asset_file(service, "x.png");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), "HTTP 404 Not Found for http://vendor.test/api/data/assets/items/x.png");
}

// ---------------------------------------------------------------------------------------
// The image run over a scripted service

namespace fs = std::filesystem;

// Answers by a function of the request and records every URL asked for.
class RoutedClient : public HttpClient {
 public:
  using Route = std::function<std::expected<HttpResponse, std::string>(const HttpRequest&)>;
  explicit RoutedClient(Route route) : route_(std::move(route)) {}
  std::expected<HttpResponse, std::string> send(const HttpRequest& request) override {
    {
      std::lock_guard lock(mu_);
      urls_.push_back(request.url);
    }
    auto r = route_(request);
    if (r) r->url = request.url;
    return r;
  }
  std::vector<std::string> urls() const {
    std::lock_guard lock(mu_);
    return urls_;
  }

 private:
  Route route_;
  mutable std::mutex mu_;
  std::vector<std::string> urls_;
};

constexpr const char* kBase = "http://vendor.test";
const std::string kPicture = std::string("\x89PNG\r\n\x1a\n") + std::string(64, '\7');

// The manifest route answers `manifest`, the bundle 304 (the cached pictures are current),
// every single file a picture.
RoutedClient::Route not_modified_service(std::string manifest) {
  return [manifest](const HttpRequest& req) -> std::expected<HttpResponse, std::string> {
    const std::string path = req.url.substr(std::string(kBase).size());
    if (path == kItemsManifestPath) return response(200, manifest);
    if (path == kItemsBundlePath) return response(304);
    if (path.starts_with(kItemFilePrefix)) return response(200, kPicture);
    return response(404);
  };
}

struct ImageRun {
  test::TempDir tmp;
  AppLog log;
  test::FakeEventSink events;
  AssetCatalog catalog;
  fs::path app_data() const { return tmp.path() / "app-data"; }
  fs::path cache() const { return app_data() / "assets" / "items"; }
  ItemCatalogOutcome run(const std::shared_ptr<RoutedClient>& client) {
    log.set_keeping(true);
    ItemCatalogEnv env{catalog, log, events, DataService{client, kBase}, app_data(), std::nullopt};
    return init_and_sync_item_catalog(env);
  }
  bool logged(const std::string& message) const {
    for (const auto& e : log.entries())
      if (e.message == message) return true;
    return false;
  }
};

TEST(ImageRunScripted, NamesThatLeaveTheCacheFolderAreNeitherFetchedWrittenNorCounted) {
  ImageRun r;
  // A picture outside the cache folder that an unchecked name would reach.
  fs::create_directories(r.app_data() / "assets");
  std::ofstream(r.app_data() / "assets" / "escape.png") << kPicture;
  auto client = std::make_shared<RoutedClient>(not_modified_service(R"({"items":[
      {"name":"Dog","sprite_file":"pets/dog.png"},
      {"name":"Escape","sprite_file":"../escape.png"},
      {"name":"Deep","sprite_file":"pets/../../../deep.png"},
      {"name":"Abs","sprite_file":"/tmp/abs.png"},
      {"name":"Drive","sprite_file":"C:/drive.png"},
      {"name":"Nul","sprite_file":"nul\u0000.png"}]})"));
  auto out = r.run(client);
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.healed, 1u);
  EXPECT_TRUE(r.logged("Asset sync complete (1/6 healed)"));
  std::vector<std::string> fetched;
  for (const auto& url : client->urls())
    if (url.starts_with(std::string(kBase) + std::string(kItemFilePrefix)) && !url.ends_with(kItemsManifestPath))
      fetched.push_back(url);
  EXPECT_EQ(fetched, (std::vector<std::string>{std::string(kBase) + "/api/data/assets/items/pets/dog.png"}));
  EXPECT_FALSE(fs::exists(r.app_data() / "deep.png"));
  EXPECT_FALSE(fs::exists(r.tmp.path() / "deep.png"));
  // The picture outside is there, but not one of the catalog's.
  const AssetStatus status = r.catalog.status();
  EXPECT_EQ(status.cached, 1u);
  EXPECT_EQ(status.total_items, 6u);
  EXPECT_EQ(to_json(r.events.named("asset-download-progress").back().payload), R"({"done":6,"failed":5,"total":6})");
}

TEST(ImageRunScripted, AHealWhoseWriteFailsIsNotCounted) {
  ImageRun r;
  // Where dog's picture belongs stands a folder: the fetched picture cannot replace it.
  fs::create_directories(r.cache() / "pets" / "dog.png" / "inside");
  auto client = std::make_shared<RoutedClient>(not_modified_service(
      R"({"items":[{"name":"Dog","sprite_file":"pets/dog.png"},{"name":"Cat","sprite_file":"pets/cat.png"}]})"));
  auto out = r.run(client);
  ASSERT_FALSE(out.error) << *out.error;
  EXPECT_EQ(out.healed, 1u) << "only cat was written";
  EXPECT_TRUE(r.logged("Asset sync complete (1/2 healed)"));
  std::ifstream cat(r.cache() / "pets" / "cat.png", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(cat), {}), kPicture);
  EXPECT_FALSE(fs::exists(r.cache() / "pets" / "dog.png.tmp")) << "the temporary of the failed write is gone";
}

// The run tells get_asset_status that it is under way until just before its end event, on
// every way it ends.
TEST(ImageRunScripted, IsUnderWayUntilItsEndEvent) {
  const struct {
    const char* label;
    int bundle_status;
  } cases[] = {{"bundle unchanged", 304}, {"bundle download fails", 503}};
  for (const auto& c : cases) {
    ImageRun r;
    std::optional<bool> during;
    const int bundle_status = c.bundle_status;
    auto client = std::make_shared<RoutedClient>(
        [&r, &during, bundle_status](const HttpRequest& req) -> std::expected<HttpResponse, std::string> {
          const std::string path = req.url.substr(std::string(kBase).size());
          if (path == kItemsManifestPath) return response(200, R"({"items":[{"name":"Dog","sprite_file":"dog.png"}]})");
          if (path == kItemsBundlePath) {
            during = r.catalog.status().syncing;
            return response(bundle_status);
          }
          return response(404);
        });
    // The end event is sent once the run no longer counts as under way.
    struct Sink : platform::EventSink {
      const AssetCatalog& catalog;
      std::vector<bool> syncing_at_event;
      explicit Sink(const AssetCatalog& c) : catalog(c) {}
      void emit_all(std::string_view, const Json&) override { syncing_at_event.push_back(catalog.syncing()); }
      void emit_to(std::string_view, std::string_view, const Json&) override {}
    } sink(r.catalog);
    r.log.set_keeping(true);
    ItemCatalogEnv env{r.catalog, r.log, sink, DataService{client, kBase}, r.app_data(), std::nullopt};
    (void)init_and_sync_item_catalog(env);
    EXPECT_EQ(during, std::optional<bool>(true)) << c.label;
    // Progress while it works, then the end, sent once it no longer counts as under way.
    ASSERT_FALSE(sink.syncing_at_event.empty()) << c.label;
    EXPECT_FALSE(sink.syncing_at_event.back()) << c.label;
    for (std::size_t i = 0; i + 1 < sink.syncing_at_event.size(); ++i) EXPECT_TRUE(sink.syncing_at_event[i]) << c.label;
    EXPECT_FALSE(r.catalog.status().syncing) << c.label;
  }
  // A local folder: nothing to wait for.
  ImageRun local;
  fs::create_directories(local.tmp.path() / "local");
  ItemCatalogEnv env{local.catalog,    local.log,
                     local.events,     DataService{nullptr, kBase},
                     local.app_data(), local.tmp.path() / "local"};
  (void)init_and_sync_item_catalog(env);
  EXPECT_FALSE(local.catalog.status().syncing);
}

// A healed picture replaces the old file whole: a reader that has the old one open reads
// all of it, and a new reader reads all of the new one, never a mix or a half. (Where an
// open file cannot be replaced, the write fails and leaves the old picture whole.)
TEST(WritePicture, ReplacesTheFileWholeSoAnOpenReaderKeepsTheOldPicture) {
  test::TempDir tmp;
  const fs::path file = tmp.path() / "dog.png";
  const std::string old_bytes(4096, 'o'), new_bytes(8192, 'n');
  const auto read_all = [&file] {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  };
  std::ofstream(file, std::ios::binary) << old_bytes;
  {
    std::ifstream reader(file, std::ios::binary);
    ASSERT_TRUE(reader);
    const bool written = write_picture(file, std::string(8192, 'x'));
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(reader), {}), old_bytes);
    if (!written) {
      EXPECT_EQ(read_all(), old_bytes);
    }
    EXPECT_FALSE(fs::exists(tmp.path() / "dog.png.tmp"));
  }
  ASSERT_TRUE(write_picture(file, new_bytes));
  EXPECT_EQ(read_all(), new_bytes);
  EXPECT_FALSE(fs::exists(tmp.path() / "dog.png.tmp"));
}

}  // namespace
}  // namespace vesko
