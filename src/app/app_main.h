// The composition root: builds every long-lived part of the running application and runs
// it, with the desktop shell (whose set-up step registers the state and starts the
// background work in its fixed order) or without windows.
#pragma once

#include <string>
#include <vector>

#include "context/context.h"

namespace vesko {

// Runs the application. `args` is the command line, the program path first. Returns the
// process's exit code, or ends the process itself.
//
// With windows: the desktop shell until "Quit" (a later launch hands its arguments over
// and ends with 0).
//
// Without windows (VESKO_HEADLESS=1), the same on every system: one instance per user
// (a later launch hands its sign-in URLs over and ends with 0), every module with every
// start step that needs no window (the bundle syncs of the splash sequence among them),
// the app log on standard error, then a wait for a request to end: SIGINT or SIGTERM, a
// console control event on Windows, or a later launch with "--quit" ("--quit" with no
// instance running ends at once). Ends with 0.
int run_application(Context& context, const std::vector<std::string>& args);

}  // namespace vesko
