// The command families of this build. A family provided by another module is wired here
// with its register call once that module exists; until then its commands answer
// not_available_error.
#include "commands/command_families.h"

namespace vesko::commands {

CommandRegistry make_default_registry() {
  CommandRegistry registry;
  register_window_commands(registry);
  register_info_commands(registry);
  register_diagnostic_commands(registry);
#if VESKO_HAVE_VALUE_COMMANDS
  register_value_commands(registry);
#endif
#if VESKO_HAVE_TRADE_COMMANDS
  register_trade_commands(registry);
#endif
#if VESKO_HAVE_ASSET_COMMANDS
  register_asset_commands(registry);
#endif
  return registry;
}

}  // namespace vesko::commands
