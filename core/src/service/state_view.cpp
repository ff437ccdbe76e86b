#include "service/state_view.h"

#include "base/fs.h"
#include "base/quota_text.h"
#include "base/text.h"
#include "service/view_sources.h"

#include <cmath>

namespace qiro {

namespace {

json::value opt_text(const std::optional<std::string>& s) {
  return s ? json::value(*s) : json::value(nullptr);
}

template <typename N>
json::value opt_number(const std::optional<N>& n) {
  return n ? json::value(*n) : json::value(nullptr);
}

json::value finite_or_null(double d) {
  return std::isfinite(d) ? json::value(d) : json::value(nullptr);
}

// Length in bytes of the UTF-8 character starting with `lead`.
std::size_t utf8_len(unsigned char lead) {
  if (lead < 0x80) return 1;
  if ((lead >> 5) == 0x6) return 2;
  if ((lead >> 4) == 0xE) return 3;
  if ((lead >> 3) == 0x1E) return 4;
  return 1;
}

std::string first_chars(std::string_view s, std::size_t count) {
  std::size_t pos = 0;
  for (std::size_t i = 0; i < count && pos < s.size(); ++i) {
    pos += utf8_len(static_cast<unsigned char>(s[pos]));
  }
  return std::string(s.substr(0, std::min(pos, s.size())));
}

std::optional<AccountView> account_view(const ServiceState& st) {
  if (!st.session || !st.user) return std::nullopt;
  const auto& u = st.user->user;
  AccountView a;
  a.id = u.id;
  a.username = u.username;
  a.display_name = u.display_name;
  a.email_masked = mask_email(u.email);
  a.group = u.group;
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
  v.system_name = s.system_name.empty() ? "Qiro API" : s.system_name;
  v.origin = origin;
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
  v.needs_restart = app.running && persisted.config_changed_at && app.earliest_start_ms &&
                    *app.earliest_start_ms < *persisted.config_changed_at;
  if (app.found) v.source = app.from_saved_path ? "custom" : "auto";
  return v;
}

ConfigView config_view(const ConfigSummaryForView& summary, const ServiceState& st,
                       const LauncherService& service) {
  ConfigView v;
  v.managed = summary.managed;
  const auto& applied = st.persisted.applied;
  const bool matches = applied && summary.managed && applied->origin == service.origin() &&
                       summary.model && applied->model == *summary.model;
  if (matches) {
    v.group = applied->group;
    v.applied_at = applied->applied_at;
    v.backup_dir = applied->backup_dir;
    v.other_account = st.session && applied->user_id != st.session->user_id;
  }
  if (summary.managed) {
    v.model = summary.model;
    v.effort = summary.effort;
  }
  v.chinese = summary.chinese.value_or(false);
  v.key_hint = summary.key_hint;
  v.config_path = path_display_string(service.paths().codex_home / "config.toml");
  v.via_bridge = summary.bridge_port != 0;
  v.bridge_running = service.bridge_port().load() != 0;
  if (st.bridge_repoint_error) v.bridge_error = st.bridge_repoint_error->message;
  v.model_unsupported =
      summary.managed && !v.via_bridge && summary.model && summary.model_is_claude_text;
  return v;
}

PrefsView prefs_view(const ServiceState& st, const std::string& origin) {
  PrefsView v;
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
  auto at = email.find('@');
  if (at == std::string_view::npos || at == 0 || at + 1 >= email.size()) return std::nullopt;
  return first_chars(email.substr(0, at), 2) + "•••@" + std::string(email.substr(at + 1));
}

StateView build_state_view(LauncherService& service) {
  const CodexAppInfo app = codex_app_info_for_view(service);
  std::lock_guard lock(service.state_mutex());
  const ServiceState& st = service.state_unlocked();
  const ConfigSummaryForView summary = config_summary_for_view(service);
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
  if (!st.session && su && su->origin == service.origin()) v.last_username = su->username;
  return v;
}

json::value line_status_json(const LineStatus& line) {
  json::object o;
  o["ok"] = line.ok;
  o["latencyMs"] = opt_number(line.latency_ms);
  o["message"] = opt_text(line.message);
  return o;
}

json::value prefs_view_json(const PrefsView& p) {
  json::object o;
  o["group"] = opt_text(p.group);
  o["model"] = opt_text(p.model);
  o["effort"] = effort_str(p.effort);
  o["chinese"] = p.chinese;
  return o;
}

json::value state_view_json(const StateView& v) {
  json::object o;
  o["version"] = v.version;
  o["platform"] = v.platform;
  o["canInstall"] = v.can_install;
  o["sandbox"] = v.sandbox;
  o["loggedIn"] = v.logged_in;
  if (v.account) {
    const auto& a = *v.account;
    o["account"] = json::object{{"id", a.id},
                                {"username", a.username},
                                {"displayName", a.display_name},
                                {"emailMasked", opt_text(a.email_masked)},
                                {"group", a.group},
                                {"balanceText", a.balance_text},
                                {"balance", finite_or_null(a.balance)},
                                {"syncedAt", a.synced_at}};
  } else {
    o["account"] = nullptr;
  }
  if (v.site) {
    o["site"] = json::object{{"systemName", v.site->system_name},
                             {"origin", v.site->origin},
                             {"docsUrl", opt_text(v.site->docs_url)},
                             {"registerEnabled", v.site->register_enabled}};
  } else {
    o["site"] = nullptr;
  }
  o["codex"] =
      json::object{{"installed", v.codex.installed},        {"path", opt_text(v.codex.path)},
                   {"version", opt_text(v.codex.version)},  {"running", v.codex.running},
                   {"needsRestart", v.codex.needs_restart}, {"source", opt_text(v.codex.source)}};
  const auto& c = v.config;
  json::object config;
  config["managed"] = c.managed;
  config["group"] = opt_text(c.group);
  config["model"] = opt_text(c.model);
  config["effort"] = c.effort ? json::value(effort_str(*c.effort)) : json::value(nullptr);
  config["chinese"] = c.chinese;
  config["keyHint"] = opt_text(c.key_hint);
  config["configPath"] = c.config_path;
  config["appliedAt"] = opt_number(c.applied_at);
  config["backupDir"] = opt_text(c.backup_dir);
  config["otherAccount"] = c.other_account;
  config["modelUnsupported"] = c.model_unsupported;
  config["viaBridge"] = c.via_bridge;
  config["bridgeRunning"] = c.bridge_running;
  config["bridgeError"] = opt_text(c.bridge_error);
  o["config"] = std::move(config);
  o["line"] = line_status_json(v.line);
  o["prefs"] = prefs_view_json(v.prefs);
  o["lastUsername"] = opt_text(v.last_username);
  return o;
}

void emit_state_changed(LauncherService& service, const StateView& view) {
  try {
    service.events().emit("state-changed", state_view_json(view));
  } catch (...) {
    // Delivery problems never disturb the flow that emits.
  }
}

}  // namespace qiro
