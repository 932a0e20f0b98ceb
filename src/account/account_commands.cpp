// The sign-in commands and the trade-history and sync commands.
#include "account/account_module.h"

namespace vesko {
namespace {

// Caps the rows one get_trade_history call asks the store for. The count in sync_backfill_status
// does not use this limit, so localTradeCount can be larger than the list the page receives.
constexpr std::int64_t kHistoryLimit = 2000;
// Goes into every spec built by the helper below, which ties all commands registered here to the
// dashboard window.
constexpr WindowSet kDashboardOnly{AppWindow::Dashboard};

CommandSpec spec(std::string name, CommandKind kind) { return CommandSpec{std::move(name), kind, kDashboardOnly}; }

struct AvatarArgs {
  std::string roblox_id;
  static ArgResult<AvatarArgs> read(const ArgReader& in) {
    // A failed read of robloxId is passed on as the error, so the avatar handler never runs with a
    // made-up or empty substitute.
    auto id = in.text("robloxId");
    if (!id) return std::unexpected(id.error());
    return AvatarArgs{std::move(*id)};
  }
};

// The id is taken by value so that it lives in the coroutine's frame; a reference into the
// caller's arguments could dangle once the task suspends.
Task<CommandResult> avatar(AccountModule* self, std::string id) {
  const AccountServices& s = self->services();
  // The job owns copies of the address and the factory, so the lane's thread reads nothing from
  // the module while it works.
  auto job = [id = std::move(id), base = s.thumbnails_base, factory = s.desktop_client_factory] {
    return avatar_answer(id, base, factory);
  };
  co_return co_await self->lane()->run(std::move(job));
}

Task<CommandResult> clear_history(AccountModule* self) {
  const AccountParts& p = self->parts();
  // The store's lock is released before the server is asked.
  auto local = p.trades->delete_all_trades();
  // A local failure ends the command here and leaves the server's backup untouched. Once the local
  // rows are gone, a server failure is only logged and the page still gets null.
  if (!local) co_return std::unexpected(local.error());
  SyncResult<void> remote = co_await self->server()->delete_trade_backup();
  if (remote)
    p.log->info("sync", "Trade history cleared (local + server)");
  else
    p.log->warn("sync", "Trade history cleared locally; server clear failed: " + remote.error());
  co_return Json(nullptr);
}

Task<CommandResult> peek_settings(AccountModule* self) {
  auto backup = co_await self->server()->fetch_settings_backup();
  // Two layers are told apart: a failed request is an error, while a successful request without a
  // backup answers hasBackup false and leaves out payload and updatedAt.
  if (!backup) co_return std::unexpected(backup.error());
  Json out = Json::object();
  out["hasBackup"] = backup->has_value();
  if (*backup) {
    out["payload"] = (*backup)->payload;
    out["updatedAt"] = (*backup)->updated_at;
  }
  co_return out;
}

Task<CommandResult> apply_settings(AccountModule* self) {
  auto backup = co_await self->server()->fetch_settings_backup();
  if (!backup) co_return std::unexpected(backup.error());
  if (!*backup) co_return std::unexpected(std::string("No server backup"));
  const Json& payload = (*backup)->payload;
  // The loop below calls key() on the iterators, which nlohmann allows for objects only.
  if (!payload.is_object()) co_return std::unexpected(std::string("Server returned non-object payload"));
  // The merged settings are written once; the settings module then tells the pages and
  // the observers of each key that changed.
  std::vector<std::pair<std::string, Json>> entries;
  entries.reserve(payload.size() + 1);
  // nlohmann's object keeps its members in ascending key order.
  for (auto it = payload.begin(); it != payload.end(); ++it)
    if (!is_sync_excluded_key(it.key())) entries.emplace_back(it.key(), it.value());
  // Counted before the marker is appended, and without the excluded keys: a payload of 5 keys with
  // 2 excluded answers applied 3, though 4 entries are written. It counts entries handed over, not
  // values that changed.
  const auto applied = static_cast<std::int64_t>(entries.size());
  entries.emplace_back("syncRestoreHandled", true);
  (void)self->parts().apply_settings(std::move(entries));
  if (const auto& events = self->services().events)
    events->forget(kSyncRestoreEvent);  // answered: a page that listens later is not offered it
  co_return Json{{"applied", applied}};
}

// The result of the start is discarded, so null does not say whether a backfill began;
// sync_backfill_status reports whether one is running.
Task<CommandResult> pull_trades(AccountModule* self) {
  (void)start_trade_backfill(co_await asio::this_coro::executor, self->sync_deps());
  co_return Json(nullptr);
}

}  // namespace

// The handlers capture the raw module pointer, and the task handlers pass it on into coroutines,
// so the module must outlive the registry's use of them and any task still running.
void AccountModule::register_commands(CommandRegistry& registry) {
  registry.add(spec("auth_get_stored_credentials", CommandKind::Sync),
               [this]() -> CommandResult { return stored_credentials(*parts_.settings); });

  registry.add(spec("auth_roblox_login", CommandKind::Sync), [this]() -> CommandResult {
    // Checked before begin(), so no sign-in is started that no browser could complete.
    if (!services_.opener) return std::unexpected(std::string("the system browser cannot be opened here"));
    const std::string address = sign_in_.begin(services_.login_base);
    auto opened = services_.opener->open(address);
    if (!opened) {
      // Withdraws the sign-in begun above, since its page never opened.
      sign_in_.abandon(address);
      // The address carries the sign-in's state: the page is told what failed without it.
      std::string why = opened.error();
      for (auto at = why.find(address); at != std::string::npos; at = why.find(address, at))
        why.replace(at, address.size(), "the sign-in page");
      return std::unexpected(why);
    }
    return Json(address);
  });

  registry.add_task<AvatarArgs>(spec("auth_get_roblox_avatar", CommandKind::Async),
                                [this](const AvatarArgs& a) { return avatar(this, a.roblox_id); });

  registry.add(spec("get_trade_history", CommandKind::Sync), [this]() -> CommandResult {
    // A failed read is answered with an empty array rather than an error.
    auto rows = parts_.trades->recent_payloads(kHistoryLimit);
    Json out = Json::array();
    if (rows)
      for (auto& r : *rows) out.push_back(std::move(r));
    return out;
  });

  registry.add(spec("sync_backfill_status", CommandKind::Sync), [this]() -> CommandResult {
    // Stays 0 when the count fails, so the running flag is still reported.
    std::int64_t count = 0;
    if (auto n = parts_.trades->count_trades()) count = *n;
    Json out = Json::object();
    out["inProgress"] = parts_.sync->is_backfill_running();
    out["localTradeCount"] = count;
    return out;
  });

  registry.add(spec("sync_dismiss_settings_restore", CommandKind::Sync), [this]() -> CommandResult {
    // The same marker that apply_settings writes with the restored entries. Here it is set alone,
    // so the offer counts as answered without any setting being restored.
    parts_.settings->set("syncRestoreHandled", true);
    if (services_.events) services_.events->forget(kSyncRestoreEvent);
    return Json(nullptr);
  });

  registry.add_task(spec("sync_pull_trades_now", CommandKind::Async), [this]() { return pull_trades(this); });
  registry.add_task(spec("clear_trade_history", CommandKind::Async), [this]() { return clear_history(this); });
  registry.add_task(spec("sync_peek_server_settings", CommandKind::Async), [this]() { return peek_settings(this); });
  registry.add_task(spec("sync_apply_settings_restore", CommandKind::Async), [this]() { return apply_settings(this); });
}

}  // namespace vesko
