#include "app/startup.h"

#include <cstdlib>
#include <cstring>

#include "assets/zip_extract.h"
#include "common/fatal.h"
#include "context/context.h"

namespace vesko {

std::string api_base_url() {
  std::string base = kDefaultApiBase;
  if (auto v = environment_text("PETTORA_API_BASE")) base = std::move(*v);
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

platform::UpdateFrameworkSetup update_framework_setup() {
  platform::UpdateFrameworkSetup setup;
  setup.running_version = configured_version();
  // Release packages go through the same safe extractor as every other archive; one that
  // holds a name it had to pass over, or a placeholder file, is no complete version.
  setup.extract = [](std::string_view archive, const std::filesystem::path& dest) -> std::expected<void, std::string> {
    // The folder is the update's own, checked and moved into place whole afterwards.
    ZipExtractOptions options;
    options.destination_is_staging = true;
    auto report = extract_zip_to_dir(archive, dest, options);
    if (!report) return std::unexpected(report.error());
    if (report->skipped > 0 || !report->lfs_pointer_names.empty())
      return std::unexpected(std::string("the package holds entries that cannot be unpacked safely"));
    if (report->written == 0) return std::unexpected(std::string("the package is empty"));
    return {};
  };
  return setup;
}

bool headless_requested() {
  const char* v = std::getenv("VESKO_HEADLESS");
  return v && std::strcmp(v, "1") == 0;
}

}  // namespace vesko
