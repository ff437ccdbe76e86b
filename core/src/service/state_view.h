#pragma once
// The StateView: the snapshot of the launcher's situation answered by get_state and sent with
// the event "state-changed".

#include "base/json.h"
#include "service/launcher_service.h"
#include "service/state_file.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qiro {

struct AccountView {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::optional<std::string> email_masked;
  std::string group;
  std::string balance_text;
  double balance = 0;  // written null when not finite
  std::uint64_t synced_at = 0;
};

struct SiteView {
  std::string system_name;
  std::string origin;
  std::optional<std::string> docs_url;
  bool register_enabled = false;
};

struct CodexView {
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool running = false;
  bool needs_restart = false;
  std::optional<std::string> source;  // "custom" / "auto"
};

struct ConfigView {
  bool managed = false;
  std::optional<std::string> group;
  std::optional<std::string> model;
  std::optional<ReasoningEffort> effort;
  bool chinese = false;
  std::optional<std::string> key_hint;
  std::string config_path;
  std::optional<std::uint64_t> applied_at;
  std::optional<std::string> backup_dir;
  bool other_account = false;
  bool model_unsupported = false;
  bool via_bridge = false;
  bool bridge_running = false;
  // Why config.toml could not be repointed at the bridge's new port, when that happened.
  std::optional<std::string> bridge_error;
};

struct PrefsView {
  std::optional<std::string> group;
  std::optional<std::string> model;
  ReasoningEffort effort = ReasoningEffort::Medium;
  bool chinese = true;
};

struct StateView {
  std::string version;
  std::string platform = "macos";
  bool can_install = true;
  bool sandbox = false;
  bool logged_in = false;
  std::optional<AccountView> account;
  std::optional<SiteView> site;
  CodexView codex;
  ConfigView config;
  LineStatus line;
  PrefsView prefs;
  std::optional<std::string> last_username;
};

// Never fails. Asks the Codex app finder before taking the state lock (the finder takes it
// itself), then reads the rest under the lock.
StateView build_state_view(LauncherService& service);

// Member order as the front end expects it.
json::value state_view_json(const StateView& view);
json::value line_status_json(const LineStatus& line);
json::value prefs_view_json(const PrefsView& prefs);

// Sends "state-changed" with the view; failures are ignored.
void emit_state_changed(LauncherService& service, const StateView& view);

// First two characters of the local part, "•••@", then the domain; null when either part is
// empty or there is no "@".
std::optional<std::string> mask_email(std::string_view email);

}  // namespace qiro
