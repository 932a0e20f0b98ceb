// The value commands the pages call: plain functions over the value sources registry, the
// history databases and the item image catalog. Each reads its inputs from the argument
// object (null counts as an empty object) and answers JSON or an input error text. Once
// the inputs are read no command fails: a missing source, store, file or entry gives the
// command's empty answer.
#pragma once

#include <expected>
#include <functional>
#include <optional>
#include <string>

#include "assets/asset_catalog.h"
#include "common/json.h"
#include "values/history_db.h"
#include "values/value_sources.h"

namespace vesko {

using ValueCommandResult = std::expected<Json, std::string>;

// {"available", "ready", "source"}. No inputs.
ValueCommandResult get_value_source(const ValueSources& sources, const Json& args);
// {"counts", "hasData", "ready", "source", "sources", "status"}. No inputs.
ValueCommandResult values_get_status(const ValueSources& sources, const Json& args);
// "cat", "search", "sort", "dir": optional text; "limit", "offset": optional 32-bit count.
ValueCommandResult values_get_items(const ValueSources& sources, const AssetCatalog& catalog,
                                    const Json& args);
// The same with the catalog lookup given as a function (item name to display category).
using DisplayCategoryLookup = std::function<std::optional<std::string>(std::string_view name)>;
ValueCommandResult values_get_items(const ValueSources& sources, const DisplayCategoryLookup& category_of,
                                    const Json& args);
// "cat": text, "name": text. The item detail or null.
ValueCommandResult values_get_item(const ValueSources& sources, const Json& args);
// "limit": optional count, "hours": optional signed integer. Newest first.
ValueCommandResult values_get_changes(const ValueSources& sources, const Json& args);
// "name": text, "cat": text. Newest first.
ValueCommandResult values_get_item_changes(const ValueSources& sources, const Json& args);
// No inputs. The last 50 fetch-log entries, newest first.
ValueCommandResult values_get_fetch_log(const ValueSources& sources, const Json& args);
// No inputs. Ids of the per-source history databases opened in this run.
ValueCommandResult values_get_history_sources(const HistoryDb& history, const Json& args);
// No inputs. Whether the shared history database is open.
ValueCommandResult values_has_shared_history(const HistoryDb& history, const Json& args);
// "query": text. At most 50 listed items, highest value first.
ValueCommandResult values_search(const ValueSources& sources, const Json& args);
// "name": text, "cat": text, "variant": optional text ("" or absent means "Normal").
// Uses the registry's HistoryDb.
ValueCommandResult values_get_item_history(const ValueSources& sources, const Json& args);
// "name": text, "cat": text. {"mega", "neon", "regular"}.
ValueCommandResult values_get_item_history_multi(const ValueSources& sources, const Json& args);

// The display category of an item name in the catalog (the catalog lower-cases names).
std::optional<std::string> catalog_display_category(const AssetCatalog& catalog, std::string_view name);

}  // namespace vesko
