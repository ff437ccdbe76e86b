/*
 * Models the site's API tokens: reading single records and pages, and choosing which launcher-made
 * key to reuse or rename. It also builds the JSON bodies for creating or editing a key, reads a
 * revealed key, and maps a key probe's reply to a result or a user-facing error. Launcher keys are
 * recognised by name: either kLauncherKeyRemark, or the older "Qiro Codex" forms that carry the
 * group. find_launcher_key prefers the current name. rename_body moves an older name to the
 * current one while keeping every other setting.
 */
#include "site/api_tokens.h"

#include "base/record_reader.h"
#include "base/text.h"

namespace qiro {
std::optional<Token> read_token(const json::value& v, const JsonPlace& place) {
  RecordReader r(v,
                 {"id", "name", "status", "group", "expired_time", "remain_quota",
                  "unlimited_quota", "used_quota", "created_time", "accessed_time", "key",
                  "model_limits_enabled", "model_limits", "allow_ips", "cross_group_retry"},
                 {}, place);
  Token t;
  // Any member that fails to read drops the whole token.
  bool ok = r.valid() && r.required_i64("id", t.id) && r.text("name", t.name) &&
            r.i64("status", t.status) && r.text("group", t.group) &&
            r.i64("expired_time", t.expired_time) && r.i64("remain_quota", t.remain_quota) &&
            r.boolean("unlimited_quota", t.unlimited_quota) && r.i64("used_quota", t.used_quota) &&
            r.i64("created_time", t.created_time) && r.i64("accessed_time", t.accessed_time) &&
            r.nullable_text("key", t.key) &&
            r.boolean("model_limits_enabled", t.model_limits_enabled) &&
            r.nullable_text("model_limits", t.model_limits) &&
            r.nullable_text("allow_ips", t.allow_ips) &&
            r.boolean("cross_group_retry", t.cross_group_retry);
  if (!ok) return std::nullopt;
  return t;
}

Result<TokenPage> read_token_page(const json::value& data, const JsonPlace& place) {
  TokenPage page;
  const auto* o = data.if_object();
  // A non-object `data`, or one without "items", gives an empty page with total 0.
  if (!o) return page;
  const auto* items = find_member(*o, "items");
  if (!items) return page;
  if (!items->is_array()) return data_shape_error();
  const JsonPlace items_place = place.member("items");
  const auto& list = items->get_array();
  for (std::size_t i = 0; i < list.size(); ++i) {
    auto t = read_token(list[i], items_place.element(i));
    // One unreadable item fails the whole page rather than skipping it.
    if (!t) return data_shape_error();
    page.items.push_back(std::move(*t));
  }
  // A total that is not an integer counts as 0, which ends paging in token_list_continues.
  if (const auto* total = find_member(*o, "total")) page.total = get_i64(*total).value_or(0);
  return page;
}

bool token_list_continues(std::size_t page_items, std::size_t read_so_far, std::int64_t total) {
  // Keep reading until the site's total is reached or a page comes back empty, whatever page
  // size the site really used: a site that serves fewer items per page than asked must not cut
  // the list short.
  if (page_items == 0 || total <= 0) return false;
  // For example, after a first page of 100 with total 250, reading continues. Once 250 have been
  // read, it stops.
  return static_cast<std::int64_t>(read_so_far) < total;
}

bool token_is_restricted(const Token& t) {
  // Model limits restrict only when enabled and non-blank, while a non-blank IP list always
  // restricts.
  if (t.model_limits_enabled && !trim_unicode(t.model_limits).empty()) return true;
  return !trim_unicode(t.allow_ips).empty();
}

bool is_launcher_key_name(std::string_view name, std::string_view group) {
  if (name == kLauncherKeyRemark) return true;
  // The older name is "Qiro Codex · " (14 bytes, the dot being two UTF-8 bytes) plus the group,
  // cut to at most 50 bytes. For example, group "default" gives "Qiro Codex · default".
  std::string group_name = "Qiro Codex";
  if (!group.empty()) {
    group_name = "Qiro Codex · ";
    std::size_t i = 0;
    while (i < group.size()) {
      std::size_t len = 1;
      auto c = static_cast<unsigned char>(group[i]);
      // The lead byte gives the UTF-8 sequence length, so the cut at 50 bytes falls between whole
      // characters.
      if (c >= 0xF0)
        len = 4;
      else if (c >= 0xE0)
        len = 3;
      else if (c >= 0xC0)
        len = 2;
      if (group_name.size() + len > 50) break;
      group_name.append(group.substr(i, len));
      i += len;
    }
  }
  // The bare "Qiro Codex" matches for any group.
  return name == group_name || name == "Qiro Codex";
}

bool is_reusable_token(const Token* t, std::string_view group, std::int64_t now_secs) {
  if (!t) return false;
  // Status 1, an expiry of -1 (never) or still in the future, some quota left or unlimited quota,
  // and no model or IP restriction.
  return t->group == group && t->status == 1 &&
         (t->expired_time == -1 || t->expired_time > now_secs) &&
         (t->unlimited_quota || t->remain_quota >= 1) && !token_is_restricted(*t);
}

const Token* find_launcher_key(const std::vector<Token>& tokens, std::string_view group,
                               std::int64_t now_secs) {
  const Token* best = nullptr;
  auto better = [](const Token& a, const Token* b) {
    if (!b) return true;
    bool a_current = a.name == kLauncherKeyRemark;
    bool b_current = b->name == kLauncherKeyRemark;
    // A token with the current name beats any older-named one. Among equals, the higher id wins:
    // for example, id 5 with the current name beats id 9 with "Qiro Codex".
    if (a_current != b_current) return a_current;
    return a.id > b->id;
  };
  for (const auto& t : tokens) {
    if (!is_launcher_key_name(t.name, group) || !is_reusable_token(&t, group, now_secs)) continue;
    if (better(t, best)) best = &t;
  }
  return best;
}

std::optional<json::object> rename_body(const Token& t) {
  // Only older-named launcher keys with unlimited quota and no restrictions are renamed; all
  // others are left as they are.
  if (t.name == kLauncherKeyRemark || !is_launcher_key_name(t.name, t.group) ||
      !t.unlimited_quota || token_is_restricted(t)) {
    return std::nullopt;
  }
  json::object o;
  // Every other setting is sent back unchanged, so the edit changes only the name.
  o["id"] = t.id;
  o["name"] = kLauncherKeyRemark;
  o["expired_time"] = t.expired_time;
  o["remain_quota"] = t.remain_quota;
  o["unlimited_quota"] = t.unlimited_quota;
  o["model_limits_enabled"] = t.model_limits_enabled;
  o["model_limits"] = t.model_limits;
  o["allow_ips"] = t.allow_ips;
  o["group"] = t.group;
  o["cross_group_retry"] = t.cross_group_retry;
  return o;
}

json::object token_body(const TokenSettings& s) {
  json::object o;
  o["name"] = s.name;
  o["unlimited_quota"] = s.unlimited_quota;
  // Unlimited keys send a quota of 0, and a negative quota is raised to 0.
  o["remain_quota"] = s.unlimited_quota ? 0 : std::max<std::int64_t>(s.remain_quota, 0);
  o["expired_time"] = s.expired_time;
  o["group"] = s.group;
  // For example, model limits {"a","b"} send "a,b" with limits enabled, and an empty list sends ""
  // with limits disabled.
  o["model_limits_enabled"] = !s.model_limits.empty();
  std::string joined;
  for (const auto& m : s.model_limits) {
    if (!joined.empty()) joined += ",";
    joined += m;
  }
  o["model_limits"] = joined;
  o["allow_ips"] = s.allow_ips;
  // Cross-group retry is sent as true only for the "auto" group.
  o["cross_group_retry"] = s.group == "auto" && s.cross_group_retry;
  return o;
}

Result<std::string> token_key_from_data(const json::value& data) {
  std::string key;
  if (const auto* o = data.if_object()) {
    if (auto k = member_string(*o, "key")) key = std::string(trim_unicode(*k));
  }
  if (key.empty()) {
    return app_error(code::kServer, "网站没有返回密钥，请到网站上检查这个令牌。");
  }
  // For example, " abc " becomes "sk-abc", and "sk-abc" is returned unchanged.
  if (key.starts_with("sk-")) return key;
  return "sk-" + key;
}

std::optional<std::string> json_id_str(const json::value& v) {
  if (const auto* o = v.if_object()) return member_string(*o, "id");
  return std::nullopt;
}

Result<KeyProbe> judge_key_probe(int status, const json::value& body, std::uint64_t millis) {
  // A 2xx reply must be an object whose "data" is an array. Entries without an id are skipped, so
  // an empty array gives a probe with no models.
  if (status >= 200 && status <= 299) {
    const json::array* list = nullptr;
    if (const auto* o = body.if_object()) {
      if (const auto* d = find_member(*o, "data")) list = d->if_array();
    }
    if (!list) return app_error(code::kServer, "线路返回的内容无法识别，请稍后重试。");
    KeyProbe p;
    p.millis = millis;
    for (const auto& e : *list) {
      if (auto id = json_id_str(e)) p.models.push_back(std::move(*id));
    }
    return p;
  }
  std::string err_code;
  std::string err_msg;
  if (const auto* o = body.if_object()) {
    if (const auto* e = find_member(*o, "error"); e && e->is_object()) {
      err_code = member_string(e->get_object(), "code").value_or("");
      err_msg = shown_text(member_string(e->get_object(), "message").value_or(""));
    }
  }
  switch (status) {
    case 401:
      return app_error(code::kKeyInvalid, "这个密钥已经不能用了（可能被删除、停用或过期）。");
    case 403:
      // A 403 is a balance problem when the error code is insufficient_user_quota or the message
      // mentions 额度. Otherwise the site's own message, if any, is shown.
      if (err_code == "insufficient_user_quota" || err_msg.find("额度") != std::string::npos) {
        return app_error(code::kBalance, "账户余额不足，请先充值。");
      }
      if (!err_msg.empty()) return app_error(code::kKeyForbidden, err_msg);
      return app_error(code::kKeyForbidden, "这个密钥没有权限使用所选分组。");
    case 429:
      return app_error(code::kRateLimited, "操作太频繁了，请过几分钟再试。");
    default:
      // Any other status names its number, for example "HTTP 502", in the message.
      return app_error_owned(code::kServer,
                             "线路暂时不可用（HTTP " + std::to_string(status) + "），请稍后重试。");
  }
}

}  // namespace qiro
