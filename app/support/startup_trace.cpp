/*
 * Turns start-up tracing on from QIRO_STARTUP_TRACE and writes stamps to standard error;
 * init_startup_trace sets the shared flag that startup_mark reads before stamping wall-clock
 * milliseconds.
 */
#include "support/startup_trace.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace qiro::app {

namespace {
// Atomic so that marks on other threads read the flag without a data race.
std::atomic<bool> tracing{false};
}

void init_startup_trace() {
  const char* on = std::getenv("QIRO_STARTUP_TRACE");
  // Any non-empty value except "0" turns it on; "00" counts as on.
  tracing = on != nullptr && *on != '\0' && std::string_view(on) != "0";
}

bool startup_tracing() {
  return tracing;
}

void startup_mark(std::string_view stage) {
  if (!tracing) return;
  const auto now = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::system_clock::now().time_since_epoch())
                       .count();
  // One write per line, so that stamps from several threads do not interleave.
  const std::string line = "qiro-startup " + std::to_string(now) + " " + std::string(stage) + "\n";
  std::fwrite(line.data(), 1, line.size(), stderr);
}

}  // namespace qiro::app
