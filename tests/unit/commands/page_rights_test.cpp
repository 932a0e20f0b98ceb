// Every command a window's page calls is one the registry lets that window call: the
// commands are read from the pages the application serves (the window's page, its
// scripts and every module they import), so a call that the registry would refuse, and a
// page would swallow, is caught here.
#include <algorithm>
#include <cctype>
#include <initializer_list>
#include <map>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "command_fixture.h"
#include "context/pages.h"

namespace vesko::commands::test {
namespace {

// "/a/b/c.js" + "../d.js" = "/a/d.js"; a path starting with "/" stands alone.
std::string resolve(const std::string& from, const std::string& ref) {
  std::vector<std::string> parts;
  std::string base = ref.starts_with("/") ? "" : from.substr(0, from.rfind('/'));
  std::string joined = base + "/" + ref;
  std::size_t start = 0;
  while (start <= joined.size()) {
    const std::size_t end = std::min(joined.find('/', start), joined.size());
    const std::string seg = joined.substr(start, end - start);
    if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!seg.empty() && seg != ".") {
      parts.push_back(seg);
    }
    start = end + 1;
  }
  std::string out;
  for (const auto& p : parts) out += "/" + p;
  return out;
}

struct PageCalls {
  std::set<std::string> commands;
  std::set<std::string> files;       // every file read
  std::vector<std::string> missing;  // referenced and not in the table
};

// The quoted text that starts at `text[at]` (a ' or a "), or empty.
std::string quoted_at(const std::string& text, std::size_t at) {
  if (at >= text.size() || (text[at] != '\'' && text[at] != '"')) return {};
  const auto end = text.find(text[at], at + 1);
  return end == std::string::npos ? std::string() : text.substr(at + 1, end - at - 1);
}

std::size_t skip_space(const std::string& text, std::size_t at) {
  while (at < text.size() && (text[at] == ' ' || text[at] == '\n' || text[at] == '\t')) ++at;
  return at;
}

// Every quoted text that follows one of `openers` (white space allowed after it).
std::vector<std::string> quoted_after(const std::string& text, std::initializer_list<std::string_view> openers) {
  std::vector<std::string> out;
  for (auto opener : openers)
    for (auto at = text.find(opener); at != std::string::npos; at = text.find(opener, at + 1)) {
      // A whole word: "invoke(" but not "reinvoke(".
      const char before = at > 0 ? text[at - 1] : ' ';
      if (std::isalnum(static_cast<unsigned char>(before)) || before == '_') continue;
      if (auto q = quoted_at(text, skip_space(text, at + opener.size())); !q.empty()) out.push_back(q);
    }
  return out;
}

bool command_name(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return (c >= 'a' && c <= 'z') || c == '_'; });
}

// The command names one page's files call (`invoke('name'` and the shims' `cmd('name'`),
// following the scripts a page loads and the modules they import.
void read_page_file(const EmbeddedPages& table, const std::string& path, PageCalls& out) {
  if (!out.files.insert(path).second) return;
  const EmbeddedFile* file = table.find(path);
  if (!file) {
    out.missing.push_back(path);
    return;
  }
  const std::string text = table.read(*file).value_or("");
  for (const auto& name : quoted_after(text, {"invoke(", "cmd("}))
    if (command_name(name)) out.commands.insert(name);
  if (path.ends_with(".min.js")) return;  // a bundled library loads nothing of ours
  // A module's markup strings (`src="../assets/..."`) are read against the page that shows
  // them, not against the module, so only a page's own `src=` is followed; modules are
  // followed through their imports.
  const bool page = path.ends_with(".html");
  for (const auto& ref : page ? quoted_after(text, {"src=", "from ", "from", "import(", "import "})
                              : quoted_after(text, {"from ", "from", "import(", "import "}))
    if (ref.starts_with("./") || ref.starts_with("../") || (ref.starts_with("/") && !ref.starts_with("//")) ||
        (ref.ends_with(".js") && ref.find(':') == std::string::npos))
      read_page_file(table, resolve(path, ref), out);
}

using PageRights = CommandFixture;

TEST_F(PageRights, EveryCommandAPageCallsIsAllowedForItsWindow) {
  const CommandRegistry& registry = app().command_registry();
  const EmbeddedPages& table = embedded_asset_table();
  std::map<std::string, PageCalls> by_window;
  for (const auto& window : test_context().windows) {
    PageCalls calls;
    read_page_file(table, resolve("/", window.url), calls);
    EXPECT_TRUE(calls.missing.empty()) << window.label << " loads " << calls.missing.front();
    for (const auto& name : calls.commands) {
      const auto* entry = registry.find(name);
      if (!entry) {
        ADD_FAILURE() << window.label << "'s page calls " << name << ", which does not exist";
        continue;
      }
      std::string allowed;
      for (auto l : entry->spec.windows.labels()) allowed += (allowed.empty() ? "" : ", ") + std::string(l);
      EXPECT_TRUE(entry->spec.windows.allows(window.label))
          << window.label << "'s page calls " << name << ", which only " << allowed << " may call";
    }
    by_window[window.label] = std::move(calls);
  }
  // The reading reaches the calls of every page: the bridge scripts, the page modules
  // they import and the inline script of the splash page.
  const std::pair<const char*, const char*> known[] = {
      {"dashboard", "values_get_items"}, {"dashboard", "get_app_info"}, {"overlay", "set_click_through"},
      {"overlay", "get_app_version"},    {"splash", "get_app_version"}, {"updater", "get_app_version"},
  };
  for (auto [label, name] : known) EXPECT_TRUE(by_window[label].commands.contains(name)) << label << " " << name;
  EXPECT_TRUE(by_window["dashboard"].files.contains("/dashboard/pages/gameitems.js"));
}

}  // namespace
}  // namespace vesko::commands::test
