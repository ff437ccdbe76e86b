#pragma once
// Guarded writing of files that belong to other programs (Codex's config.toml, Claude Code's
// settings.json): no write without a change, a backup first, a conflict check against what was
// read, an atomic write, a read-back and a way back when the read-back disagrees.

#include "base/app_error.h"
#include "base/json.h"
#include "base/paths.h"
#include "config/claude_settings.h"
#include "config/codex_config.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

inline constexpr std::size_t kBackupsKept = 30;

struct ConfigWriteOutcome {
  std::filesystem::path path;
  std::optional<std::filesystem::path> backup_dir;
  bool changed = false;
  bool rebuilt = false;
  bool operator==(const ConfigWriteOutcome&) const = default;
};

// Test seam: runs right after the atomic write, before the read-back.
struct WriteHooks {
  std::function<void(const std::filesystem::path&)> after_write;
};

Result<ConfigWriteOutcome> write_codex_config(const Paths& paths, const ConfigText& read,
                                              std::string_view new_text, std::string_view reason,
                                              const WriteHooks& hooks = {});

Result<ConfigWriteOutcome> write_claude_settings(const Paths& paths, const ClaudeSettingsFile& read,
                                                 const json::object& settings,
                                                 std::string_view reason,
                                                 const WriteHooks& hooks = {});

// Copies `bytes` into a new folder under <app_home>/backups with a meta.json saying why, then
// prunes old folders. Answers the new folder. In sandbox mode a backups folder that resolves
// outside the sandbox folder is refused before anything is made.
Result<std::filesystem::path> backup_file(const Paths& paths, std::string_view bytes,
                                          std::string_view copy_name,
                                          const std::filesystem::path& source,
                                          std::string_view reason);

// Keeps the newest kBackupsKept folders (by name). Plain files are left alone; a link to a folder
// counts and is removed as a link; `keep` (the folder just made) is never removed.
void prune_backups(const std::filesystem::path& backups,
                   const std::optional<std::filesystem::path>& keep = std::nullopt);

// Deletes a file of another program only when its bytes are still `previous` (what was read
// before deciding to delete it). A missing file is no error; a changed one is config_changed
// with `conflict_message`.
Status remove_if_unchanged(const std::filesystem::path& path,
                           const std::optional<std::string>& previous,
                           std::string_view conflict_message);

bool json_values_equal(const json::value& a, const json::value& b);

// Whole seconds since 1970-01-01 UTC; 0 before.
std::uint64_t now_secs();

// "YYYYMMDD-HHMMSSZ" for the given seconds since the epoch (UTC).
std::string backup_time_text(std::uint64_t secs);

}  // namespace qiro
