#pragma once
// The launcher's three folders, sandbox mode, and the guards that protect the user's real
// Codex and Claude Code folders.

#include "base/app_error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct Paths {
  std::filesystem::path app_home;
  std::filesystem::path codex_home;
  std::filesystem::path claude_home;
  bool sandbox = false;
  bool dev = false;
  bool allow_real = false;
  // The sandbox folder (sandbox mode only); writes of the launcher stay inside it.
  std::filesystem::path sandbox_dir;
  // The sandbox folder is the built-in one under the temporary folder (not chosen by the user).
  bool sandbox_dir_default = false;
};

struct PathOptions {
  std::optional<std::filesystem::path> sandbox_dir;
  bool dev = false;
};

enum class EnvBool { On, Off, Unset };
EnvBool env_bool(const char* name);

// Reads an environment variable; an unset or empty variable gives nothing.
std::optional<std::string> env_nonempty(const char* name);

Paths resolve_paths(const PathOptions& opts);
std::filesystem::path default_codex_home();
std::filesystem::path default_claude_home();
std::filesystem::path home_folder();  // empty when there is none
bool same_path(const std::filesystem::path& a, const std::filesystem::path& b);

Status guard_codex_home(const Paths& paths);
Status guard_claude_home(const Paths& paths);
// In sandbox mode, refuses a target (a file, or a folder about to be made or written in) that
// resolves outside the sandbox folder.
Status guard_sandbox_write(const Paths& paths, const std::filesystem::path& target);

// write_atomic for the launcher's, Codex's and Claude Code's files: in sandbox mode the target,
// links followed, must lie inside the sandbox folder (else sandbox_guard, nothing written).
Status write_guarded(const Paths& paths, const std::filesystem::path& target,
                     std::string_view content);

// The folder every write must stay in: the sandbox folder in sandbox mode, else empty (no limit).
// For lower parts that take a narrow input instead of the whole Paths.
std::filesystem::path write_root(const Paths& paths);

// Removes one file; a link at the end is removed itself, never what it points to. In sandbox mode
// the folder holding it must lie inside the sandbox folder. A missing file is no error.
Status remove_guarded(const Paths& paths, const std::filesystem::path& target);

// Prepares the default sandbox folder: created 0700, and refused when another user owns it or
// others can write to it.
Status check_sandbox_dir(const std::filesystem::path& dir);

}  // namespace qiro
