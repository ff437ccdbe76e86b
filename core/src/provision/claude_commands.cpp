/*
 * Backs the four Claude commands that the dispatcher exposes: status, models, setup and remove.
 * Setup runs a fixed sequence in setup_steps. It guards the home folder, checks the group and
 * model, confirms that the group still exists on the site, gets or creates an API key, checks
 * which models that key reaches, writes the settings through apply_claude_settings, and then
 * stores a ClaudeApplied record in the service state. Status reads settings.json back and attaches
 * the recorded group, time and backup only while that record still matches the origin and the
 * model found there. Remove clears the record only when the file actually changed.
 */
#include "provision/claude_commands.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "config/claude_settings.h"
#include "config/codex_config.h"
#include "models/claude_models.h"
#include "provision/claude_env.h"
#include "service/launcher_service.h"
#include "site/groups_models.h"
#include "site/pricing.h"
#include "site/session.h"
#include "site/site_request.h"

#include <algorithm>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kPickGroupAndModel = "请选择分组和模型。";
constexpr std::string_view kGroupGone = "所选分组当前不可用，请重新选择。";
constexpr std::size_t kModelMaxChars = 120;

// Counts UTF-8 characters by stepping by each lead byte's length, so the model limit is in
// characters, not bytes; e.g. three two-byte characters count as 3.
std::size_t char_count(std::string_view s) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < s.size(); i += utf8_char_len(static_cast<unsigned char>(s[i]))) ++n;
  return n;
}

std::string trimmed(std::string_view s) {
  // Whitespace is trimmed as Unicode only for valid UTF-8; any other input falls back to ASCII
  // trimming.
  return std::string(is_valid_utf8(s) ? trim_unicode(s) : trim_ascii(s));
}

std::vector<fs::path> candidates_for(const LauncherService& service, const ClaudeDeps& deps) {
  // A caller can supply its own candidate list through deps; otherwise the usual places under the
  // home folder are searched.
  if (deps.cli_candidates) return *deps.cli_candidates;
  return claude_cli_candidates(service.paths(), home_folder());
}

Result<ClaudeSetupResult> setup_steps(LauncherService& service, const Session& session,
                                      const std::string& group, const std::string& model,
                                      const ClaudeDeps& deps) {
  const Paths& paths = service.paths();
  QIRO_TRY(guard_claude_home(paths));
  // An empty choice, or a model over 120 characters, is refused before any request to the site.
  if (group.empty() || model.empty() || char_count(model) > kModelMaxChars) {
    return app_error(code::kInvalidInput, kPickGroupAndModel);
  }
  QIRO_ASSIGN(auto groups, fetch_groups(service, session));
  // The group list is fetched again, so a group that vanished after the user picked it is refused
  // with kNotFound instead of getting a key.
  if (std::none_of(groups.begin(), groups.end(),
                   [&](const GroupChoice& g) { return g.name == group; })) {
    return app_error(code::kNotFound, kGroupGone);
  }
  QIRO_ASSIGN(ProvisionedKey provisioned, ensure_api_key(service, session, group));
  // A probe already made while the key was provisioned is reused; otherwise the key is verified
  // now, with deps.sleep passed along for its waits.
  QIRO_ASSIGN(KeyProbe probe, provisioned.probe
                                  ? Result<KeyProbe>(*provisioned.probe)
                                  : verify_api_key(service, provisioned.key.key, deps.sleep));
  // The model must be one that the key actually reaches, compared as an exact string.
  if (std::find(probe.models.begin(), probe.models.end(), model) == probe.models.end()) {
    return app_error_owned(code::kModelUnavailable,
                           "所选分组不包含模型 " + model + "，请更换模型或分组。");
  }
  // The opus, sonnet and haiku entries are picked from the text models the key reaches, with the
  // chosen model passed in as well.
  ClaudeTierModels tiers = pick_claude_tier_models(claude_text_models(probe.models), model);
  ClaudeSettingsInput input{service.origin(), provisioned.key.key, model,
                            tiers.opus,       tiers.sonnet,        tiers.haiku};
  QIRO_ASSIGN(ConfigWriteOutcome outcome, apply_claude_settings(paths, input, deps.hooks));

  std::optional<std::string> backup_dir;
  if (outcome.backup_dir) backup_dir = path_display_string(*outcome.backup_dir);
  const std::uint64_t now = service.clock().now_millis();
  service.with_state([&](ServiceState& s) {
    ClaudeApplied applied;
    applied.origin = service.origin();
    applied.user_id = session.user_id;
    applied.group = group;
    applied.model = model;
    applied.token_id = provisioned.key.token_id;
    applied.applied_at = now;
    applied.backup_dir = backup_dir;
    // A run that made no new backup keeps the backup folder of the previous record, so status can
    // still point at the earlier backup.
    if (!applied.backup_dir && s.persisted.claude_applied) {
      applied.backup_dir = s.persisted.claude_applied->backup_dir;
    }
    s.persisted.claude_applied = std::move(applied);
    (void)service.save_state_locked();
  });
  append_log(paths.app_home, "已写入 Claude Code 的配置");
  // cli_found only reports whether a candidate path exists; the tool is not run.
  return ClaudeSetupResult{provisioned.created, backup_dir, outcome.rebuilt,
                           find_claude_cli(candidates_for(service, deps)).has_value()};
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
  // An unreadable settings file only marks the status invalid; managed stays false and the CLI and
  // config paths are still filled in.
  if (!read.ok()) {
    st.invalid = true;
  } else {
    const json::object* env = claude_env_of(read->settings);
    auto base = claude_env_str(env, "ANTHROPIC_BASE_URL");
    // The key hint and the model are read only when the base URL is the launcher's own.
    st.managed = base && is_our_claude_base_url(*base, input.origin);
    if (st.managed) {
      if (auto key = claude_env_str(env, "ANTHROPIC_AUTH_TOKEN")) st.key_hint = mask_key(*key);
      st.model = claude_env_str(env, "ANTHROPIC_MODEL");
    }
    st.invalid = read->invalid;
    // A base URL that names somewhere else is reported in other_url; the launcher's own URL never
    // is.
    if (base && !st.managed) st.other_url = base;
  }
  const auto& rec = input.applied;
  // The stored record applies only while settings.json still names this origin and the same model;
  // e.g. after ANTHROPIC_MODEL is edited by hand, group, applied time and backup stay empty.
  if (rec && st.managed && st.model && rec->origin == input.origin && rec->model == *st.model) {
    st.group = rec->group;
    st.applied_at = rec->applied_at;
    st.backup_dir = rec->backup_dir;
    // True only when someone is logged in as a user other than the one who applied the settings;
    // with no session it stays false.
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
  // Both values are copied under the state lock, so read_claude_status works on a snapshot and
  // does not hold the lock.
  service.with_state([&](ServiceState& s) {
    input.applied = s.persisted.claude_applied;
    if (s.session) input.session_user = s.session->user_id;
  });
  input.cli_candidates = candidates_for(service, deps);
  return read_claude_status(input);
}

Result<json::value> claude_models(LauncherService& service, std::string_view group) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto ids, clear_session_if_unauthorized(
                            service, fetch_group_models(service, session, group), session));
  // A pricing failure only leaves the list without prices.
  PriceLookup lookup = price_lookup(priced_model_map(service, session));
  return json::value(claude_model_choices_json(build_claude_model_choices(ids, lookup)));
}

Result<ClaudeSetupResult> claude_setup(LauncherService& service, std::string_view group,
                                       std::string_view model, const ClaudeDeps& deps) {
  QIRO_ASSIGN(Session session, require_login(service));
  // Group and model are trimmed here, so the checks, the written settings and the stored record
  // all use the trimmed strings.
  return clear_session_if_unauthorized(
      service, setup_steps(service, session, trimmed(group), trimmed(model), deps), session);
}

Result<bool> claude_remove(LauncherService& service, const ClaudeDeps& deps) {
  QIRO_ASSIGN(bool changed, remove_claude_settings(service.paths(), service.origin(), deps.hooks));
  // When nothing was removed, the stored record and the log are left as they were.
  if (changed) {
    service.with_state([&](ServiceState& s) {
      s.persisted.claude_applied.reset();
      (void)service.save_state_locked();
    });
    append_log(service.paths().app_home, "已移除 Claude Code 里的 Qiro 配置");
  }
  return changed;
}

void register_claude_commands(Dispatcher& d, ClaudeDeps deps) {
  // The deps are moved into one shared object that the three handlers needing them each capture,
  // so it lives as long as any of those handlers does.
  auto shared = std::make_shared<ClaudeDeps>(std::move(deps));
  d.add(CommandSpec{"claude_status", {}, [shared](LauncherService& s, const CommandArgs&) {
                      return Result<json::value>(
                          json::value(claude_status_json(claude_status(s, *shared))));
                    }});
  // claude_models needs no deps, so its handler captures nothing.
  d.add(CommandSpec{"claude_models",
                    {ArgSpec{"group", ArgType::String}},
                    [](LauncherService& s, const CommandArgs& args) {
                      return claude_models(s, args.str("group"));
                    }});
  d.add(CommandSpec{"claude_setup",
                    {ArgSpec{"group", ArgType::String}, ArgSpec{"model", ArgType::String}},
                    [shared](LauncherService& s, const CommandArgs& args) -> Result<json::value> {
                      QIRO_ASSIGN(auto r,
                                  claude_setup(s, args.str("group"), args.str("model"), *shared));
                      return json::value(claude_setup_result_json(r));
                    }});
  d.add(CommandSpec{
      "claude_remove", {}, [shared](LauncherService& s, const CommandArgs&) -> Result<json::value> {
        QIRO_ASSIGN(bool changed, claude_remove(s, *shared));
        return json::value(changed);
      }});
}

}  // namespace qiro
