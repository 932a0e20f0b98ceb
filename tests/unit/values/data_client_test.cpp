/*
 * Pins two rules with one table each: how text is percent-encoded, and which ids are taken from a
 * source list.
 */
#include "values/data_client.h"

#include <gtest/gtest.h>

namespace vesko {
namespace {

TEST(PercentEncode, Table) {
  // Encoding works on UTF-8 bytes, so one accented letter gives two escapes.
  const std::pair<const char*, const char*> cases[] = {
      {"consensus", "consensus"},
      {"AZaz09-._~", "AZaz09-._~"},
      {"a b", "a%20b"},
      {"é", "%C3%A9"},
      {"a/b?c#d%", "a%2Fb%3Fc%23d%25"},
      {"", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(percent_encode(in), out) << in;
}

TEST(SourceList, ShapesAndIdRule) {
  // Entries that are not text or not plain names are skipped; an unexpected shape gives no ids.
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {R"({"sources":["consensus",7,"elvebredd"]})", {"consensus", "elvebredd"}},
      {R"(["consensus","elvebredd"])", {"consensus", "elvebredd"}},
      {R"({"sources":"consensus"})", {}},
      {R"({"other":["consensus"]})", {}},
      {R"("consensus")", {}},
      {R"(["ok","../up","a/b","CON","x:y",""])", {"ok"}},
  };
  for (const auto& [text, ids] : cases) EXPECT_EQ(source_list_ids(*parse_json(text)), ids) << text;
}

}  // namespace
}  // namespace vesko
