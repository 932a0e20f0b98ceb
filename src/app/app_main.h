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

// Runs the core without windows (VESKO_HEADLESS=1): the first half of set-up, then a
// wait for SIGINT or SIGTERM. Returns 0.
int run_headless(Context& context);

}  // namespace vesko
