// The badge pictures of the pet variants (fly, ride, neon, mega): a downloaded copy kept
// current from the vendor's badge bundle when no local badge folder ships with the
// program. Blocking: run it on the blocking pool.
#pragma once

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "common/app_log.h"
#include "values/data_client.h"

namespace vesko {

inline constexpr std::array<std::string_view, 4> kBadgeFiles = {"fly.png", "ride.png", "neon.png", "mega.png"};
inline constexpr std::string_view kBadgesBundlePath = "/api/data/assets/badges-bundle";
inline constexpr std::string_view kBadgeFilePrefix = "/api/data/assets/badges/";
inline constexpr std::string_view kBadgesEtagFile = ".badges-zip.etag";

struct BadgeSyncOutcome {
  bool downloaded = false;
  std::uint32_t healed = 0;
  std::optional<std::string> error;
};

// Once per start: downloads the badge bundle only when its ETag changed, extracts it into
// `cache_dir` and fetches missing or placeholder badge files one by one. Logs
// "Badge bundle synced" or "Badge bundle sync failed: {error}".
BadgeSyncOutcome sync_badges(AppLog& log, const DataService& service, const std::filesystem::path& cache_dir);

// The request path of one badge file: the name without its trailing ".png"s, encoded.
std::string badge_file_path(std::string_view file_name);

}  // namespace vesko
