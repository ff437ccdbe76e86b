#pragma once
// The Claude Code commands: its status for the panel, the group's model list, setup with the
// launcher's key and removal.

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/paths.h"
#include "models/claude_models.h"
#include "provision/claude_config.h"
#include "provision/launcher_key.h"
#include "service/launcher_service.h"
#include "service/state_file.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

struct ClaudeStatus {
  std::optional<std::string> cli_path;
  bool managed = false;
  bool invalid = false;
  std::optional<std::string> other_url;
  std::optional<std::string> group;
  std::optional<std::string> model;
  std::optional<std::string> key_hint;
  std::string config_path;
  std::optional<std::uint64_t> applied_at;
  std::optional<std::string> backup_dir;
  bool other_account = false;
  bool operator==(const ClaudeStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClaudeStatus, (),
                      (cli_path, managed, invalid, other_url, group, model, key_hint, config_path,
                       applied_at, backup_dir, other_account))

// What the status is worked out from: the folders, the site, the record of the last setup, the
// signed-in user and the tool's candidate places.
struct ClaudeStatusInput {
  const Paths* paths = nullptr;
  std::string origin;
  std::optional<ClaudeApplied> applied;
  std::optional<std::int64_t> session_user;
  std::vector<std::filesystem::path> cli_candidates;
};
// Never fails: unreadable settings show as `invalid`.
ClaudeStatus read_claude_status(const ClaudeStatusInput& input);

struct ClaudeSetupResult {
  bool created_key = false;
  std::optional<std::string> backup_dir;
  bool rebuilt = false;
  bool cli_found = false;
  bool operator==(const ClaudeSetupResult&) const = default;
};
BOOST_DESCRIBE_STRUCT(ClaudeSetupResult, (), (created_key, backup_dir, rebuilt, cli_found))

struct ClaudeDeps {
  Sleeper sleep;  // waits between key probes
  // Where the `claude` tool is looked for; default: the usual places for these folders.
  std::optional<std::vector<std::filesystem::path>> cli_candidates;
  ClaudeEditHooks hooks;
};

// The command bodies.
ClaudeStatus claude_status(LauncherService& service, const ClaudeDeps& deps = {});
Result<std::vector<ClaudeModelChoice>> claude_models(LauncherService& service,
                                                     std::string_view group);
Result<ClaudeSetupResult> claude_setup(LauncherService& service, std::string_view group,
                                       std::string_view model, const ClaudeDeps& deps = {});
Result<bool> claude_remove(LauncherService& service, const ClaudeDeps& deps = {});

}  // namespace qiro
