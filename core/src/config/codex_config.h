#pragma once
// Reading Codex's config.toml: the raw text with its encoding remembered, the summary the rest of
// the launcher relies on, the bridge port test, the key in use and key masking.

#include "base/app_error.h"
#include "config/toml_doc.h"
#include "models/reasoning_effort.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// The launcher's provider id in config.toml.
inline constexpr std::string_view kProviderId = "qiro";
inline constexpr std::string_view kConfigFileName = "config.toml";

struct ConfigText {
  std::string text;                     // UTF-8, every CR LF turned into LF; empty when missing
  std::optional<std::string> previous;  // the exact bytes read; none when the file did not exist
  bool bom = false;                     // began with EF BB BF
  bool crlf = false;                    // the decoded text held at least one CR LF
  bool rebuild = false;                 // not valid UTF-8, or UTF-16: `text` is a converted copy
};

struct CodexConfigSummary {
  std::optional<std::string> error;
  std::optional<std::string> model_provider;
  std::optional<std::string> base_url;  // only when ours
  std::optional<std::string> model;
  std::optional<std::string> key_hint;  // only when ours
  bool exists = false;
  bool ours = false;
  bool chinese = false;
  std::optional<ReasoningEffort> effort;
  bool operator==(const CodexConfigSummary&) const = default;
};

// Decodes bytes the way read_config_text does (exposed for the decoding table in tests).
ConfigText decode_config_bytes(std::string bytes);
Result<ConfigText> read_config_text(const std::filesystem::path& path);

CodexConfigSummary summarize_codex_config(std::string_view text);
CodexConfigSummary read_codex_config_summary(const std::filesystem::path& codex_home);

std::optional<std::uint16_t> local_bridge_port(std::string_view origin,
                                               const CodexConfigSummary& summary);
std::optional<std::string> configured_api_key(std::string_view text);

// The editable document; a parse error is config_invalid with the text users see.
Result<TomlDocument> parse_codex_config(std::string_view text);

// The string at path in a parsed text (tables and inline tables alike); none for anything else.
std::optional<std::string> toml_get_str(std::string_view text, const TomlPath& path);

// "sk-…" and the last four characters of the key as it is shown (shown_text): the key is read from
// a file, and only its tail is ever shown.
std::string mask_key(std::string_view key);

}  // namespace qiro
