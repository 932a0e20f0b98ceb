// The value commands the pages call: plain functions over the value sources registry, the
// history databases and the item image catalog. Each takes its inputs as an argument
// struct (read by the one argument reader) and answers JSON. No command fails: a missing
// source, store, file or entry gives the command's empty answer.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "common/command_args.h"
#include "common/json.h"
#include "values/history_db.h"
#include "values/value_sources.h"

namespace vesko {

using ValueCommandResult = std::expected<Json, std::string>;

// The keyed inputs of the value commands, read by the one argument reader in the order
// the commands declare them.
struct ItemsQuery {  // values_get_items
  std::optional<std::string> cat, search, sort, dir;
  std::optional<std::uint32_t> limit, offset;
  static ArgResult<ItemsQuery> read(const ArgReader& in);
};
struct ItemArgs {  // values_get_item: "cat", then "name"
  std::string cat, name;
  static ArgResult<ItemArgs> read(const ArgReader& in);
};
struct ItemNameArgs {  // values_get_item_changes, values_get_item_history_multi: "name", then "cat"
  std::string name, cat;
  static ArgResult<ItemNameArgs> read(const ArgReader& in);
};
struct ItemHistoryArgs {  // values_get_item_history
  std::string name, cat;
  std::optional<std::string> variant;
  static ArgResult<ItemHistoryArgs> read(const ArgReader& in);
};
struct ChangesArgs {  // values_get_changes
  std::optional<std::uint64_t> limit;
  std::optional<std::int64_t> hours;
  static ArgResult<ChangesArgs> read(const ArgReader& in);
};
struct SearchArgs {  // values_search
  std::string query;
  static ArgResult<SearchArgs> read(const ArgReader& in);
};

// {"available", "ready", "source"}.
ValueCommandResult get_value_source(const ValueSources& sources);
// {"counts", "hasData", "ready", "source", "sources", "status"}.
ValueCommandResult values_get_status(const ValueSources& sources);
// The item list; the catalog lookup gives an item name's display category.
using DisplayCategoryLookup = std::function<std::optional<std::string>(std::string_view name)>;
ValueCommandResult values_get_items(const ValueSources& sources, const DisplayCategoryLookup& category_of,
                                    const ItemsQuery& args);
// The item detail or null.
ValueCommandResult values_get_item(const ValueSources& sources, const ItemArgs& args);
// Newest first.
ValueCommandResult values_get_changes(const ValueSources& sources, const ChangesArgs& args);
// Newest first.
ValueCommandResult values_get_item_changes(const ValueSources& sources, const ItemNameArgs& args);
// The last 50 fetch-log entries, newest first.
ValueCommandResult values_get_fetch_log(const ValueSources& sources);
// Ids of the per-source history databases opened in this run.
ValueCommandResult values_get_history_sources(const HistoryDb& history);
// Whether the shared history database is open.
ValueCommandResult values_has_shared_history(const HistoryDb& history);
// At most 50 listed items, highest value first.
ValueCommandResult values_search(const ValueSources& sources, const SearchArgs& args);
// A variant that is "" or absent means "Normal". Uses the registry's HistoryDb.
ValueCommandResult values_get_item_history(const ValueSources& sources, const ItemHistoryArgs& args);
// {"mega", "neon", "regular"}.
ValueCommandResult values_get_item_history_multi(const ValueSources& sources, const ItemNameArgs& args);

}  // namespace vesko
