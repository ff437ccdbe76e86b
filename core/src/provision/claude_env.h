#pragma once
// Claude Code's side of the machine as the launcher sees it: the `env` entries it manages in
// settings.json, whether a base URL there is the launcher's, and where the `claude` tool lies.

#include "base/json.h"
#include "base/paths.h"

#include <array>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qiro {

// The entries of `env` the launcher writes and takes out again, in this order.
inline constexpr std::array<std::string_view, 7> kClaudeEnvKeys = {"ANTHROPIC_BASE_URL",
                                                                   "ANTHROPIC_AUTH_TOKEN",
                                                                   "ANTHROPIC_API_KEY",
                                                                   "ANTHROPIC_MODEL",
                                                                   "ANTHROPIC_DEFAULT_OPUS_MODEL",
                                                                   "ANTHROPIC_DEFAULT_SONNET_MODEL",
                                                                   "ANTHROPIC_DEFAULT_HAIKU_MODEL"};

// The settings' `env` member when it is an object; anything else counts as no env.
const json::object* claude_env_of(const json::object& settings);

// The entry's value, trimmed, when it is a string that is not blank.
std::optional<std::string> claude_env_str(const json::object* env, std::string_view key);

// Trimmed, without trailing "/", without one trailing "/v1" and the "/" left before it.
std::string normalize_claude_base_url(std::string_view text);

// Whether a base URL in the settings names the site: both normalised forms must parse as
// absolute URLs with the same scheme, host and port (ASCII case ignored) and the same path. A
// look-alike such as "http://localhost.evil.example" never matches "http://localhost".
bool is_our_claude_base_url(std::string_view url, std::string_view origin);

// Where the `claude` tool may lie, in order of preference. In sandbox mode only the sandbox's
// own stand-in "claude-cli"; otherwise the usual install places under `home` (none without a
// home) and the two system folders.
std::vector<std::filesystem::path> claude_cli_candidates(const Paths& paths,
                                                         const std::filesystem::path& home);
// The first candidate that exists (a file or a folder, links followed). The tool is never run.
std::optional<std::filesystem::path> find_claude_cli(
    const std::vector<std::filesystem::path>& candidates);
std::optional<std::filesystem::path> find_claude_cli(const Paths& paths);

}  // namespace qiro
