// The first half of the set-up step: fixes the folders and files of the system, loads the
// settings, creates every shared part in its initial state and registers AppState.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/app_state.h"
#include "context/context.h"
#include "platform/paths.h"
#include "platform/secret_protector.h"

namespace vesko {

// Makes the secret protector once the application data folder is known (the Linux one
// keeps its key file there).
using SecretProtectorFactory =
    std::function<std::shared_ptr<platform::SecretProtector>(const std::filesystem::path& app_data_dir)>;

// How many folders the local badge folder search tries: the executable's and 9 ancestors.
inline constexpr int kBadgeSearchDepth = 10;

// The badge folder near the executable: for the executable's folder and each of its nearest
// 9 ancestors, "<d>/VESKO/data/assets/badges" is preferred over "<d>/data/assets/badges";
// only existence is tested.
std::optional<std::filesystem::path> find_local_badges_dir(const std::optional<std::filesystem::path>& executable);

// Steps 1 to 14: builds AppState and registers it with `handle`. The only error is a missing
// application data folder ("app_data_dir: <reason>"); the caller ends the process with it.
// When the private temporary folder cannot be had, the working folder goes below the
// application data folder ("<A>/tmp/pettora-overlay") rather than a shared one.
std::expected<std::shared_ptr<AppState>, std::string> setup_app_state(AppHandle& handle, const Context& context,
                                                                      const platform::Paths& paths,
                                                                      const SecretProtectorFactory& make_protector);

}  // namespace vesko
