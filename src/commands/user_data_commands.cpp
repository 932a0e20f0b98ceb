#include "commands/user_data_commands.h"

#include "common/data_wipe.h"

namespace vesko::commands {

void register_user_data_commands(CommandRegistry& registry, UserDataServices services) {
  auto s = std::make_shared<UserDataServices>(std::move(services));
  // Set once a restart is under way (the command runs on the main thread only).
  auto restarting = std::make_shared<bool>(false);
  registry.add(
      CommandSpec{"wipe_user_data", CommandKind::Sync, {AppWindow::Dashboard}}, [s, restarting]() -> CommandResult {
        // Without a way back up, the user would be left with an emptied cache
        // and a running app that no longer has it: nothing is touched.
        if (!s->restarter) return std::unexpected(std::string("this build cannot restart the application"));
        if (*restarting) return std::unexpected(std::string("the application is already restarting"));
        // Nothing is removed while a download may still write into it: the background
        // writes stop first (a bounded wait); what outlasts it is named in the log and, when
        // something could not be deleted, in the answer.
        std::string still_writing;
        if (s->hold_writes)
          for (const auto& name : s->hold_writes()) still_writing += (still_writing.empty() ? "" : ", ") + name;
        if (!still_writing.empty() && s->log)
          s->log->warn("app", "still writing when the wipe began: " + still_writing);
        if (s->stop_engine) s->stop_engine();
        auto wiped = s->wipe ? s->wipe() : wipe_written_paths(s->written_paths ? s->written_paths() : WrittenPaths{});
        if (!wiped && !still_writing.empty())
          wiped = std::unexpected(wiped.error() + " (still being written: " + still_writing + ")");
        if (!wiped) {
          if (s->log) s->log->error("app", "wiping the data folder failed: " + wiped.error());
          return std::unexpected(wiped.error());
        }
        if (s->log) s->log->info("app", "downloaded data wiped; restarting");
        auto restarted = s->restarter->restart();
        if (!restarted) {
          const std::string text = "the data was deleted, but the application could not restart: " + restarted.error() +
                                   "; please start it again";
          if (s->log) s->log->error("app", text);
          return std::unexpected(text);
        }
        *restarting = true;
        return Json(nullptr);
      });
}

}  // namespace vesko::commands
