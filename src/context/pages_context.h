// Fills the desktop shell's parts of the Context: the embedded page table, the page
// permissions and the decoded default window icon.
#pragma once

#include <expected>
#include <string>

#include "context/context.h"
#include "context/icon.h"
#include "context/pages.h"
#include "context/permissions.h"

namespace vesko {

// Sets `pages` (to `table`), `permissions` and `default_window_icon`; fails when the
// application icon cannot be decoded to 256 x 256 RGBA.
std::expected<void, std::string> attach_shell_parts(Context& context,
                                                    const EmbeddedPages& table = embedded_asset_table());

}  // namespace vesko
