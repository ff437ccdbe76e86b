#pragma once
// state.json: what the launcher remembers between runs that is not a secret.

#include "base/app_error.h"
#include "base/json.h"
#include "base/paths.h"
#include "models/reasoning_effort.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct Prefs {
  std::optional<std::string> group;
  std::optional<std::string> model;
  ReasoningEffort effort = ReasoningEffort::Medium;
  bool chinese = false;
  bool operator==(const Prefs&) const = default;
};

struct Applied {
  std::string origin;
  std::int64_t user_id = 0;
  std::string group;
  std::string model;
  ReasoningEffort effort = ReasoningEffort::Medium;
  bool chinese = false;
  std::optional<std::int64_t> token_id;
  std::uint64_t applied_at = 0;
  std::optional<std::string> backup_dir;
  bool operator==(const Applied&) const = default;
};

struct ClaudeApplied {
  std::string origin;
  std::int64_t user_id = 0;
  std::string group;
  std::string model;
  std::optional<std::int64_t> token_id;
  std::uint64_t applied_at = 0;
  std::optional<std::string> backup_dir;
  bool operator==(const ClaudeApplied&) const = default;
};

struct SessionUser {
  std::string origin;
  std::int64_t id = 0;
  std::string username;
  bool operator==(const SessionUser&) const = default;
};

inline constexpr std::size_t kSeenAnnouncementsKept = 200;

struct LauncherState {
  std::uint32_t schema = 0;
  std::optional<std::string> codex_app_path;
  std::map<std::string, Prefs> prefs;  // ordered by the key's bytes
  std::optional<Applied> applied;
  std::optional<ClaudeApplied> claude_applied;
  std::vector<std::string> seen_announcements;  // oldest first
  std::optional<SessionUser> session_user;
  std::optional<std::uint64_t> config_changed_at;
  bool operator==(const LauncherState&) const = default;
};

std::string prefs_key(std::string_view origin, std::int64_t user_id);
void prefs_map_insert(std::map<std::string, Prefs>& map, std::string key, Prefs prefs);

// The file's JSON (schema forced to 1, the newest 200 seen announcements).
json::value launcher_state_json(const LauncherState& s);
std::string launcher_state_text(const LauncherState& s);
// Reads the object or array form; nothing when the text does not fit the record.
std::optional<LauncherState> parse_launcher_state(std::string_view text);

struct LoadedState {
  LauncherState state;
  // Set when an unreadable state.json was moved aside before starting empty.
  std::optional<std::filesystem::path> moved_aside;
};

// Reads <app_home>/state.json. A missing file gives the empty state; a file that cannot be read
// or parsed is moved aside to "state.json.bad-<millis>" (and logged) so no data is overwritten.
// In sandbox mode a file whose folder lies outside the sandbox folder is left where it is.
LoadedState load_launcher_state(const Paths& paths);

// Writes <app_home>/state.json atomically (in sandbox mode only inside the sandbox folder). A
// failure is logged and returned.
Status save_launcher_state(const Paths& paths, const LauncherState& s);

}  // namespace qiro
