#pragma once
// The launcher log: <app_home>/logs/launcher.log, one line per entry, rotated at 1,000,000 bytes.

#include "base/app_error.h"
#include "base/paths.h"

#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qiro {

// Where the log goes: <app_home>/logs. With a root (the sandbox folder in sandbox mode) a log file
// that, links followed, lies outside it is never written. The root is resolved once, here; the
// log file itself is checked on every line.
struct LogHome {
  std::filesystem::path app_home;
  std::filesystem::path root;  // resolved (see resolve_root); empty: no limit

  LogHome() = default;
  // Implicit: every holder of the paths logs the same way.
  LogHome(const Paths& paths);  // NOLINT(google-explicit-constructor)
};

// Appends "<days> HH:MM:SSZ <message>\n". Control characters in the message become blanks.
// Failures are swallowed: logging never disturbs the action being logged.
void append_log(const LogHome& home, std::string_view message);

// Milliseconds since 1970-01-01 UTC; 0 before the epoch.
std::uint64_t now_millis();

// Formats one log line (without the trailing line feed) for the given seconds since the epoch.
std::string format_log_line(std::uint64_t epoch_seconds, std::string_view message);

// Logs "<action> 失败 [<code>] <message>" when the result is an error; returns it unchanged.
template <typename T>
Result<T> log_failure(Result<T> r, const LogHome& home, std::string_view action);

void log_error(const LogHome& home, std::string_view action, const AppError& e);

template <typename T>
Result<T> log_failure(Result<T> r, const LogHome& home, std::string_view action) {
  if (!r.ok()) log_error(home, action, r.error());
  return r;
}

}  // namespace qiro
