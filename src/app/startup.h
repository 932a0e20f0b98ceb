// Process start-up: the service base address, the first-run hook, the configuration
// thread with its 8 MiB stack, and whether the application runs without windows.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>

#include "platform/update_framework.h"

namespace vesko {

// The built-in base address of the vendor's web service (HTTPS origin, no path).
inline constexpr const char* kDefaultApiBase = "https://api.pettora-overlay.com";

// PETTORA_API_BASE when present and valid UTF-8 (even when empty), else the built-in
// default; every trailing "/" removed. Reads the environment on every call.
std::string api_base_url();

// The value of the environment variable `name` as UTF-8 text (an empty value included);
// nullopt when it is unset or not valid Unicode.
std::optional<std::string> environment_text(const char* name);

// The first-run hook of the update framework: sets VESKO_FIRST_RUN=1 for this process.
// Ends the process when the environment cannot be written.
void on_first_run(const std::string& version);

// What the update framework is built with: the built-in version and the safe extractor.
platform::UpdateFrameworkSetup update_framework_setup();

// "--version" as the only argument: the built-in version is printed and the process ends.
inline constexpr const char* kVersionFlag = "--version";

inline constexpr std::size_t kConfigThreadStack = 8u * 1024u * 1024u;

// Runs `fn` on a new thread with a stack of `stack_bytes` and waits for it. Ends the process
// with "unable to create thread with 8MiB stack" when the thread cannot be created.
void run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& fn);

// Whether the application runs without windows (VESKO_HEADLESS=1): used by tests and by
// machines without a display (see run_application in app/app_main.h).
bool headless_requested();

}  // namespace vesko
