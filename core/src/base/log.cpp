/*
 * Writes the launcher log, one line per entry, under <app_home>/logs. Each line is stamped with
 * whole days and a UTC clock time since the epoch, and its control characters are blanked. Before
 * each write the file is checked against the resolved root. A file above the size bound is moved
 * aside to launcher.log.old. Every failure is dropped without a report.
 */
#include "base/log.h"

#include "base/fs.h"
#include "base/text.h"

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>

namespace qiro {

namespace fs = std::filesystem;

namespace {
constexpr std::uintmax_t kRotateAbove = 1'000'000;
}

std::uint64_t now_millis() {
  auto since = std::chrono::system_clock::now().time_since_epoch();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(since).count();
  // A clock set before 1970 gives a negative count, which is clamped to 0 so the unsigned cast
  // cannot wrap.
  return ms < 0 ? 0 : static_cast<std::uint64_t>(ms);
}

std::string format_log_line(std::uint64_t epoch_seconds, std::string_view message) {
  // Example: 90061 seconds gives day 1 with 3661 seconds into it, so the head is "1 01:01:01Z ".
  std::uint64_t days = epoch_seconds / 86400;
  std::uint64_t in_day = epoch_seconds % 86400;
  char head[64];
  std::snprintf(head, sizeof head, "%llu %02u:%02u:%02uZ ", static_cast<unsigned long long>(days),
                static_cast<unsigned>(in_day / 3600), static_cast<unsigned>(in_day / 60 % 60),
                static_cast<unsigned>(in_day % 60));
  // Control characters (line feeds, carriage returns, escapes) could forge or hide log lines.
  return head + blank_controls(message);
}

LogHome::LogHome(const Paths& paths)
    : app_home(paths.app_home), root(resolve_root(write_root(paths))) {}

void append_log(const LogHome& home, std::string_view message) {
  std::error_code ec;
  fs::path dir = home.app_home / "logs";
  fs::path file = dir / "launcher.log";
  // Checked before the folder is made, so a refused log leaves nothing behind.
  if (!home.root.empty() && !path_is_within_resolved(home.root, file)) return;
  fs::create_directories(dir, ec);
  if (ec) return;
  auto size = fs::file_size(file, ec);
  // If the size cannot be read, or the rename fails, the line is still appended to the current
  // file.
  if (!ec && size > kRotateAbove) {
    fs::rename(file, dir / "launcher.log.old", ec);
  }
  std::ofstream out(file, std::ios::app | std::ios::binary);
  if (!out) return;
  std::string line = format_log_line(now_millis() / 1000, message);
  line += '\n';
  out.write(line.data(), static_cast<std::streamsize>(line.size()));
}

void log_error(const LogHome& home, std::string_view action, const AppError& e) {
  std::string line(action);
  line += " 失败 [";
  line += e.code;
  line += "] ";
  line += e.message;
  append_log(home, line);
}

}  // namespace qiro
