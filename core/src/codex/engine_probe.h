#pragma once
// The Codex engine's own model list ("debug models --bundled"), asked once per Codex version
// and kept in the application home's cache folder.

#include "base/paths.h"
#include "codex/codex_app_info.h"
#include "platform/tools.h"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

struct EngineProbeOptions {
  ToolPaths tools;
  std::chrono::milliseconds deadline{15000};
  std::chrono::milliseconds poll{50};
  // The engine's list is some hundred kilobytes; anything far beyond is not its list.
  std::size_t output_cap = 8u * 1024 * 1024;
};

// "bundled-models-" + the version's ".", digits and ASCII letters + ".json".
std::string bundled_models_file_name(std::string_view version);

// The text the probe accepts: after leading white space, not empty and beginning with "{".
bool looks_like_engine_list(std::string_view text);

// The engine's model list text for the app, or nothing. Never fails. The cache (under
// paths.app_home) has one file per version (apps without a version share one), and a cached text
// must pass the same check as a fresh one. In sandbox mode the engine runs only with a home
// inside the sandbox folder, and a cache file that would land outside it is not written.
std::optional<std::string> probe_engine_models(const Paths& paths, const CodexAppInfo& app,
                                               const EngineProbeOptions& options = {});

}  // namespace qiro
