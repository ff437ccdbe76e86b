#pragma once
// The StateView: the snapshot of the launcher's situation answered by get_state and sent with
// the event "state-changed".

#include "base/json_record.h"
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
BOOST_DESCRIBE_STRUCT(AccountView, (),
                      (id, username, display_name, email_masked, group, balance_text, balance,
                       synced_at))

struct SiteView {
  std::string system_name;
  std::string origin;
  std::optional<std::string> docs_url;
  bool register_enabled = false;
};
BOOST_DESCRIBE_STRUCT(SiteView, (), (system_name, origin, docs_url, register_enabled))

struct CodexView {
  bool installed = false;
  std::optional<std::string> path;
  std::optional<std::string> version;
  bool running = false;
  bool needs_restart = false;
  std::optional<std::string> source;  // "custom" / "auto"
};
BOOST_DESCRIBE_STRUCT(CodexView, (), (installed, path, version, running, needs_restart, source))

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
BOOST_DESCRIBE_STRUCT(ConfigView, (),
                      (managed, group, model, effort, chinese, key_hint, config_path, applied_at,
                       backup_dir, other_account, model_unsupported, via_bridge, bridge_running,
                       bridge_error))

struct PrefsView {
  std::optional<std::string> group;
  std::optional<std::string> model;
  ReasoningEffort effort = ReasoningEffort::Medium;
  bool chinese = true;
};
BOOST_DESCRIBE_STRUCT(PrefsView, (), (group, model, effort, chinese))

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
BOOST_DESCRIBE_STRUCT(StateView, (),
                      (version, platform, can_install, sandbox, logged_in, account, site, codex,
                       config, line, prefs, last_username))
inline constexpr std::string_view kStateChangedEvent = "state-changed";

// Never fails. The Codex app finder and config.toml first, then one snapshot of the state.
StateView build_state_view(LauncherService& service);

// Sends "state-changed" with the view; failures are ignored.
void emit_state_changed(LauncherService& service, const StateView& view);

// The e-mail without its bidirectional formatting characters (shown_text), masked: the first two
// characters of the local part, "•••@", then the domain; null when either part is empty or there
// is no "@".
std::optional<std::string> mask_email(std::string_view email);

}  // namespace qiro
