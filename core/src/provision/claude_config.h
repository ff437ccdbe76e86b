#pragma once
// Writing the launcher's entries into Claude Code's settings.json and taking them out again,
// with the baseline of what the user had before (claude-baseline.json in the application home).

#include "base/app_error.h"
#include "base/json.h"
#include "base/paths.h"
#include "config/guarded_write.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

namespace qiro {

inline constexpr std::string_view kClaudeBaselineFile = "claude-baseline.json";

struct ClaudeBaseline {
  bool file_existed = false;  // settings.json existed and was valid when recorded
  bool env_existed = false;   // the settings had an `env` object then
  json::object values;        // the managed entries env held then, in kClaudeEnvKeys order
  bool operator==(const ClaudeBaseline&) const = default;
};

// {"schema":1,"file_existed","env_existed","values"}
json::object claude_baseline_json(const ClaudeBaseline& b);
// The object form or the four-element array form; nothing for anything else or schema != 1.
std::optional<ClaudeBaseline> parse_claude_baseline(std::string_view text);
std::optional<ClaudeBaseline> read_claude_baseline(const std::filesystem::path& app_home);
// Holds the user's own earlier key: written 0600 inside a 0700 application home (and, in sandbox
// mode, only inside the sandbox folder).
Status write_claude_baseline(const Paths& paths, const ClaudeBaseline& b);

struct ClaudeSettingsInput {
  std::string base_url;  // the site origin
  std::string key;
  std::string model;
  std::string opus;
  std::string sonnet;
  std::string haiku;
};

// Test seam: runs after settings.json was read and before it is written or deleted.
struct ClaudeEditHooks {
  std::function<void()> after_read;
};

// Writes the site, the key and the models into env, keeping every other member and its place;
// ANTHROPIC_API_KEY becomes an empty string so a key exported in the user's shell is not sent
// to the site beside the launcher's token. Records the baseline first when the settings are not
// yet the launcher's.
Result<ConfigWriteOutcome> apply_claude_settings(const Paths& paths,
                                                 const ClaudeSettingsInput& input,
                                                 const ClaudeEditHooks& hooks = {});

// Takes the launcher's entries out and puts back what the baseline recorded, each in its place.
// Changes nothing (answers false) when the settings are not the launcher's. A file changed since
// it was read is left alone (config_changed). Answers whether the file was changed or deleted.
Result<bool> remove_claude_settings(const Paths& paths, std::string_view origin,
                                    const ClaudeEditHooks& hooks = {});

}  // namespace qiro
