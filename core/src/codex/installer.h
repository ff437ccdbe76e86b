#pragma once
// The Codex installer: a package (.zip, .dmg or an unpacked .app) is opened in a private work
// folder under install-staging.noindex, the app in it is verified, and only then moved into the
// Applications folder. An older Codex app there is parked first and put back when placing
// fails; when even that fails it stays in the work folder, marked KEEP, and is never deleted.

#include "base/app_error.h"
#include "base/json_record.h"
#include "base/paths.h"
#include "base/step_state.h"
#include "codex/app_finder.h"
#include "codex/package_verify.h"
#include "codex/packages.h"
#include "codex/zip_unpack.h"
#include "platform/tools.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace qiro {

enum class InstallStep { Unpack, Verify, Install };
BOOST_DESCRIBE_ENUM(InstallStep, Unpack, Verify, Install)

// The payload of "install-progress".
struct InstallProgress {
  InstallStep step = InstallStep::Unpack;
  StepState state = StepState::Doing;
  std::optional<std::string> note;
};
BOOST_DESCRIBE_STRUCT(InstallProgress, (), (step, state, note))
inline constexpr std::string_view kInstallProgressEvent = "install-progress";
using InstallEventFn =
    std::function<void(InstallStep, StepState, const std::optional<std::string>& note)>;

// The 19 bytes of the marker that keeps a work folder holding a parked app.
inline constexpr std::string_view kKeepMarker = "old app parked here";

struct InstallSettings {
  ToolPaths tools;
  std::chrono::milliseconds list_deadline{120'000};
  std::chrono::milliseconds attach_deadline{300'000};
  std::chrono::milliseconds copy_deadline{1'200'000};
  std::chrono::milliseconds poll{100};
  std::chrono::milliseconds detach_wait{500};
  UnpackLimits limits;
  // Renames a file or folder; a seam so tests can make a move cross volumes or fail.
  std::function<std::error_code(const std::filesystem::path&, const std::filesystem::path&)> rename;
};

struct InstallJob {
  std::filesystem::path package;
  std::filesystem::path destination;  // the Applications folder
  std::filesystem::path staging;      // install-staging.noindex
  const PackageVerifier* verifier = nullptr;
  InstallSettings settings;
  InstallEventFn emit;  // may be empty
  // Whether an installed app is running (default: never).
  std::function<bool(const std::filesystem::path&)> is_running;
  std::function<std::uint64_t()> now_millis;  // default: the wall clock
};

struct InstalledApp {
  std::filesystem::path path;
  std::string version;
  std::optional<std::string> replaced_version;
};

// What install_codex answers.
struct InstallResult {
  std::string version;
  std::string path;  // display text
  std::optional<std::string> replaced_version;
};
BOOST_DESCRIBE_STRUCT(InstallResult, (), (version, path, replaced_version))
InstallResult install_result(const InstalledApp& r);

Result<PackageEntry> check_install_source(const std::filesystem::path& package,
                                          const std::filesystem::path& destination);

// The .app folders of a folder in listing order; with depth 2 also one level deeper.
std::vector<std::filesystem::path> find_app_bundles(const std::filesystem::path& dir, int depth);

// A staging entry another running launcher still works in, or one holding a parked app.
bool staging_entry_protected(const std::filesystem::path& entry);

// Removes what earlier installs left in the staging folder (detaching their images), except
// protected entries.
void clean_staging(const std::filesystem::path& staging, const InstallSettings& settings);

Result<InstalledApp> install_package(const InstallJob& job);

// What the whole install task needs from the launcher.
struct InstallTaskDeps {
  Paths paths;
  InstallSettings settings;
  const PackageVerifier* verifier = nullptr;
  InstallEventFn emit;
  CodexControl control;
  std::vector<std::filesystem::path> candidates;  // the default Codex app places
  // Records the chosen Codex app (none: the default places) and saves the state file.
  std::function<void(std::optional<std::string>)> record_app_path;
  // Finds the Codex app again to restart it after a failed install.
  std::function<CodexAppInfo()> find_app;
  std::atomic<bool>* busy = nullptr;  // one install at a time
};

// The Applications folder an install goes to.
std::filesystem::path install_destination(const Paths& paths);

// The folder installs are staged in: <app_home>/install-staging.noindex.
std::filesystem::path install_staging_dir(const std::filesystem::path& app_home);

// Guards, quitting a running Codex, the install and the record of the installed app.
Result<InstalledApp> install_codex_task(const std::filesystem::path& package,
                                        const InstallTaskDeps& deps);

}  // namespace qiro
