#pragma once
// The setup hook: assembles the ServiceConfig from built-in defaults and sandbox-only
// overrides, creates the LauncherService, tidies the model catalog and the install staging
// folder, works out the update source, brings back the local bridge when Codex points at it and
// starts the background refresh.
// The native shell calls `setup` once its event loop is ready and registers what it returns.

#include "base/app_error.h"
#include "base/log.h"
#include "base/paths.h"
#include "service/launcher_service.h"
#include "service/refresh_loop.h"
#include "service/runtime.h"
#include "service/service_config.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// Built-in endpoints.
extern const std::string_view kBuiltinSiteOrigin;
extern const std::string_view kBuiltinStatusUrl;
extern const std::string_view kBuiltinShopUrl;
extern const std::string_view kBuiltinReleaseBase;

// Reads an environment variable: nothing when unset. Injectable for tests.
using EnvReader = std::function<std::optional<std::string>(const char* name)>;
EnvReader process_env();

// True when overrides are enabled and the text is an allowed address (https, or http on
// 127.0.0.1 / localhost) on a loopback host. The one rule for every address override.
bool env_override_allowed(bool enabled, std::string_view text);
// The variable's text when the flag is set and it is present and valid UTF-8.
std::optional<std::string> read_env_if(const EnvReader& env, const char* name, bool flag);
// The release store base: QIRO_RELEASE_BASE_URL in sandbox mode (any value), else the built-in
// base; trimmed, trailing "/" removed, empty as none. Only the update address made from it is
// held to loopback in sandbox mode (update_source_for).
std::optional<std::string> release_base_url(const EnvReader& env, bool sandbox);

// The program's resource folder on Linux: "resources" beside the executable, where an install
// puts what ships with the launcher (a bundled "codex-package" folder among it).
std::filesystem::path resource_dir_beside(const std::filesystem::path& executable);

// The folder holding the launcher's own bundle when packages may be looked for beside it.
std::optional<std::filesystem::path> own_bundle_parent(const std::filesystem::path& executable,
                                                       const std::filesystem::path& home);

// The default tool paths with the installer's six tools taken from `dir` (sandbox mode only:
// QIRO_MACOS_TOOLS_DIR, for the stand-ins of the tests).
ToolPaths installer_tools_in(const std::filesystem::path& dir);

// Removes entries of <app_home>/install-staging.noindex modified more than a day before `now`.
// Every error is skipped.
void clean_install_staging(const std::filesystem::path& app_home,
                           std::filesystem::file_time_type now);

struct SetupInput {
  std::string version;
  std::optional<std::filesystem::path> resource_dir;
  std::optional<std::filesystem::path> executable_path;
  // The updater's public key from the application configuration; blank when this build has none.
  std::string updater_pubkey;
  // Resolved folders; default: resolve_paths for a release build without override.
  std::optional<Paths> paths;
  EnvReader env;  // default: the process environment
};

struct SetupConfig {
  ServiceConfig service;
  std::optional<std::string> shop_url;
};

// Steps 1 to 11 of the hook: the configuration, without side effects but override logs.
SetupConfig build_setup_config(const SetupInput& input, const Paths& paths);

// The update manifest address, or none, with the sandbox flag.
struct UpdateAddress {
  std::optional<std::string> url;
  bool sandbox = false;
};
UpdateAddress update_source_for(const std::optional<std::string>& release_base, bool sandbox,
                                bool updater_has_key);

// The hook's own start-up steps; tests may replace them. An empty one runs the launcher's.
struct SetupHooks {
  // Default: move_model_catalog (service/codex_state.h).
  std::function<void(LauncherService&)> move_model_catalog;
  // Restores the local bridge; answers true when it started the bridge. Blocks the caller.
  // Default: restore_bridge (service/bridge_control.h).
  std::function<bool(LauncherService&)> restore_bridge;
  // Brings the tray in line once the bridge is back. Default: the service's own sync_tray
  // (ServiceDeps::sync_tray).
  std::function<void(LauncherService&)> sync_tray;
};

struct SetupResult {
  std::shared_ptr<LauncherService> service;
  UpdateAddress update_source;
  // The refresh loop keeps running when this is dropped.
  std::shared_ptr<RefreshLoop> refresh_loop;
};

// `deps.tasks` defaults to the runtime's blocking pool.
Result<SetupResult> setup(const SetupInput& input, Runtime& runtime, ServiceDeps deps = {},
                          const SetupHooks& hooks = {});

}  // namespace qiro
