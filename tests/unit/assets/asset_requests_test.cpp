// The asset API requests as the HTTP client sees them: headers, time-outs, encoded paths
// and what each answer becomes.
#include <gtest/gtest.h>

#include <mutex>

#include "assets/catalog_sync.h"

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
  for (const auto& etag : {std::optional<std::string>("\"v1\""), std::optional<std::string>(""),
                           std::optional<std::string>()}) {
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

}  // namespace
}  // namespace vesko
