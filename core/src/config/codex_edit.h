#pragma once
// The one-click edit of Codex's config.toml and the baseline of the values it replaced.

#include "base/app_error.h"
#include "base/paths.h"
#include "config/guarded_write.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct CodexConfigInput {
  std::string base_url;
  std::string key;
  std::string model;
  std::optional<std::string> catalog_path;
  bool chinese = false;
  ReasoningEffort effort = ReasoningEffort::High;
};

// The values found before the launcher first changed config.toml.
struct Baseline {
  std::uint32_t schema = 1;
  std::uint64_t saved_at = 0;
  std::map<std::string, std::optional<std::string>> root;  // key path -> TOML text or null
  bool operator==(const Baseline&) const = default;
};

inline constexpr std::string_view kBaselineFile = "baseline.json";

// Trimmed, without trailing "/", https (http only on loopback), ending in /v1.
Result<std::string> validate_base_url(std::string_view text);

// The new text of config.toml for `input`; everything the launcher does not own stays.
Result<std::string> edit_codex_config(std::string_view text, const CodexConfigInput& input);

// The baseline root of a document: the recorded key paths with their current TOML text.
std::map<std::string, std::optional<std::string>> baseline_root(const TomlDocument& doc);

std::optional<Baseline> read_baseline(const std::filesystem::path& app_home);
std::string write_baseline(const Baseline& b);

// Guard, read, edit (rebuilding a broken file), baseline, guarded write with reason "apply".
Result<ConfigWriteOutcome> apply_codex_config(const Paths& paths, const CodexConfigInput& input,
                                              const WriteHooks& hooks = {});

}  // namespace qiro
