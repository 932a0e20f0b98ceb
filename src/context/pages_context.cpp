#include "context/pages_context.h"

#include <memory>

namespace vesko {

std::expected<void, std::string> attach_shell_parts(Context& context, const EmbeddedPages& table) {
  auto icon = default_window_icon();
  if (!icon) return std::unexpected(icon.error());
  // The generated tables are static; the Context only refers to them.
  context.pages = std::shared_ptr<const EmbeddedPages>(&table, [](const EmbeddedPages*) {});
  context.permissions = std::make_shared<const PagePermissions>(build_page_permissions());
  context.default_window_icon = std::make_shared<const WindowIcon>(std::move(*icon));
  return {};
}

}  // namespace vesko
