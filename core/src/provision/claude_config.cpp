/*
 * Edits the env object of the Claude settings.json and keeps a baseline of the managed entries the
 * user had, so that removal can put them back. apply_claude_settings records that baseline only
 * when the settings are not yet the launcher's or no baseline can be read, then overwrites the
 * managed entries in place. remove_claude_settings restores or drops each managed entry from the
 * baseline and afterwards deletes the baseline file. Both run hooks.after_read between reading and
 * writing, and leave the write, backup and change check to write_claude_settings or
 * remove_if_unchanged.
 */
#include "provision/claude_config.h"

#include "base/fs.h"
#include "base/text.h"
#include "config/claude_settings.h"
#include "net/url_rules.h"
#include "provision/claude_env.h"

#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kBadInput = "地址或密钥无效。";
constexpr std::string_view kConflict = "Claude Code 的设置文件刚刚被别的程序改动了，请再试一次。";
// Written into every baseline; parse_claude_baseline rejects any other schema value.
constexpr std::uint64_t kBaselineSchema = 1;

std::string trimmed(std::string_view s) {
  return std::string(is_valid_utf8(s) ? trim_unicode(s) : trim_ascii(s));
}

// Sets a member in place, or appends it when missing.
void put(json::object& o, std::string_view key, json::value v) {
  o[key] = std::move(v);
}

// Removes a member keeping the order of the others.
void drop(json::object& o, std::string_view key) {
  o.stable_erase(key);
}

// Goes through every key in kClaudeEnvKeys without stopping at the first hit, so none of them is
// left afterwards.
bool all_managed_removed(json::object& env) {
  bool any = false;
  for (auto key : kClaudeEnvKeys) {
    if (env.contains(key)) {
      drop(env, key);
      any = true;
    }
  }
  return any;
}

void after_read(const ClaudeEditHooks& hooks) {
  if (hooks.after_read) hooks.after_read();
}

}  // namespace

json::object claude_baseline_json(const ClaudeBaseline& b) {
  json::object o;
  o["schema"] = kBaselineSchema;
  o["file_existed"] = b.file_existed;
  o["env_existed"] = b.env_existed;
  o["values"] = b.values;
  return o;
}

std::optional<ClaudeBaseline> parse_claude_baseline(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::nullopt;
  const json::value* schema = nullptr;
  const json::value* file_existed = nullptr;
  const json::value* env_existed = nullptr;
  const json::value* values = nullptr;
  if (const auto* o = v->if_object()) {
    schema = find_member(*o, "schema");
    file_existed = find_member(*o, "file_existed");
    env_existed = find_member(*o, "env_existed");
    values = find_member(*o, "values");
  } else if (const auto* a = v->if_array(); a && a->size() == 4) {
    schema = &(*a)[0];
    file_existed = &(*a)[1];
    env_existed = &(*a)[2];
    values = &(*a)[3];
  }
  if (!schema || !file_existed || !env_existed || !values) return std::nullopt;
  // A missing or different schema gives nothing, which the callers treat the same as having no
  // baseline at all.
  if (get_u64(*schema) != kBaselineSchema) return std::nullopt;
  if (!file_existed->is_bool() || !env_existed->is_bool() || !values->is_object()) {
    return std::nullopt;
  }
  return ClaudeBaseline{file_existed->get_bool(), env_existed->get_bool(), values->get_object()};
}

std::optional<ClaudeBaseline> read_claude_baseline(const fs::path& app_home) {
  auto bytes = read_file_if_exists(app_home / kClaudeBaselineFile);
  // A read error and a missing file both count as no baseline.
  if (!bytes.ok() || !*bytes) return std::nullopt;
  return parse_claude_baseline(**bytes);
}

Status write_claude_baseline(const Paths& paths, const ClaudeBaseline& b) {
  const fs::path file = paths.app_home / kClaudeBaselineFile;
  QIRO_TRY(guard_sandbox_write(paths, file));
  QIRO_TRY(ensure_private_dir(paths.app_home));
  // The write creates its file 0600 and renames it into place.
  return write_atomic(file, to_pretty_json(claude_baseline_json(b)));
}

Result<ConfigWriteOutcome> apply_claude_settings(const Paths& paths,
                                                 const ClaudeSettingsInput& input,
                                                 const ClaudeEditHooks& hooks) {
  QIRO_TRY(guard_claude_home(paths));
  // Refused before the baseline is recorded, so a refused run leaves nothing behind.
  QIRO_TRY(guard_sandbox_write(paths, paths.claude_home / "settings.json"));
  const std::string base = normalize_claude_base_url(input.base_url);
  const std::string key = trimmed(input.key);
  // A parsed check, not a text prefix: "http://localhost.evil.example" is no local address.
  if (!is_allowed_site_url(base) || key.empty()) return app_error(code::kInvalidInput, kBadInput);

  QIRO_ASSIGN(ClaudeSettingsFile read, read_claude_settings(paths.claude_home));
  const json::object* env = claude_env_of(read.settings);
  auto current = claude_env_str(env, "ANTHROPIC_BASE_URL");
  // Ownership is judged against the new base, so switching the settings to another site counts as
  // not ours and records a fresh baseline.
  const bool ours = current && is_our_claude_base_url(*current, base);

  // While the settings are already the launcher's, an existing baseline is kept, so a second apply
  // does not replace the user's values with the launcher's own.
  if (!ours || !read_claude_baseline(paths.app_home)) {
    ClaudeBaseline baseline;
    // A file that was present but invalid is recorded as not existing.
    baseline.file_existed = read.previous.has_value() && !read.invalid;
    baseline.env_existed = env != nullptr;
    // Values are saved only from an env that is not the launcher's; a launcher env whose baseline
    // was lost records none, so removal later drops those entries.
    if (env && !ours) {
      for (auto name : kClaudeEnvKeys) {
        if (const json::value* v = find_member(*env, name)) baseline.values[name] = *v;
      }
    }
    QIRO_TRY(write_claude_baseline(paths, baseline));
  }

  json::object new_env = env ? *env : json::object();
  put(new_env, "ANTHROPIC_BASE_URL", json::value(base));
  put(new_env, "ANTHROPIC_AUTH_TOKEN", json::value(key));
  put(new_env, "ANTHROPIC_API_KEY", json::value(""));
  const std::pair<std::string_view, const std::string*> models[] = {
      {"ANTHROPIC_MODEL", &input.model},
      {"ANTHROPIC_DEFAULT_OPUS_MODEL", &input.opus},
      {"ANTHROPIC_DEFAULT_SONNET_MODEL", &input.sonnet},
      {"ANTHROPIC_DEFAULT_HAIKU_MODEL", &input.haiku}};
  for (const auto& [name, value] : models) {
    std::string v = trimmed(*value);
    // A blank tier model removes its entry instead of writing an empty string, e.g. an empty haiku
    // choice drops ANTHROPIC_DEFAULT_HAIKU_MODEL.
    if (v.empty()) {
      drop(new_env, name);
    } else {
      put(new_env, name, json::value(v));
    }
  }

  json::object settings = read.settings;
  settings["env"] = std::move(new_env);
  after_read(hooks);
  return write_claude_settings(paths, read, settings, "claude_apply");
}

Result<bool> remove_claude_settings(const Paths& paths, std::string_view origin,
                                    const ClaudeEditHooks& hooks) {
  QIRO_TRY(guard_claude_home(paths));
  QIRO_ASSIGN(ClaudeSettingsFile read, read_claude_settings(paths.claude_home));
  const json::object* env = claude_env_of(read.settings);
  auto current = claude_env_str(env, "ANTHROPIC_BASE_URL");
  // Answers false, and touches nothing, for an invalid file, a missing env, or a base URL that
  // names somewhere else.
  if (read.invalid || !env || !current || !is_our_claude_base_url(*current, origin)) return false;

  const auto baseline = read_claude_baseline(paths.app_home);
  json::object new_env = *env;
  // Each managed entry goes back to what it was, in its own place; entries the user did not have
  // are taken out.
  for (auto name : kClaudeEnvKeys) {
    // Without a baseline, every managed entry is dropped.
    const json::value* before = baseline ? find_member(baseline->values, name) : nullptr;
    if (before) {
      put(new_env, name, *before);
    } else {
      drop(new_env, name);
    }
  }
  // A restored base URL that still names this origin would leave the settings looking like the
  // launcher's, so every managed entry is removed.
  if (auto url = claude_env_str(&new_env, "ANTHROPIC_BASE_URL");
      url && is_our_claude_base_url(*url, origin)) {
    all_managed_removed(new_env);
  }

  json::object settings = read.settings;
  // The env member stays, even when empty, if the user had one; otherwise an empty env is removed.
  if ((baseline && baseline->env_existed) || !new_env.empty()) {
    settings["env"] = std::move(new_env);
  } else {
    drop(settings, "env");
  }

  const fs::path path = paths.claude_home / "settings.json";
  after_read(hooks);
  // The file is deleted only when nothing is left in it and no baseline says the user had a valid
  // file; with no baseline at all, this also holds.
  if (settings.empty() && !(baseline && baseline->file_existed)) {
    // The launcher made this file: it goes again, after a backup of what it held.
    // Removing unlinks the file itself, so only its folder has to stay inside the sandbox.
    QIRO_TRY(guard_sandbox_write(paths, path.parent_path()));
    QIRO_TRY(backup_file(paths, read.previous.value_or(""), "claude-settings.json", path,
                         "claude_remove"));
    QIRO_TRY(remove_if_unchanged(path, read.previous, kConflict));
  } else {
    QIRO_TRY(write_claude_settings(paths, read, settings, "claude_remove"));
  }
  (void)remove_guarded(paths, paths.app_home / kClaudeBaselineFile);
  return true;
}

}  // namespace qiro
