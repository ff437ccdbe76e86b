/*
 * Builds the Claude Code panel status and runs setup and removal of the launcher's configuration.
 * read_claude_status works only from a ClaudeStatusInput, so the status logic can be fed directly,
 * while claude_status gathers that input from the service snapshot. claude_setup provisions a key
 * and the settings through provision_claude, then records what was applied with the service so
 * that a later status can match it. claude_remove clears that record only when the settings
 * actually changed.
 */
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

// Candidates given in the deps take precedence over the default places derived from the paths and
// the home folder.
std::vector<fs::path> candidates_for(const LauncherService& service, const ClaudeDeps& deps) {
  if (deps.cli_candidates) return *deps.cli_candidates;
  return claude_cli_candidates(service.paths(), home_folder());
}

}  // namespace

ClaudeStatus read_claude_status(const ClaudeStatusInput& input) {
  const Paths& paths = *input.paths;
  ClaudeStatus st;
  auto read = read_claude_settings(paths.claude_home);
  // An unreadable settings file marks the status invalid and leaves every field read from the
  // settings empty.
  if (!read.ok()) {
    st.invalid = true;
  } else {
    const json::object* env = claude_env_of(read->settings);
    auto base = claude_env_str(env, "ANTHROPIC_BASE_URL");
    // The settings count as managed only when the base URL is ours for this origin; the key hint
    // and model are read only then.
    st.managed = base && is_our_claude_base_url(*base, input.origin);
    if (st.managed) {
      if (auto key = claude_env_str(env, "ANTHROPIC_AUTH_TOKEN")) st.key_hint = mask_key(*key);
      st.model = claude_env_str(env, "ANTHROPIC_MODEL");
    }
    // The reader's own flag decides invalid here, so a readable file can still be marked invalid.
    st.invalid = read->invalid;
    // A base URL that is not ours is shown as other_url.
    if (base && !st.managed) st.other_url = base;
  }
  const auto& rec = input.applied;
  // The setup record is used only when it matches the managed file: same origin and same model.
  // Otherwise group, time and backup stay empty.
  if (rec && st.managed && st.model && rec->origin == input.origin && rec->model == *st.model) {
    st.group = rec->group;
    st.applied_at = rec->applied_at;
    st.backup_dir = rec->backup_dir;
    // other_account is set only when someone is signed in and their id differs from the user who
    // ran the setup; with no session it stays false.
    st.other_account = input.session_user && *input.session_user != rec->user_id;
  }
  if (auto cli = find_claude_cli(input.cli_candidates)) st.cli_path = path_display_string(*cli);
  st.config_path = path_display_string(paths.claude_home / "settings.json");
  return st;
}

ClaudeStatus claude_status(LauncherService& service, const ClaudeDeps& deps) {
  ClaudeStatusInput input;
  input.paths = &service.paths();
  input.origin = service.origin();
  // One snapshot supplies both the applied record and the session user, so both come from the same
  // state.
  const ServiceState state = service.snapshot();
  input.applied = state.persisted.claude_applied;
  if (state.session) input.session_user = state.session->user_id;
  input.cli_candidates = candidates_for(service, deps);
  return read_claude_status(input);
}

Result<std::vector<ClaudeModelChoice>> claude_models(LauncherService& service,
                                                     std::string_view group) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  // A failure to fetch the group's model ids fails the command before pricing is tried.
  QIRO_ASSIGN(auto ids, in.check(fetch_group_models(in.site, in.session, group)));
  // A pricing failure only leaves the list without prices.
  PriceLookup lookup = price_lookup(priced_model_map(in.site, in.session));
  return build_claude_model_choices(ids, lookup);
}

Result<ClaudeSetupResult> claude_setup(LauncherService& service, std::string_view group,
                                       std::string_view model, const ClaudeDeps& deps) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  const Paths& paths = service.paths();
  ClaudeSetupContext ctx{in.site,         in.session, paths,     service.secret_store(),
                         service.clock(), deps.sleep, deps.hooks};
  // Any provisioning failure returns before anything is recorded, so the stored setup only
  // reflects a completed write.
  QIRO_ASSIGN(ClaudeSetupOutcome done, in.check(provision_claude(ctx, group, model)));

  std::optional<std::string> backup_dir;
  if (done.config.backup_dir) backup_dir = path_display_string(*done.config.backup_dir);
  const std::uint64_t now = service.clock().now_millis();
  // The record keeps the origin, user, group, model and token id of the key used;
  // read_claude_status later compares its origin and model with the settings file.
  ClaudeApplied applied;
  applied.origin = service.origin();
  applied.user_id = in.session.user_id;
  applied.group = done.group;
  applied.model = done.model;
  applied.token_id = done.key.key.token_id;
  applied.applied_at = now;
  applied.backup_dir = backup_dir;
  service.record_claude_setup(std::move(applied));
  append_log(paths, "已写入 Claude Code 的配置");
  // cli_found comes from a fresh search of the candidates after the setup.
  return ClaudeSetupResult{done.key.created, backup_dir, done.config.rebuilt,
                           find_claude_cli(candidates_for(service, deps)).has_value()};
}

Result<bool> claude_remove(LauncherService& service, const ClaudeDeps& deps) {
  // The origin is passed so removal targets this site's settings; when nothing changed, the
  // recorded setup and the log are left untouched.
  QIRO_ASSIGN(bool changed, remove_claude_settings(service.paths(), service.origin(), deps.hooks));
  if (changed) {
    service.forget_claude_setup();
    append_log(service.paths(), "已移除 Claude Code 里的 Qiro 配置");
  }
  return changed;
}

}  // namespace qiro
