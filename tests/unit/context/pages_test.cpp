/*
 * Checks the page files built into the program: how a request path is turned into a key, which
 * content type it gets, and that the stored bytes equal the sources. Path rules run against a
 * small fixture table with known contents, while the application's own table is compared with
 * src-ui, the dashboard's page list and the font sheet. Expected bodies are read from the source
 * tree at run time, so the tests need that tree and not just the binary. The last tests cover the
 * window icon and the step that attaches pages and icon to the context.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "context/icon.h"
#include "context/pages.h"
#include "context/pages_context.h"

namespace vesko {
// Has to stay outside the unnamed namespace below. Declared there, it would name a different
// function with internal linkage and would not link to the real table.
const EmbeddedPages& fixture_page_table();
}

namespace {

using vesko::serve_page;

// Reads in binary mode, so that line ends are not translated and bodies compare byte for byte. A
// file that cannot be opened gives an empty string.
std::string slurp(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// The environment variable wins over the path compiled in, so the tests can run against a source
// tree that has been moved.
std::filesystem::path source_dir() {
  const char* s = std::getenv("VESKO_SOURCE_DIR");
  return s ? std::filesystem::path(s) : std::filesystem::path(VESKO_TEST_SOURCE_DIR_FALLBACK);
}

struct ServeCase {
  const char* request;
  int status;
  const char* content_type;  // checked when status is 200
  const char* fixture_file;  // expected body, relative to fixture_pages
};

class ServeTable : public ::testing::TestWithParam<ServeCase> {};

TEST_P(ServeTable, AnswersByPath) {
  const auto& c = GetParam();
  auto page = serve_page(vesko::fixture_page_table(), c.request);
  EXPECT_EQ(page.status, c.status) << c.request;
  // Rows that expect 404 leave the type and file empty, so only their status is compared.
  if (c.status == 200) {
    EXPECT_EQ(page.content_type, c.content_type) << c.request;
    EXPECT_EQ(page.body, slurp(source_dir() / "tests/unit/context/fixture_pages" / c.fixture_file)) << c.request;
  }
}

// Escapes are decoded before dot segments are resolved: /%2e%2e/%2E%2E/style.css becomes
// /../../style.css and, stopped at the root, /style.css. An escaped zero byte does not cut the key
// short, so /lib.js%00.png is not served as /lib.js. Only the root stands for its index.html;
// /dashboard/ does not.
INSTANTIATE_TEST_SUITE_P(
    Pages, ServeTable,
    ::testing::Values(ServeCase{"/index.html", 200, "text/html", "index.html"},
                      ServeCase{"/dashboard/index.html", 200, "text/html", "dashboard/index.html"},
                      ServeCase{"/lib.js", 200, "text/javascript", "lib.js"},
                      ServeCase{"/style.css", 200, "text/css", "style.css"},
                      ServeCase{"/assets/app.ico", 200, "image/vnd.microsoft.icon", "assets/app.ico"},
                      // Pictures are recognised by their signature, with or without an extension.
                      ServeCase{"/assets/pic.png", 200, "image/png", "assets/pic.png"},
                      ServeCase{"/assets/picture-without-extension", 200, "image/png", "assets/pic.png"},
                      ServeCase{"/notes.txt", 200, "text/plain", "notes.txt"},
                      ServeCase{"/empty.bin", 200, "application/octet-stream", "empty.bin"},
                      // Keys compare byte for byte: letter case matters.
                      ServeCase{"/INDEX.html", 404, "", ""}, ServeCase{"/Index.html", 404, "", ""},
                      ServeCase{"/dashboard/INDEX.HTML", 404, "", ""},
                      // Query and fragment are not part of the key.
                      ServeCase{"/index.html?v=3", 200, "text/html", "index.html"},
                      ServeCase{"/lib.js#top", 200, "text/javascript", "lib.js"},
                      // Dot segments resolve against the path and never climb above the root.
                      ServeCase{"/dashboard/../index.html", 200, "text/html", "index.html"},
                      ServeCase{"/../../index.html", 200, "text/html", "index.html"},
                      ServeCase{"/updater/../../../lib.js", 200, "text/javascript", "lib.js"},
                      ServeCase{"/./dashboard/./index.html", 200, "text/html", "dashboard/index.html"},
                      ServeCase{"/%2e%2e/%2E%2E/style.css", 200, "text/css", "style.css"},
                      ServeCase{"//dashboard//lib.js", 200, "text/javascript", "dashboard/lib.js"},
                      ServeCase{"/", 200, "text/html", "index.html"},
                      // Unknown paths and broken escapes.
                      ServeCase{"/missing.js", 404, "", ""}, ServeCase{"/dashboard", 404, "", ""},
                      ServeCase{"/lib.js%00.png", 404, "", ""}, ServeCase{"/lib%2", 404, "", ""},
                      ServeCase{"/lib%zz.js", 404, "", ""}, ServeCase{"/dashboard/", 404, "", ""}));

TEST(EmbeddedPages, IdenticalFilesAreStoredOnce) {
  const auto& t = vesko::fixture_page_table();
  const auto* a = t.find("/lib.js");
  const auto* b = t.find("/dashboard/lib.js");
  const auto* c = t.find("/extra/override.js");
  ASSERT_TRUE(a && b && c);
  // blob is the index of the stored copy, so equal numbers mean that the files share one copy.
  EXPECT_EQ(a->blob, b->blob);
  EXPECT_EQ(a->blob, c->blob);
  EXPECT_NE(a->blob, t.find("/style.css")->blob);
  std::set<size_t> used;
  for (const auto& f : t.files) used.insert(f.blob);
  // Collecting the indexes in a set removes the repeats. If its size equals the number of blobs,
  // no blob is left without a file.
  EXPECT_EQ(used.size(), t.blobs.size()) << "every stored copy is used, none twice";
  EXPECT_LT(t.blobs.size(), t.files.size());
}

TEST(EmbeddedPages, KeysAreSortedAndEachRequestGetsItsOwnBuffer) {
  const auto& t = vesko::fixture_page_table();
  // The strict comparison also rules out two entries with the same key.
  for (size_t i = 1; i < t.files.size(); ++i) EXPECT_LT(t.files[i - 1].path, t.files[i].path);
  auto one = serve_page(t, "/lib.js");
  // Overwrites the first answer's body. If the answers shared a buffer, the second request would
  // show the X.
  one.body[0] = 'X';
  EXPECT_EQ(serve_page(t, "/lib.js").body, slurp(source_dir() / "tests/unit/context/fixture_pages/lib.js"));
}

TEST(EmbeddedPages, DamagedStreamIsNotServed) {
  static const unsigned char junk[] = {1, 2, 3, 4, 5};
  // The five bytes are no valid packed stream, and the entry also gives a size of 10. The request
  // must end as if the page were missing, not with partial contents.
  static const vesko::EmbeddedBlob blobs[] = {{junk, sizeof junk, 10}};
  static const vesko::EmbeddedFile files[] = {{"/index.html", 0}};
  vesko::EmbeddedPages t{files, blobs};
  EXPECT_EQ(serve_page(t, "/index.html").status, 404);
}

// The application's table holds every file of src-ui/ byte for byte, and the charting
// library under both of its keys, stored once.
TEST(EmbeddedPages, ApplicationTableMatchesThePageFolder) {
  const auto& t = vesko::embedded_asset_table();
  const auto root = source_dir() / "src-ui";
  size_t count = 0;
  // The walk goes from the folder to the table only. Keys that have no file in src-ui, such as the
  // fonts packed from node_modules, are not reported.
  for (const auto& e : std::filesystem::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    // generic_string() gives forward slashes on Windows too, as the keys have them.
    std::string key = "/" + std::filesystem::relative(e.path(), root).generic_string();
    const auto* f = t.find(key);
    ASSERT_NE(f, nullptr) << key;
    // A blob that cannot be unpacked turns into the marker text, so it fails as a mismatch that
    // names the key instead of throwing.
    EXPECT_EQ(t.read(*f).value_or("<damaged>"), slurp(e.path())) << key;
    ++count;
  }
  // Without this an empty folder would pass, since the loop would check nothing.
  EXPECT_GT(count, 0u);
  const auto* apex = t.find("/apexcharts.min.js");
  const auto* dash_apex = t.find("/dashboard/apexcharts.min.js");
  // The library comes from an installed package, so its keys are required only where that package
  // is present.
  if (std::filesystem::exists(source_dir() / "node_modules/apexcharts/dist/apexcharts.min.js")) {
    ASSERT_TRUE(apex && dash_apex);
    EXPECT_EQ(apex->blob, dash_apex->blob);
    EXPECT_EQ(serve_page(t, "/apexcharts.min.js").content_type, "text/javascript");
  }
}

// Every page of the dashboard's page table is served: the module it imports and the
// sheet the frame links for it.
TEST(EmbeddedPages, ApplicationTableServesEveryPageOfTheDashboardTable) {
  const auto& t = vesko::embedded_asset_table();
  const std::string table = slurp(source_dir() / "src-ui/dashboard/page-table.js");
  // Matches an opening brace followed, on the same or the next line, by the id. The id has to be
  // the first property of its row and consist of lower-case letters and digits; a row written
  // otherwise is not found and shows up in the count below.
  const std::regex row(R"(\{ *\n? *id: '([a-z][a-z0-9]*)')");
  std::set<std::string> ids;
  // The iterator keeps positions inside the searched text, so the text must be a named string that
  // outlives the loop, not a temporary.
  for (auto it = std::sregex_iterator(table.begin(), table.end(), row); it != std::sregex_iterator(); ++it) {
    const std::string id = (*it)[1];
    ids.insert(id);
    EXPECT_NE(table.find("import './pages/" + id + ".js';"), std::string::npos) << id;
    const auto module = serve_page(t, "/dashboard/pages/" + id + ".js");
    EXPECT_EQ(module.status, 200) << id;
    EXPECT_EQ(module.content_type, "text/javascript") << id;
    const auto sheet = serve_page(t, "/dashboard/pages/" + id + ".css");
    EXPECT_EQ(sheet.status, 200) << id;
    EXPECT_EQ(sheet.content_type, "text/css") << id;
  }
  // Guards the loop above, which would pass without checking anything if the pattern stopped
  // matching. Repeated ids count once.
  EXPECT_EQ(ids.size(), 10u) << "overview, console, capture, game items, value changes, trade history, calculator, "
                                "account, settings and versions";
  EXPECT_EQ(serve_page(t, "/dashboard/page-table.js").status, 200);
}

// Every font file the dashboard's font sheet names is packed from node_modules as
// /fonts/<file> and served as a font.
TEST(EmbeddedPages, ApplicationTableHoldsTheFontsTheSheetNames) {
  const auto& t = vesko::embedded_asset_table();
  const std::string sheet = slurp(source_dir() / "src-ui/fonts/geist.css");
  const std::regex url(R"(url\(([a-z0-9-]+\.woff2)\))");
  size_t count = 0;
  for (auto it = std::sregex_iterator(sheet.begin(), sheet.end(), url); it != std::sregex_iterator(); ++it) {
    const std::string file = (*it)[1];
    // rfind with position 0 tests for a prefix. Both families start with geist-, so the longer
    // prefix decides: a file named geist-mono-... is looked up in the geist-mono package, all
    // others in geist.
    const std::string pkg = file.rfind("geist-mono-", 0) == 0 ? "geist-mono" : "geist";
    const auto page = serve_page(t, "/fonts/" + file);
    ASSERT_EQ(page.status, 200) << file;
    EXPECT_EQ(page.content_type, "font/woff2") << file;
    EXPECT_EQ(page.body, slurp(source_dir() / "node_modules/@fontsource" / pkg / "files" / file)) << file;
    ++count;
  }
  // Six weights, four of Geist and two of Geist Mono, times two character subsets give twelve.
  EXPECT_EQ(count, 12u) << "Geist 400/500/600/700 and Geist Mono 400/500, latin and latin-ext";
}

TEST(WindowIcon, DefaultIconIs256SquareRgba) {
  auto icon = vesko::default_window_icon();
  ASSERT_TRUE(icon) << icon.error();
  EXPECT_EQ(icon->width, 256u);
  EXPECT_EQ(icon->height, 256u);
  // 256 x 256 pixels of four bytes each make 262144.
  EXPECT_EQ(icon->rgba.size(), 262144u);
  // The corners of the icon are transparent, its middle is not.
  EXPECT_EQ(icon->rgba[3], 0);
  // The fourth byte of a pixel is its alpha. Row 128, column 128 is pixel 32896, so its alpha is
  // at byte 131587.
  EXPECT_EQ(icon->rgba[(128 * 256 + 128) * 4 + 3], 255);
}

TEST(WindowIcon, DecodeRejectsDamagedAndConvertsOtherFormats) {
  EXPECT_FALSE(vesko::decode_png_rgba("not a png"));
  std::string png = vesko::application_icon_png();
  ASSERT_FALSE(png.empty());
  // Half a file still starts with a valid signature, so the decoder has to notice the missing data
  // as well.
  EXPECT_FALSE(vesko::decode_png_rgba(std::string_view(png).substr(0, png.size() / 2)));
  // A palette PNG (the small fixture picture) still comes out as RGBA.
  auto pic = vesko::decode_png_rgba(slurp(source_dir() / "tests/unit/context/fixture_pages/assets/pic.png"));
  ASSERT_TRUE(pic) << pic.error();
  // Widening the width first makes the whole product a size_t. Four bytes per pixel show that the
  // palette was expanded.
  EXPECT_EQ(pic->rgba.size(), size_t{pic->width} * pic->height * 4);
}

TEST(PagesContext, AttachFillsTheShellParts) {
  auto ctx = vesko::build_app_context();
  ASSERT_TRUE(ctx);
  ASSERT_TRUE(vesko::attach_shell_parts(*ctx));
  // Stops the test if a part is missing, because the next lines dereference the pages and the
  // icon.
  ASSERT_TRUE(ctx->pages && ctx->permissions && ctx->default_window_icon);
  // Compares addresses: the context has to refer to the one application table, not to a copy of
  // it.
  EXPECT_EQ(ctx->pages.get(), &vesko::embedded_asset_table());
  EXPECT_EQ(ctx->default_window_icon->rgba.size(), 262144u);
}

}  // namespace
