/*
 * Writes Codex's config.toml and Claude Code's settings.json under one guarded sequence: sandbox
 * check, backup of the previous bytes, a check that the file still holds what was read, atomic
 * write, read-back, and restore of the old state on a mismatch. Both writers first skip the write
 * when nothing would change, then hand the final bytes to guarded_write. Backups go into fresh
 * timestamped folders under app_home/backups, and these are pruned to kBackupsKept after each new
 * one. It also provides a JSON equality that compares numbers by value.
 */
#include "config/guarded_write.h"

#include "base/fs.h"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <exception>
#include <vector>

namespace qiro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCodexChanged = "config.toml 刚刚被别的程序改动了，请再试一次。";
constexpr std::string_view kClaudeChanged =
    "Claude Code 的设置文件刚刚被别的程序改动了，请再试一次。";

struct Messages {
  std::string_view conflict;
  std::string_view restored;        // the read-back differed and the old content is back
  std::string_view restore_failed;  // the read-back differed and putting it back failed too
};

constexpr Messages kCodexMessages{kCodexChanged, "写入后核对不一致，已恢复原来的配置。",
                                  "写入后核对不一致，恢复原来的配置也失败了："};
constexpr Messages kClaudeMessages{kClaudeChanged, "写入后核对不一致，已恢复原来的设置。",
                                   "写入后核对不一致，恢复原来的设置也失败了："};

// The file must still be what was read: absent when it was absent, the same bytes otherwise.
// Only "not found" counts as absent; any other read error stops the write.
Status check_unchanged(const fs::path& path, const std::optional<std::string>& previous,
                       std::string_view conflict) {
  QIRO_ASSIGN(auto now, read_file_if_exists(path));
  // Previous absent but a file now present is a conflict, and so is previous present but the file
  // now gone.
  bool same = now ? (previous && *previous == *now) : !previous;
  if (!same) return app_error(code::kConfigChanged, conflict);
  return {};
}

// Puts the previous state back after a read-back that disagreed (the path is guarded already).
Status restore_previous(const fs::path& path, const std::optional<std::string>& previous) {
  // With no previous content, the restore deletes the file, so one that did not exist before is
  // gone again.
  if (previous) return write_atomic(path, *previous);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return io_error(ec);
  return {};
}

// Steps shared by both writers once the new bytes are known: backup, conflict check, atomic
// write, read-back, restore.
Result<ConfigWriteOutcome> guarded_write(const Paths& paths, const fs::path& path,
                                         const std::optional<std::string>& previous,
                                         std::string_view bytes, std::string_view copy_name,
                                         std::string_view reason, bool rebuilt, const Messages& msg,
                                         const WriteHooks& hooks) {
  ConfigWriteOutcome out;
  out.path = path;
  // Checked first, so a refused target leaves no backup behind either; the writes below go to
  // the path checked here.
  QIRO_TRY(guard_sandbox_write(paths, path));
  // The backup is taken only when a previous file existed, and before the conflict check, so a
  // refused write still leaves a copy of what was read.
  if (previous) {
    QIRO_ASSIGN(out.backup_dir, backup_file(paths, *previous, copy_name, path, reason));
  }
  QIRO_TRY(check_unchanged(path, previous, msg.conflict));
  QIRO_TRY(ensure_private_dir(path.parent_path()));
  QIRO_TRY(write_atomic(path, bytes));
  // The hook runs between the write and the read-back, so whatever it does to the file is seen by
  // the check.
  if (hooks.after_write) hooks.after_write(path);
  auto back = read_file_if_exists(path);
  // A read error or a missing file counts as a mismatch and leads to a restore.
  if (back.ok() && back.value() && *back.value() == bytes) {
    out.changed = true;
    out.rebuilt = rebuilt;
    return out;
  }
  // Both outcomes are errors: the message tells whether the old content was put back or the
  // restore failed too.
  Status restored = restore_previous(path, previous);
  if (!restored.ok()) {
    return app_error_owned(code::kIo, std::string(msg.restore_failed) + restored.error().message);
  }
  return app_error(code::kIo, msg.restored);
}

// An existing CR LF first loses its CR, then every LF gets one, so "a\r\nb\n" becomes "a\r\nb\r\n"
// with no doubled CR; a lone CR is kept.
std::string lf_to_crlf(std::string_view text) {
  std::string out;
  out.reserve(text.size() + text.size() / 16);
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;  // CR LF -> LF
    if (text[i] == '\n') out += '\r';
    out += text[i];
  }
  return out;
}

// Follows links, so a link to a folder counts as a backup folder; a status error counts as not a
// folder.
bool is_dir_following_links(const fs::directory_entry& e) {
  std::error_code ec;
  return fs::is_directory(fs::status(e.path(), ec)) && !ec;
}

enum class NumClass { Unsigned, Negative, Float };

// A non-negative int64 and a uint64 share the Unsigned class, so 5 read either way is equal, while
// 1.0 and 1 fall into different classes and differ.
NumClass num_class(const json::value& v) {
  if (v.is_double()) return NumClass::Float;
  if (v.is_int64() && v.get_int64() < 0) return NumClass::Negative;
  return NumClass::Unsigned;
}

bool numbers_equal(const json::value& a, const json::value& b) {
  NumClass ca = num_class(a);
  if (ca != num_class(b)) return false;
  switch (ca) {
    case NumClass::Float:
      return a.get_double() == b.get_double();
    case NumClass::Negative:
      return a.get_int64() == b.get_int64();
    case NumClass::Unsigned: {
      auto u = [](const json::value& v) {
        return v.is_uint64() ? v.get_uint64() : static_cast<std::uint64_t>(v.get_int64());
      };
      return u(a) == u(b);
    }
  }
  return false;
}

bool is_number(const json::value& v) {
  return v.is_int64() || v.is_uint64() || v.is_double();
}

// Deeper than kJsonMaxDepth answers "not equal"; arrays match by position, objects by key lookup,
// so key order does not matter.
bool values_equal(const json::value& a, const json::value& b, std::size_t depth) {
  if (depth > kJsonMaxDepth) return false;
  if (is_number(a) || is_number(b)) return is_number(a) && is_number(b) && numbers_equal(a, b);
  if (a.kind() != b.kind()) return false;
  switch (a.kind()) {
    case json::kind::null:
      return true;
    case json::kind::bool_:
      return a.get_bool() == b.get_bool();
    case json::kind::string:
      return a.get_string() == b.get_string();
    case json::kind::array: {
      const auto& x = a.get_array();
      const auto& y = b.get_array();
      if (x.size() != y.size()) return false;
      for (std::size_t i = 0; i < x.size(); ++i) {
        if (!values_equal(x[i], y[i], depth + 1)) return false;
      }
      return true;
    }
    case json::kind::object: {
      const auto& x = a.get_object();
      const auto& y = b.get_object();
      if (x.size() != y.size()) return false;
      for (const auto& [k, v] : x) {
        auto it = y.find(k);
        if (it == y.end() || !values_equal(v, it->value(), depth + 1)) return false;
      }
      return true;
    }
    default:
      return false;
  }
}

}  // namespace

// A clock set before the epoch gives 0.
std::uint64_t now_secs() {
  auto d = std::chrono::system_clock::now().time_since_epoch();
  auto s = std::chrono::duration_cast<std::chrono::seconds>(d).count();
  return s < 0 ? 0 : static_cast<std::uint64_t>(s);
}

// Uses UTC with a four-digit year, e.g. 0 gives "19700101-000000Z", so folder names sort in time
// order.
std::string backup_time_text(std::uint64_t secs) {
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d-%02d%02d%02dZ", tm.tm_year + 1900, tm.tm_mon + 1,
                tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
  return buf;
}

bool json_values_equal(const json::value& a, const json::value& b) {
  return values_equal(a, b, 0);
}

// The random suffix after the time keeps two backups in the same second apart; meta.json records
// the reason, the time and the source path.
Result<fs::path> backup_file(const Paths& paths, std::string_view bytes, std::string_view copy_name,
                             const fs::path& source, std::string_view reason) {
  const fs::path& app_home = paths.app_home;
  fs::path backups = app_home / "backups";
  QIRO_TRY(guard_sandbox_write(paths, backups));
  QIRO_TRY(ensure_private_dir(app_home));
  QIRO_TRY(ensure_private_dir(backups));
  fs::path dir = backups / (backup_time_text(now_secs()) + "-" + random_hex(3));
  // Not recursive: a folder that already has this name is an error, never reused.
  if (::mkdir(dir.c_str(), 0700) != 0) return io_error_errno(errno);
  ::chmod(dir.c_str(), 0700);
  // The new folder inside the checked one is empty: its files need no check of their own.
  QIRO_TRY(write_atomic(dir / std::string(copy_name), bytes));
  json::object meta;
  meta["reason"] = reason;
  meta["at"] = now_secs();
  meta["source"] = path_display_string(source);
  QIRO_TRY(write_atomic(dir / "meta.json", to_json(meta)));
  prune_backups(backups, dir);
  return dir;
}

// The kept folder counts toward the limit but is never deleted; other folders sort by name, oldest
// first, and the first excess ones go, so with kBackupsKept + 2 folders the two earliest are
// removed. Non-folders and removal errors are ignored.
void prune_backups(const fs::path& backups, const std::optional<fs::path>& keep) {
  FolderListing listing = list_folder(backups);
  // From a partial list the oldest folders cannot be told.
  if (!listing.complete) return;
  std::vector<fs::path> folders;
  std::size_t kept = 0;
  for (const auto& entry : listing.entries) {
    if (!is_dir_following_links(entry)) continue;
    if (keep && entry.path().filename() == keep->filename()) {
      ++kept;
      continue;
    }
    folders.push_back(entry.path());
  }
  std::sort(folders.begin(), folders.end(), [](const fs::path& a, const fs::path& b) {
    return a.filename().native() < b.filename().native();
  });
  std::size_t excess =
      folders.size() + kept > kBackupsKept ? folders.size() + kept - kBackupsKept : 0;
  for (std::size_t i = 0; i < excess && i < folders.size(); ++i) {
    std::error_code rm;
    if (fs::is_symlink(fs::symlink_status(folders[i], rm))) {
      fs::remove(folders[i], rm);  // the link only, never what it points to
    } else {
      fs::remove_all(folders[i], rm);
    }
  }
}

// An absent file succeeds with nothing removed; a present file that differs from previous, or has
// no previous, is a conflict.
Status remove_if_unchanged(const fs::path& path, const std::optional<std::string>& previous,
                           std::string_view conflict_message) {
  QIRO_ASSIGN(auto now, read_file_if_exists(path));
  if (!now) return {};
  if (!previous || *previous != *now) return app_error(code::kConfigChanged, conflict_message);
  std::error_code ec;
  fs::remove(path, ec);
  if (ec) return io_error(ec);
  return {};
}

Result<ConfigWriteOutcome> write_codex_config(const Paths& paths, const ConfigText& read,
                                              std::string_view new_text, std::string_view reason,
                                              const WriteHooks& hooks) {
  fs::path path = paths.codex_home / kConfigFileName;
  // The same text with no rebuild needed writes nothing, makes no backup and reports changed
  // false.
  if (new_text == read.text && !read.rebuild)
    return ConfigWriteOutcome{path, std::nullopt, false, false};
  // Keeps the BOM and CRLF line ends of what was read.
  std::string bytes = read.bom ? "\xEF\xBB\xBF" : "";
  bytes += read.crlf ? lf_to_crlf(new_text) : std::string(new_text);
  return guarded_write(paths, path, read.previous, bytes, "config.toml", reason, read.rebuild,
                       kCodexMessages, hooks);
}

Result<ConfigWriteOutcome> write_claude_settings(const Paths& paths, const ClaudeSettingsFile& read,
                                                 const json::object& settings,
                                                 std::string_view reason, const WriteHooks& hooks) {
  fs::path path = paths.claude_home / "settings.json";
  std::string text;
  try {
    // Serialized before the equality check, so a failure is reported even when the settings are
    // unchanged.
    text = to_pretty_json(settings) + "\n";
  } catch (const std::exception&) {
    // Never replace the user's settings with something that is not what was meant.
    return app_error(code::kConfigInvalid, "生成的设置无法写出，已放弃写入。");
  }
  // The write is skipped only for a file that existed, parsed and is equal by value; an invalid
  // file is always rewritten and reported as rebuilt.
  if (read.previous && !read.invalid && json_values_equal(settings, read.settings)) {
    return ConfigWriteOutcome{path, std::nullopt, false, false};
  }
  return guarded_write(paths, path, read.previous, text, "claude-settings.json", reason,
                       read.invalid, kClaudeMessages, hooks);
}

}  // namespace qiro
