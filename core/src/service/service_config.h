#pragma once
// What the setup hook hands to the launcher service.

#include "base/paths.h"
#include "base/secret_store.h"
#include "codex/package_mirror.h"
#include "codex/packages.h"
#include "platform/tools.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qiro {

struct ServiceConfig {
  std::string origin;
  std::string version;
  Paths paths;
  std::shared_ptr<SecretStore> secret_store;
  std::string status_url;  // may be empty: no status page
  std::vector<PackageDir> package_dirs;
  // Present (and empty) only when Codex is isolated; absent: the default Codex locations.
  std::optional<std::vector<std::filesystem::path>> codex_app_override;
  std::optional<PackageMirror> package_mirror;
  std::optional<std::string> release_base;
  // Where the system tools are; in sandbox mode the installer's may come from a folder of
  // stand-ins.
  ToolPaths tools;
  // The running launcher's program, which an update replaces; empty when unknown.
  std::filesystem::path program_path;
};

}  // namespace qiro
