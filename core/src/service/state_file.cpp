/*
 * Converts LauncherState to and from the JSON of state.json and loads or saves that file under
 * app_home. Reading is strict: each record reader returns nothing on a missing or mistyped member,
 * and any failing record fails the whole file. RecordReader accepts a record as an object or as an
 * array, and kWhole makes array forms list every member. Writing always emits every member, with
 * null for empty optionals, and a file that fails to load is moved aside instead of being
 * overwritten.
 */
#include "service/state_file.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/record_reader.h"
#include "base/text.h"

#include <functional>

namespace qiro {

namespace fs = std::filesystem;

namespace {

// The file is written whole, so its array forms must hold every member.
constexpr RecordOptions kWhole{.exact_array = true, .null_is_absent = false};

// Accepts the effort as a string such as "high" or as a one-member object {"high": null}; an
// absent value, any other shape or an unknown name gives none, so the effort is required wherever
// it is read.
std::optional<ReasoningEffort> read_effort(const json::value* v) {
  if (!v) return std::nullopt;
  std::string_view name;
  if (const auto* s = v->if_string()) {
    name = std::string_view(s->data(), s->size());
  } else if (const auto* o = v->if_object()) {
    if (o->size() != 1 || !o->begin()->value().is_null()) return std::nullopt;
    name = std::string_view(o->begin()->key().data(), o->begin()->key().size());
  } else {
    return std::nullopt;
  }
  auto e = effort_from_str(name);
  if (!e.ok()) return std::nullopt;
  return e.value();
}

// Required text / integer readers; a nullopt result fails the whole file.
std::optional<std::string> req_str(const json::value* v) {
  return v ? get_string(*v) : std::nullopt;
}

// Nullable members: absent or null reads as null; a present value must have the right type.
template <typename T, typename F>
bool read_nullable(const json::value* v, std::optional<T>& out, F get) {
  if (!v || v->is_null()) {
    out.reset();
    return true;
  }
  auto r = get(*v);
  if (!r) return false;
  out = std::move(*r);
  return true;
}

// Members are read by position in the listed order; group and model may be null, while effort and
// chinese must be present.
std::optional<Prefs> read_prefs(const json::value& v) {
  RecordReader r(v, {"group", "model", "effort", "chinese"}, kWhole);
  if (!r.valid()) return std::nullopt;
  Prefs p;
  if (!read_nullable(r.at(0), p.group, get_string)) return std::nullopt;
  if (!read_nullable(r.at(1), p.model, get_string)) return std::nullopt;
  auto e = read_effort(r.at(2));
  if (!e) return std::nullopt;
  p.effort = *e;
  auto c = r.at(3) ? get_bool(*r.at(3)) : std::nullopt;
  if (!c) return std::nullopt;
  p.chinese = *c;
  return p;
}

// The members a Codex and a Claude record share, read by name; false when one is missing or
// has the wrong type.
template <typename A>
bool read_applied_common(const RecordReader& r, A& a) {
  auto origin = req_str(r.get("origin"));
  auto uid = r.get("user_id") ? get_i64(*r.get("user_id")) : std::nullopt;
  auto group = req_str(r.get("group"));
  auto model = req_str(r.get("model"));
  auto at = r.get("applied_at") ? get_u64(*r.get("applied_at")) : std::nullopt;
  if (!origin || !uid || !group || !model || !at) return false;
  // These two may already be written when a later check fails; every caller discards the record on
  // false.
  if (!read_nullable(r.get("token_id"), a.token_id, get_i64)) return false;
  if (!read_nullable(r.get("backup_dir"), a.backup_dir, get_string)) return false;
  a.origin = *origin;
  a.user_id = *uid;
  a.group = *group;
  a.model = *model;
  a.applied_at = *at;
  return true;
}

// Unlike read_prefs, members are looked up by name with r.get, and effort and chinese are checked
// together with the shared members before any of them is stored.
std::optional<Applied> read_applied(const json::value& v) {
  RecordReader r(v,
                 {"origin", "user_id", "group", "model", "effort", "chinese", "token_id",
                  "applied_at", "backup_dir"},
                 kWhole);
  if (!r.valid()) return std::nullopt;
  Applied a;
  auto effort = read_effort(r.get("effort"));
  auto chinese = r.get("chinese") ? get_bool(*r.get("chinese")) : std::nullopt;
  if (!effort || !chinese || !read_applied_common(r, a)) return std::nullopt;
  a.effort = *effort;
  a.chinese = *chinese;
  return a;
}

std::optional<ClaudeApplied> read_claude_applied(const json::value& v) {
  RecordReader r(v, {"origin", "user_id", "group", "model", "token_id", "applied_at", "backup_dir"},
                 kWhole);
  if (!r.valid()) return std::nullopt;
  ClaudeApplied a;
  if (!read_applied_common(r, a)) return std::nullopt;
  return a;
}

std::optional<SessionUser> read_session_user(const json::value& v) {
  RecordReader r(v, {"origin", "id", "username"}, kWhole);
  if (!r.valid()) return std::nullopt;
  auto origin = req_str(r.at(0));
  auto id = r.at(1) ? get_i64(*r.at(1)) : std::nullopt;
  auto name = req_str(r.at(2));
  if (!origin || !id || !name) return std::nullopt;
  return SessionUser{*origin, *id, *name};
}

template <typename T>
bool read_optional_record(const json::value* v, std::optional<T>& out,
                          std::optional<T> (*reader)(const json::value&)) {
  // An absent or null record leaves `out` untouched and succeeds; a present record that fails its
  // reader fails the file.
  if (!v || v->is_null()) return true;
  out = reader(*v);
  return out.has_value();
}

json::object applied_json(const Applied& a) {
  // Writes every member the readers require, with null for an empty token_id or backup_dir.
  json::object o;
  o["origin"] = a.origin;
  o["user_id"] = a.user_id;
  o["group"] = a.group;
  o["model"] = a.model;
  o["effort"] = enum_word(a.effort);
  o["chinese"] = a.chinese;
  o["token_id"] = json_or_null(a.token_id);
  o["applied_at"] = a.applied_at;
  o["backup_dir"] = json_or_null(a.backup_dir);
  return o;
}

// {"group", "model", "effort", "chinese"}.
json::object prefs_json(const Prefs& p) {
  json::object o;
  o["group"] = json_or_null(p.group);
  o["model"] = json_or_null(p.model);
  o["effort"] = enum_word(p.effort);
  o["chinese"] = p.chinese;
  return o;
}

json::object claude_applied_json(const ClaudeApplied& a) {
  json::object o;
  o["origin"] = a.origin;
  o["user_id"] = a.user_id;
  o["group"] = a.group;
  o["model"] = a.model;
  o["token_id"] = json_or_null(a.token_id);
  o["applied_at"] = a.applied_at;
  o["backup_dir"] = json_or_null(a.backup_dir);
  return o;
}

}  // namespace

std::string prefs_key(std::string_view origin, std::int64_t user_id) {
  // Origin "o" and user 42 give "o|42".
  return std::string(origin) + "|" + std::to_string(user_id);
}

void prefs_map_insert(std::map<std::string, Prefs>& map, std::string key, Prefs prefs) {
  // A later insert with the same key replaces the earlier value.
  map.insert_or_assign(std::move(key), std::move(prefs));
}

json::value launcher_state_json(const LauncherState& s) {
  json::object o;
  // The schema is always written as 1, whatever s.schema holds.
  o["schema"] = 1;
  o["codex_app_path"] = json_or_null(s.codex_app_path);
  json::object prefs;
  for (const auto& [k, p] : s.prefs) prefs[k] = prefs_json(p);
  o["prefs"] = std::move(prefs);
  o["applied"] = s.applied ? json::value(applied_json(*s.applied)) : json::value(nullptr);
  o["claude_applied"] =
      s.claude_applied ? json::value(claude_applied_json(*s.claude_applied)) : json::value(nullptr);
  json::array seen;
  // Only the newest entries are written: 250 remembered announcements give skip = 50, so entries
  // 50 to 249 are kept.
  std::size_t skip = s.seen_announcements.size() > kSeenAnnouncementsKept
                         ? s.seen_announcements.size() - kSeenAnnouncementsKept
                         : 0;
  for (std::size_t i = skip; i < s.seen_announcements.size(); ++i) {
    seen.emplace_back(s.seen_announcements[i]);
  }
  o["seen_announcements"] = std::move(seen);
  if (s.session_user) {
    json::object u;
    u["origin"] = s.session_user->origin;
    u["id"] = s.session_user->id;
    u["username"] = s.session_user->username;
    o["session_user"] = std::move(u);
  } else {
    o["session_user"] = nullptr;
  }
  o["config_changed_at"] =
      s.config_changed_at ? json::value(*s.config_changed_at) : json::value(nullptr);
  return o;
}

std::string launcher_state_text(const LauncherState& s) {
  return to_pretty_json(launcher_state_json(s));
}

std::optional<LauncherState> parse_launcher_state(std::string_view text) {
  auto parsed = parse_json(text);
  if (!parsed) return std::nullopt;
  RecordReader r(*parsed, {"schema", "codex_app_path", "prefs", "applied", "claude_applied",
                           "seen_announcements", "session_user", "config_changed_at"});
  // Top-level members may be absent: a missing schema stays 0 and missing prefs or announcements
  // stay empty.
  if (!r.valid()) return std::nullopt;
  LauncherState s;
  if (const auto* v = r.at(0)) {
    auto n = get_u64(*v);
    // A schema that is not an unsigned integer or exceeds UINT32_MAX rejects the file.
    if (!n || *n > UINT32_MAX) return std::nullopt;
    s.schema = static_cast<std::uint32_t>(*n);
  }
  if (!read_nullable(r.at(1), s.codex_app_path, get_string)) return std::nullopt;
  if (const auto* v = r.at(2)) {
    const auto* o = v->if_object();
    if (!o) return std::nullopt;
    for (const auto& m : *o) {
      auto p = read_prefs(m.value());
      // One bad preferences entry rejects the whole file, not just that entry.
      if (!p) return std::nullopt;
      prefs_map_insert(s.prefs, std::string(m.key()), *p);
    }
  }
  if (!read_optional_record(r.at(3), s.applied, &read_applied)) return std::nullopt;
  if (!read_optional_record(r.at(4), s.claude_applied, &read_claude_applied)) return std::nullopt;
  if (const auto* v = r.at(5)) {
    const auto* a = v->if_array();
    if (!a) return std::nullopt;
    for (const auto& e : *a) {
      auto id = get_string(e);
      if (!id) return std::nullopt;
      // Announcements are not trimmed to the kept count when read; only writing trims them.
      s.seen_announcements.push_back(std::move(*id));
    }
  }
  if (!read_optional_record(r.at(6), s.session_user, &read_session_user)) return std::nullopt;
  if (!read_nullable(r.at(7), s.config_changed_at, get_u64)) return std::nullopt;
  return s;
}

LoadedState load_launcher_state(const Paths& paths) {
  const fs::path& app_home = paths.app_home;
  LoadedState out;
  fs::path file = app_home / "state.json";
  auto text = read_file_if_exists(file);
  // Only a missing file counts as a first start and returns the empty state without logging; a
  // read error, invalid UTF-8 or a parse failure falls through to moving the file aside.
  if (text.ok() && !text.value()) return out;  // first start
  if (text.ok() && is_valid_utf8(*text.value())) {
    if (auto s = parse_launcher_state(*text.value())) {
      out.state = std::move(*s);
      return out;
    }
  }
  // Keep the damaged file for the user instead of overwriting it at the next save.
  fs::path aside = app_home / ("state.json.bad-" + std::to_string(now_millis()));
  std::error_code ec;
  // When the app home fails the sandbox write guard, the file stays where it is and the empty
  // state is returned.
  if (!guard_sandbox_write(paths, app_home).ok()) return out;
  fs::rename(file, aside, ec);
  // A failed rename is only logged, and moved_aside stays unset.
  if (ec) {
    append_log(paths, "state.json 无法读取，且无法移到一旁：" + ec.message());
  } else {
    append_log(paths,
               "state.json 无法读取，已移到 " + path_display_string(aside) + "，从空白状态启动");
    out.moved_aside = aside;
  }
  return out;
}

Status save_launcher_state(const Paths& paths, const LauncherState& s) {
  const fs::path& app_home = paths.app_home;
  Status st = write_guarded(paths, app_home / "state.json", launcher_state_text(s));
  // The failure is logged here and still returned to the caller.
  if (!st.ok()) log_error(paths, "保存 state.json", st.error());
  return st;
}

}  // namespace qiro
