#pragma once
// Claude Code's settings.json as read before an edit.

#include "base/app_error.h"
#include "base/json.h"

#include <filesystem>
#include <optional>
#include <string>

namespace qiro {

inline constexpr std::size_t kClaudeSettingsMaxBytes = 4 * 1024 * 1024;

struct ClaudeSettingsFile {
  json::object settings;                // empty when missing, empty or not a JSON object
  std::optional<std::string> previous;  // the exact bytes; none when the file did not exist
  bool invalid = false;                 // not empty and not a JSON object
};

// Judges bytes the way read_claude_settings does.
ClaudeSettingsFile parse_claude_settings_bytes(std::string bytes);

// Reads settings.json in the Claude Code home. A missing file is empty settings; other read
// errors are io errors; a file over 4 MiB is refused with config_invalid.
Result<ClaudeSettingsFile> read_claude_settings(const std::filesystem::path& claude_home);

}  // namespace qiro
