#pragma once
// Start-up stamps for bench/startup.sh: with QIRO_STARTUP_TRACE set, each stage of the start
// writes one line "qiro-startup <wall-clock ms> <stage>" to standard error. Without it, nothing.

#include <string_view>

namespace qiro::app {

// Reads QIRO_STARTUP_TRACE once; call first thing in main.
void init_startup_trace();
bool startup_tracing();
// Writes the stamp for `stage` when tracing is on. Any thread.
void startup_mark(std::string_view stage);

}  // namespace qiro::app
