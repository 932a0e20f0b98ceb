/*
 * Wires the account feature together. Construction fills in the services left empty and builds the
 * server client on them; the start steps then spawn the sync loops, each with its own bundle of
 * shared handles. Sign-in addresses from later launches and deep links are extracted by different
 * helpers but meet in one delivery method, which drops anything that is not a sign-in URL.
 */
#include "account/account_module.h"

namespace vesko {

AccountModule::AccountModule(AccountParts parts, AccountServices services)
    : parts_(std::move(parts)), services_(std::move(services)) {
  if (!services_.clock) services_.clock = system_sync_clock();
  if (!parts_.apply_settings)
    parts_.apply_settings = [settings = parts_.settings](std::vector<std::pair<std::string, Json>> entries) {
      return settings->set_many(std::move(entries));
    };
  // Must be set before options.run copies it below. The lane already exists here, as members are
  // initialised before the constructor body.
  if (!services_.http_runner) services_.http_runner = lane_http_runner(lane_);
  SyncClientOptions options;
  options.settings = parts_.settings;
  options.base_url = services_.account_base_url;
  options.make_client = services_.sync_client_factory;
  options.run = services_.http_runner;
  server_ = std::make_shared<SyncClient>(std::move(options));
}

// Stops the lane while the other members still exist.
AccountModule::~AccountModule() { lane_->stop(); }

SyncDeps AccountModule::sync_deps() {
  SyncDeps deps;
  deps.settings = parts_.settings;
  deps.trades = parts_.trades;
  deps.sync = parts_.sync;
  deps.log = parts_.log;
  deps.events = services_.events;
  deps.server = server_;
  deps.clock = services_.clock;
  deps.trade_db_missing = parts_.trade_db_missing;
  return deps;
}

// Each step reads the runtime and the dependencies when it runs, not now, so the module must still
// be alive then.
void AccountModule::add_start_steps(StartSteps& steps) {
  steps.push_back(
      StartStep::of("settings_backup_loop", [this] { services_.runtime->spawn(settings_backup_loop(sync_deps())); }));
  steps.push_back(
      StartStep::of("trade_upload_loop", [this] { services_.runtime->spawn(trade_upload_loop(sync_deps())); }));
  steps.push_back(
      StartStep::of("sync_startup_task", [this] { services_.runtime->spawn(sync_startup_task(sync_deps())); }));
}

void AccountModule::deliver_auth_url(const std::string& url) {
  if (!is_auth_url(url)) return;
  (void)sign_in_.handle_callback(url, *parts_.settings, services_.events.get(), parts_.log.get());
}

void AccountModule::on_second_instance(const std::vector<std::string>& args) {
  for (const auto& url : auth_urls_of_launch(args)) deliver_auth_url(url);
}

void AccountModule::on_deep_link_urls(std::string_view payload) {
  for (const auto& url : auth_urls_of_deep_link(payload)) deliver_auth_url(url);
}

}  // namespace vesko
