/*
 * Turns the launcher service's current situation into a StateView record and emits it as the
 * "state-changed" event. build_state_view gathers the Codex app info and the config.toml summary
 * first, then takes one ServiceState snapshot. Every account, site, config and prefs part is built
 * from that single snapshot, so those parts agree with each other. The anonymous helpers each fill
 * one sub-view and leave optional parts empty when their inputs are absent.
 */
#include "service/state_view.h"

#include "base/fs.h"
#include "base/helpers.h"
#include "base/quota_text.h"
#include "base/text.h"
#include "service/view_sources.h"

namespace qiro {

namespace {

std::optional<AccountView> account_view(const ServiceState& st) {
  // Both a session and a fetched user record are needed; a session without its user yields no
  // account part.
  if (!st.session || !st.user) return std::nullopt;
  const auto& u = st.user->user;
  AccountView a;
  a.id = u.id;
  a.username = u.username;  // the name the site knows the user by: its bytes kept
  a.display_name = shown_text(u.display_name);
  a.email_masked = mask_email(u.email);
  a.group = u.group;
  // The balance text depends on the site status, so without it the balance stays 0 and the text
  // stays empty.
  if (st.site_status) {
    auto q = quota_text(st.site_status->status, u.quota);
    a.balance_text = std::move(q.text);
    a.balance = q.amount;
  }
  a.synced_at = st.user->synced_at_ms;
  return a;
}

std::optional<SiteView> site_view(const ServiceState& st, const std::string& origin) {
  if (!st.site_status) return std::nullopt;
  const auto& s = st.site_status->status;
  SiteView v;
  v.system_name = shown_text(s.system_name);
  // A blank or formatting-only site name falls back to the fixed product name.
  if (v.system_name.empty()) v.system_name = "Qiro API";
  v.origin = origin;
  // Only an https docs link is offered; anything else leaves docs_url empty.
  if (starts_with(s.docs_link, "https://")) v.docs_url = s.docs_link;
  v.register_enabled = s.register_enabled;
  return v;
}

CodexView codex_view(const CodexAppInfo& app, const LauncherState& persisted) {
  CodexView v;
  v.installed = app.found;
  if (app.path) v.path = path_display_string(*app.path);
  v.version = app.version;
  v.running = app.running;
  // A restart is needed when Codex is running and config.toml changed after its earliest process
  // started. For example, a start at 1000 ms and a change at 2000 ms gives true. If either time is
  // unknown, the result is false.
  v.needs_restart = app.running && persisted.config_changed_at && app.earliest_start_ms &&
                    *app.earliest_start_ms < *persisted.config_changed_at;
  // source stays empty when no app was found.
  if (app.found) v.source = app.from_saved_path ? "custom" : "auto";
  return v;
}

ConfigView config_view(const ConfigSummaryForView& summary, const ServiceState& st,
                       const LauncherService& service) {
  ConfigView v;
  v.managed = summary.managed;
  const auto& applied = st.persisted.applied;
  // The recorded apply counts only when it was made for this origin and the same model that
  // config.toml now holds. Otherwise group, applied_at and backup_dir stay empty, and
  // other_account stays false.
  const bool matches = applied && summary.managed && applied->origin == service.origin() &&
                       summary.model && applied->model == *summary.model;
  if (matches) {
    v.group = applied->group;
    v.applied_at = applied->applied_at;
    v.backup_dir = applied->backup_dir;
    v.other_account = st.session && applied->user_id != st.session->user_id;
  }
  // Model and effort from a file the launcher did not write are not reported.
  if (summary.managed) {
    v.model = summary.model;
    v.effort = summary.effort;
  }
  v.chinese = summary.chinese.value_or(false);
  v.key_hint = summary.key_hint;
  v.config_path = path_display_string(service.paths().codex_home / "config.toml");
  v.via_bridge = summary.bridge_port != 0;
  // With Codex pointed at the bridge, the bridge runs for it only on the port it names.
  const std::uint32_t running = service.bridge_port().load();
  // Without the bridge, any running bridge counts. With it, the running port must equal the named
  // one, so a port of 8123 named while the bridge runs on 8124 gives false.
  v.bridge_running = v.via_bridge ? bridge_on_port_serves_codex(summary, running) : running != 0;
  if (st.bridge_repoint_error) v.bridge_error = st.bridge_repoint_error->message;
  // A model classed as needing the bridge, in a managed file that calls the site directly, is
  // flagged.
  v.model_unsupported =
      summary.managed && !v.via_bridge && summary.model && summary.model_is_claude_text;
  return v;
}

PrefsView prefs_view(const ServiceState& st, const std::string& origin) {
  PrefsView v;
  // With no session, or no stored prefs for this origin and user, the PrefsView defaults are
  // returned: Medium effort and chinese true.
  if (!st.session) return v;
  auto it = st.persisted.prefs.find(prefs_key(origin, st.session->user_id));
  if (it == st.persisted.prefs.end()) return v;
  v.group = it->second.group;
  v.model = it->second.model;
  v.effort = it->second.effort;
  v.chinese = it->second.chinese;
  return v;
}

}  // namespace

std::optional<std::string> mask_email(std::string_view email) {
  // Only shown, never sent back: masked as it reads, without its formatting characters.
  const std::string shown = shown_text(email);
  auto at = shown.find('@');
  if (at == std::string::npos || at == 0 || at + 1 >= shown.size()) return std::nullopt;
  return take_chars(std::string_view(shown).substr(0, at), 2) + "•••@" + shown.substr(at + 1);
}

StateView build_state_view(LauncherService& service) {
  // The app finder and config.toml are read before the snapshot is taken, so the snapshot is the
  // latest state the view reflects.
  const CodexAppInfo app = codex_app_info_for_view(service);
  const ConfigSummaryForView summary = config_summary_for_view(service);
  const ServiceState st = service.snapshot();
  StateView v;
  v.version = service.version();
  v.sandbox = service.paths().sandbox;
  v.logged_in = st.session.has_value();
  v.account = account_view(st);
  v.site = site_view(st, service.origin());
  v.codex = codex_view(app, st.persisted);
  v.config = config_view(summary, st, service);
  v.line = st.line;
  v.prefs = prefs_view(st, service.origin());
  const auto& su = st.persisted.session_user;
  // The last username is offered only while logged out and only when it was saved for this same
  // origin.
  if (!st.session && su && su->origin == service.origin()) v.last_username = su->username;
  return v;
}

// All exceptions from building the JSON or emitting are swallowed, so callers need no error
// handling.
void emit_state_changed(LauncherService& service, const StateView& view) {
  try {
    service.events().emit(kStateChangedEvent, record_json(view));
  } catch (...) {
    // Delivery problems never disturb the flow that emits.
  }
}

}  // namespace qiro
