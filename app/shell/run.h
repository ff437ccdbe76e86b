#pragma once

namespace qiro::app {

// Start-up: resolves the sandbox mode, takes the single-instance guard (outside sandbox mode),
// builds the application context, opens the window, runs the setup hook and the event loop.
// Returns the process's exit code once the application has ended.
int run(int argc, char** argv);

}  // namespace qiro::app
