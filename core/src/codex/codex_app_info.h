#pragma once
// The Codex desktop app as the finder saw it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qiro {

struct CodexAppInfo {
  bool found = false;
  std::optional<std::filesystem::path> path;
  std::optional<std::string> version;
  bool running = false;
  // Earliest start of the app's running processes (ms since 1970); the current time when the
  // start times cannot be read.
  std::optional<std::uint64_t> earliest_start_ms;
  bool from_saved_path = false;  // source "custom" (else "auto")
};

}  // namespace qiro
