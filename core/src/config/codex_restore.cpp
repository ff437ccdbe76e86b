/*
 * Undoes the launcher's edit of Codex's config.toml, tidies the launcher's model catalog file at
 * start-up, and points the launcher's provider at a new bridge address. Each path reads
 * config.toml with read_config_text, edits a parsed TomlDocument and writes only through
 * write_codex_config with the text it read, so a file changed in between is refused.
 * switch_official_config restores the values recorded in the baseline, then deletes the baseline
 * and possibly the catalog file. move_model_catalog_files runs a move step and then a drop step,
 * and each one reads config.toml afresh.
 */
#include "config/codex_restore.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "config/codex_edit.h"

#include <array>
#include <system_error>

namespace qiro {

namespace fs = std::filesystem;

namespace {

const TomlPath kProviders = {"model_providers"};
const TomlPath kDesktop = {"desktop"};
const TomlPath kLocale = {"desktop", "localeOverride"};
const TomlPath kCatalogKey = {"model_catalog_json"};
const TomlPath kQiroBaseUrl = {"model_providers", std::string(kProviderId), "base_url"};

bool is_table_like(TomlItemKind k) {
  return k == TomlItemKind::Table || k == TomlItemKind::InlineTable;
}

// Strips any number of leading and trailing double quotes, so a baseline value stored as quoted
// TOML text and one stored bare both match kProviderId.
bool is_launcher_provider_text(std::string_view text) {
  while (!text.empty() && text.front() == '"') text.remove_prefix(1);
  while (!text.empty() && text.back() == '"') text.remove_suffix(1);
  return text == kProviderId;
}

// Only the launcher's own provider entry is removed, and other providers stay; model_providers
// itself goes only when that leaves it an empty table.
void restore_from_baseline(TomlDocument& doc, const std::optional<Baseline>& baseline) {
  if (is_table_like(doc.kind(kProviders))) {
    doc.remove({"model_providers", std::string(kProviderId)});
    if (doc.is_empty_table(kProviders)) doc.remove(kProviders);
  }
  static constexpr std::array<std::string_view, 7> kKeys = {
      "model_provider",         "model",   "review_model",
      "model_reasoning_effort", "profile", "forced_login_method",
      "model_catalog_json"};
  for (auto key : kKeys) {
    std::optional<std::string> text;
    if (baseline) {
      auto it = baseline->root.find(std::string(key));
      if (it != baseline->root.end()) text = it->second;
    }
    // A baseline whose model_provider already named the launcher's provider would select it again,
    // so that value counts as absent and the key is removed.
    bool restorable = text && is_toml_value_text(*text) &&
                      !(key == "model_provider" && is_launcher_provider_text(*text));
    TomlPath path{std::string(key)};
    // When set_value refuses the text, the key falls through to removal, just as an unrestorable
    // one does.
    if (restorable && doc.set_value(path, *text)) continue;
    // profile and forced_login_method are left as they are when nothing can be restored, including
    // when there is no baseline at all; the other five keys are removed.
    if (key != "profile" && key != "forced_login_method") doc.remove(path);
  }
  // Without a baseline, desktop.localeOverride is not touched.
  if (!baseline) return;
  auto locale = baseline->root.find("desktop.localeOverride");
  if (locale == baseline->root.end() || !locale->second || !is_toml_value_text(*locale->second))
    return;
  // A desktop entry that exists but is not a table is left alone and gets no locale.
  if (doc.kind(kDesktop) == TomlItemKind::None) doc.insert_table(kDesktop);
  if (is_table_like(doc.kind(kDesktop))) doc.set_value(kLocale, *locale->second);
}

// The launcher's catalog stays only while config.toml (read as UTF-8) still mentions it.
void tidy_catalog_file(const Paths& paths) {
  // An unreadable, absent or non-UTF-8 config counts as not naming the catalog, so the file is
  // removed; the test is a plain substring search, so any mention at all keeps it.
  auto bytes = read_file_if_exists(paths.codex_home / kConfigFileName);
  bool named = bytes.ok() && bytes.value() && is_valid_utf8(*bytes.value()) &&
               bytes.value()->find(kCatalogFile) != std::string::npos;
  if (named) return;
  (void)remove_guarded(paths, paths.codex_home / kCatalogFile);
}

// config.toml read fresh, usable for a start-up tidy: present, UTF-8, valid and ours.
struct OursConfig {
  ConfigText read;
  TomlDocument doc;
};

// Gives nullopt when the read fails, the file is absent, it needs rebuilding, the summary does not
// call it ours, or it does not parse.
std::optional<OursConfig> read_ours(const Paths& paths) {
  auto read = read_config_text(paths.codex_home / kConfigFileName);
  if (!read.ok() || !read->previous || read->rebuild) return std::nullopt;
  if (!summarize_codex_config(read->text).ours) return std::nullopt;
  auto doc = parse_codex_config(read->text);
  if (!doc.ok()) return std::nullopt;
  return OursConfig{std::move(read.value()), std::move(doc.value())};
}

bool names_file(const TomlDocument& doc, const fs::path& file) {
  auto named = doc.get_string(kCatalogKey);
  // Compares both the raw string and the fs::path, so spellings that compare equal as paths also
  // match.
  return named && (*named == file.string() || fs::path(*named) == file);
}

// Only "not found" counts as missing; any other status error reports the path as present, so the
// entry is kept when its existence cannot be settled.
bool path_missing(const std::string& p) {
  std::error_code ec;
  auto st = fs::status(p, ec);
  return st.type() == fs::file_type::not_found;
}

// The catalog is copied first, then config.toml is read again and must still name the old file
// before its key is rewritten; the old file is deleted only after that write changed the file, so
// a failure at any step never leaves config.toml naming a file that is gone.
bool move_old_catalog(const Paths& paths) {
  fs::path old_file = paths.app_home / kOldCatalogFile;
  std::error_code ec;
  if (!fs::exists(old_file, ec)) return false;
  auto first = read_ours(paths);
  if (!first || !names_file(first->doc, old_file) || !guard_codex_home(paths).ok()) return false;
  auto bytes = read_file(old_file);
  fs::path new_file = paths.codex_home / kCatalogFile;
  if (!bytes.ok() || !write_guarded(paths, new_file, *bytes).ok()) return false;
  auto again = read_ours(paths);
  if (!again || !names_file(again->doc, old_file) || !guard_codex_home(paths).ok()) return false;
  if (!again->doc.set_value(kCatalogKey, toml_quote(new_file.string()))) return false;
  auto written = write_codex_config(paths, again->read, again->doc.to_string(), "move_catalog");
  if (!written.ok() || !written->changed) return false;
  (void)remove_guarded(paths, old_file);
  append_log(paths, "模型列表文件已从软件的数据文件夹搬到 Codex 的配置文件夹");
  return true;
}

// Drops the catalog key only when the path it names does not exist.
bool drop_missing_catalog(const Paths& paths) {
  auto cfg = read_ours(paths);
  if (!cfg) return false;
  auto named = cfg->doc.get_string(kCatalogKey);
  if (!named || !path_missing(*named) || !guard_codex_home(paths).ok()) return false;
  cfg->doc.remove(kCatalogKey);
  auto written = write_codex_config(paths, cfg->read, cfg->doc.to_string(), "drop_missing_catalog");
  if (!written.ok() || !written->changed) return false;
  append_log(paths, "配置里记着的模型列表文件不在了，已把那一项拿掉（下次一键配置会重新生成）");
  return true;
}

}  // namespace

// The guard and read run even for a file that is not ours, and tidy_catalog_file runs in both
// cases.
Result<SwitchOfficialOutcome> switch_official_config(const Paths& paths, const WriteHooks& hooks) {
  QIRO_TRY(guard_codex_home(paths));
  QIRO_ASSIGN(ConfigText read, read_config_text(paths.codex_home / kConfigFileName));
  SwitchOfficialOutcome out;
  // Only a file set up by the launcher (its provider with an address and a key) is switched
  // back; anything else is the user's own and stays as it is.
  if (summarize_codex_config(read.text).ours) {
    auto baseline = read_baseline(paths.app_home);
    QIRO_ASSIGN(TomlDocument doc, parse_codex_config(read.text));
    restore_from_baseline(doc, baseline);
    std::string text = doc.to_string();
    // A restored document that fails the syntax check is refused before any write.
    if (toml_syntax_error(text))
      return app_error(code::kConfigInvalid, "还原后的配置没有通过校验，已放弃写入。");
    // A result holding only whitespace is written as an empty file.
    if (trim_unicode(text).empty()) text.clear();
    QIRO_ASSIGN(ConfigWriteOutcome written,
                write_codex_config(paths, read, text, "switch_official", hooks));
    // The baseline is deleted only after the write succeeded, because a failed write has already
    // returned.
    out.backup_dir = written.backup_dir;
    out.changed = written.changed;
    (void)remove_guarded(paths, paths.app_home / kBaselineFile);
  }
  tidy_catalog_file(paths);
  return out;
}

// Moving runs before dropping, so a just-moved catalog is named at its existing new path and is
// not dropped.
CatalogTidyOutcome move_model_catalog_files(const Paths& paths) {
  CatalogTidyOutcome out;
  out.moved = move_old_catalog(paths);
  out.dropped = drop_missing_catalog(paths);
  return out;
}

// Every case that does not apply answers false; errors come only from validation, reading,
// parsing, the guard or the write.
Result<bool> repoint_bridge_base_url(const Paths& paths, std::string_view recorded_base_url,
                                     std::string_view new_bridge_url) {
  QIRO_ASSIGN(std::string new_url, validate_base_url(new_bridge_url));
  QIRO_ASSIGN(ConfigText read, read_config_text(paths.codex_home / kConfigFileName));
  // An absent file, or one that needs rebuilding, is never repointed.
  if (!read.previous || read.rebuild) return false;
  if (summarize_codex_config(read.text).model_provider != kProviderId) return false;
  QIRO_ASSIGN(TomlDocument doc, parse_codex_config(read.text));
  auto current = doc.get_string(kQiroBaseUrl);
  // Someone changed the address by hand since it was read: leave it to them.
  if (!current || *current != recorded_base_url || *current == new_url) return false;
  // The guard is checked only once a write is known to be needed.
  QIRO_TRY(guard_codex_home(paths));
  if (!doc.set_value(kQiroBaseUrl, toml_quote(new_url))) return false;
  QIRO_ASSIGN(ConfigWriteOutcome written,
              write_codex_config(paths, read, doc.to_string(), "repoint_base_url"));
  return written.changed;
}

}  // namespace qiro
