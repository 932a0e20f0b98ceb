// The item values feature: the value-history databases, the value sources registry, their
// start steps (history preparation, cached sources, the hourly poller) and the value
// commands.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "common/app_log.h"
#include "common/command_registry.h"
#include "common/data_wipe.h"
#include "common/runtime.h"
#include "common/start_step.h"
#include "common/write_hold.h"
#include "platform/event_sink.h"
#include "values/history_db.h"
#include "values/value_commands.h"
#include "values/value_sources.h"

namespace vesko {

class ValuesModule {
 public:
  // `api_base_url` is read afresh for every refresh; `category_of` gives an item's display
  // category from the item image catalog. `runtime` must outlive the module.
  ValuesModule(const std::filesystem::path& app_data_dir, Runtime& runtime, std::shared_ptr<platform::EventSink> events,
               std::shared_ptr<AppLog> log, std::function<std::string()> api_base_url,
               DisplayCategoryLookup category_of);

  const std::shared_ptr<HistoryDb>& history() const { return history_; }
  const std::shared_ptr<ValueSources>& sources() const { return sources_; }

  // prepare_history_databases, load_cached_sources, values_poller_task.
  void add_start_steps(StartSteps& steps);
  // The eleven value commands and values_refresh.
  void register_commands(CommandRegistry& registry);
  // The values files, the source index and manifest cache with the value-history
  // databases; all of it goes with a wipe.
  WrittenPaths written_paths() const;
  // Before a wipe: the value-history databases are closed.
  void release_files() { history_->close_all(); }
  // The poller's and values_refresh's downloads: a wipe holds them (see common/write_hold.h).
  WriteHold& background_writes() { return *hold_; }

 private:
  std::filesystem::path app_data_dir_;
  Runtime& runtime_;
  std::shared_ptr<platform::EventSink> events_;
  std::shared_ptr<AppLog> log_;
  std::function<std::string()> api_base_url_;
  DisplayCategoryLookup category_of_;
  std::shared_ptr<HistoryDb> history_;
  std::shared_ptr<ValueSources> sources_;
  std::shared_ptr<WriteHold> hold_ = std::make_shared<WriteHold>();
};

}  // namespace vesko
