#include "commands/claude.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "config/claude_settings.h"
#include "config/codex_config.h"
#include "models/claude_models.h"
#include "provision/claude_env.h"
#include "provision/claude_setup.h"
#include "service/session_state.h"
#include "site/groups_models.h"
#include "site/pricing.h"
#include "site/session.h"

#include <algorithm>

namespace qiro {

namespace fs = std::filesystem;

namespace {

std::vector<fs::path> candidates_for(const LauncherService& service, const ClaudeDeps& deps) {
  if (deps.cli_candidates) return *deps.cli_candidates;
  return claude_cli_candidates(service.paths(), home_folder());
}

}  // namespace

json::object claude_status_json(const ClaudeStatus& s) {
  json::object o;
  o["cliPath"] = json_or_null(s.cli_path);
  o["managed"] = s.managed;
  o["invalid"] = s.invalid;
  o["otherUrl"] = json_or_null(s.other_url);
  o["group"] = json_or_null(s.group);
  o["model"] = json_or_null(s.model);
  o["keyHint"] = json_or_null(s.key_hint);
  o["configPath"] = s.config_path;
  o["appliedAt"] = json_or_null(s.applied_at);
  o["backupDir"] = json_or_null(s.backup_dir);
  o["otherAccount"] = s.other_account;
  return o;
}

ClaudeStatus read_claude_status(const ClaudeStatusInput& input) {
  const Paths& paths = *input.paths;
  ClaudeStatus st;
  auto read = read_claude_settings(paths.claude_home);
  if (!read.ok()) {
    st.invalid = true;
  } else {
    const json::object* env = claude_env_of(read->settings);
    auto base = claude_env_str(env, "ANTHROPIC_BASE_URL");
    st.managed = base && is_our_claude_base_url(*base, input.origin);
    if (st.managed) {
      if (auto key = claude_env_str(env, "ANTHROPIC_AUTH_TOKEN")) st.key_hint = mask_key(*key);
      st.model = claude_env_str(env, "ANTHROPIC_MODEL");
    }
    st.invalid = read->invalid;
    if (base && !st.managed) st.other_url = base;
  }
  const auto& rec = input.applied;
  if (rec && st.managed && st.model && rec->origin == input.origin && rec->model == *st.model) {
    st.group = rec->group;
    st.applied_at = rec->applied_at;
    st.backup_dir = rec->backup_dir;
    st.other_account = input.session_user && *input.session_user != rec->user_id;
  }
  if (auto cli = find_claude_cli(input.cli_candidates)) st.cli_path = path_display_string(*cli);
  st.config_path = path_display_string(paths.claude_home / "settings.json");
  return st;
}

json::object claude_setup_result_json(const ClaudeSetupResult& r) {
  json::object o;
  o["createdKey"] = r.created_key;
  o["backupDir"] = json_or_null(r.backup_dir);
  o["rebuilt"] = r.rebuilt;
  o["cliFound"] = r.cli_found;
  return o;
}

ClaudeStatus claude_status(LauncherService& service, const ClaudeDeps& deps) {
  ClaudeStatusInput input;
  input.paths = &service.paths();
  input.origin = service.origin();
  service.with_state([&](ServiceState& s) {
    input.applied = s.persisted.claude_applied;
    if (s.session) input.session_user = s.session->user_id;
  });
  input.cli_candidates = candidates_for(service, deps);
  return read_claude_status(input);
}

Result<json::value> claude_models(LauncherService& service, std::string_view group) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  QIRO_ASSIGN(auto ids, clear_session_if_unauthorized(
                            service, fetch_group_models(site, session, group), session));
  // A pricing failure only leaves the list without prices.
  PriceLookup lookup = price_lookup(priced_model_map(site, session));
  return json::value(claude_model_choices_json(build_claude_model_choices(ids, lookup)));
}

Result<ClaudeSetupResult> claude_setup(LauncherService& service, std::string_view group,
                                       std::string_view model, const ClaudeDeps& deps) {
  SiteContext site = service.site_context();
  QIRO_ASSIGN(Session session, require_login(site));
  const Paths& paths = service.paths();
  ClaudeSetupContext ctx{site,       session,   paths, service.secret_store(), service.clock(),
                         deps.sleep, deps.hooks};
  QIRO_ASSIGN(ClaudeSetupOutcome done,
              clear_session_if_unauthorized(service, provision_claude(ctx, group, model), session));

  std::optional<std::string> backup_dir;
  if (done.config.backup_dir) backup_dir = path_display_string(*done.config.backup_dir);
  const std::uint64_t now = service.clock().now_millis();
  service.with_state([&](ServiceState& s) {
    ClaudeApplied applied;
    applied.origin = service.origin();
    applied.user_id = session.user_id;
    applied.group = done.group;
    applied.model = done.model;
    applied.token_id = done.key.key.token_id;
    applied.applied_at = now;
    applied.backup_dir = backup_dir;
    if (!applied.backup_dir && s.persisted.claude_applied) {
      applied.backup_dir = s.persisted.claude_applied->backup_dir;
    }
    s.persisted.claude_applied = std::move(applied);
    (void)service.save_state_locked();
  });
  append_log(paths, "已写入 Claude Code 的配置");
  return ClaudeSetupResult{done.key.created, backup_dir, done.config.rebuilt,
                           find_claude_cli(candidates_for(service, deps)).has_value()};
}

Result<bool> claude_remove(LauncherService& service, const ClaudeDeps& deps) {
  QIRO_ASSIGN(bool changed, remove_claude_settings(service.paths(), service.origin(), deps.hooks));
  if (changed) {
    service.with_state([&](ServiceState& s) {
      s.persisted.claude_applied.reset();
      (void)service.save_state_locked();
    });
    append_log(service.paths(), "已移除 Claude Code 里的 Qiro 配置");
  }
  return changed;
}

}  // namespace qiro
