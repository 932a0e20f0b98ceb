// The composition root: builds every long-lived part of the running application and hands
// them to the desktop shell, whose set-up step registers the state and starts the
// background work in its fixed order.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"

namespace vesko {

// Runs the application with windows until "Quit" (or a second launch hands its
// arguments over). `args` is the command line, the program path first. Returns the
// process's exit code.
int run_application(Context& context, const std::vector<std::string>& args);

// Runs the core without windows (VESKO_HEADLESS=1). `args` is the command line, the
// program path first. On Linux: the first half of set-up, then a wait for SIGINT or
// SIGTERM. On Windows: one instance per user, every module with the start steps that need
// no window (the bundle syncs of the splash sequence among them), then a wait for a quit
// request: a console control event, or a later launch with "--quit". Returns 0.
int run_headless(Context& context, const std::vector<std::string>& args);

}  // namespace vesko
