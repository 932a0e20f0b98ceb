// The built-in version on its own, so that a second executable of another version can be
// linked from the same modules: an object that defines configured_version() itself,
// compiled with VESKO_VERSION_OVERRIDE, takes the place of this one.
#include "context/app_config.h"
#include "context/context.h"

namespace vesko {

const char* configured_version() {
#ifdef VESKO_VERSION_OVERRIDE
  return VESKO_VERSION_OVERRIDE;
#else
  return VESKO_CONFIG_VERSION;
#endif
}

}  // namespace vesko
