#pragma once
// Where the system tools the launcher runs live, and where the Codex engine sits inside the app
// bundle. Defaults are the macOS places; tests point them at stand-ins.

#include <filesystem>
#include <string>

namespace qiro {

struct ToolPaths {
  std::filesystem::path pgrep = "/usr/bin/pgrep";
  std::filesystem::path pkill = "/usr/bin/pkill";
  std::filesystem::path open = "/usr/bin/open";
  // Installing and checking packages.
  std::filesystem::path zipinfo = "/usr/bin/zipinfo";
  std::filesystem::path ditto = "/usr/bin/ditto";
  std::filesystem::path hdiutil = "/usr/bin/hdiutil";
  std::filesystem::path codesign = "/usr/bin/codesign";
  std::filesystem::path sysctl = "/usr/sbin/sysctl";
  std::filesystem::path sw_vers = "/usr/bin/sw_vers";
  // Relative to the app bundle.
  std::filesystem::path engine_in_bundle = "Contents/Resources/codex-cli/bin/codex";
};

// The engine of the app bundle at `app`.
std::filesystem::path engine_path(const ToolPaths& tools, const std::filesystem::path& app);

}  // namespace qiro
