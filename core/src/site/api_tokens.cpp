#include "site/api_tokens.h"

#include "base/text.h"

namespace qiro {
namespace {

constexpr const char* kBadShape = "网站返回的数据格式和预期不一致。";

enum class Kind { Int, Bool, Text, NullableText };

struct Field {
  std::string_view key;
  Kind kind;
};

constexpr Field kFields[] = {{"id", Kind::Int},
                             {"name", Kind::Text},
                             {"status", Kind::Int},
                             {"group", Kind::Text},
                             {"expired_time", Kind::Int},
                             {"remain_quota", Kind::Int},
                             {"unlimited_quota", Kind::Bool},
                             {"used_quota", Kind::Int},
                             {"created_time", Kind::Int},
                             {"accessed_time", Kind::Int},
                             {"key", Kind::NullableText},
                             {"model_limits_enabled", Kind::Bool},
                             {"model_limits", Kind::NullableText},
                             {"allow_ips", Kind::NullableText},
                             {"cross_group_retry", Kind::Bool}};

// Stores one member into the token; false when its type is wrong.
bool store(Token& t, std::size_t index, const json::value& v) {
  const Kind kind = kFields[index].kind;
  std::int64_t i = 0;
  bool b = false;
  std::string s;
  switch (kind) {
    case Kind::Int: {
      auto n = get_i64(v);
      if (!n) return false;
      i = *n;
      break;
    }
    case Kind::Bool: {
      auto x = get_bool(v);
      if (!x) return false;
      b = *x;
      break;
    }
    case Kind::Text:
    case Kind::NullableText: {
      if (v.is_null() && kind == Kind::NullableText) break;
      auto x = get_string(v);
      if (!x) return false;
      s = std::move(*x);
      break;
    }
  }
  switch (index) {
    case 0:
      t.id = i;
      break;
    case 1:
      t.name = s;
      break;
    case 2:
      t.status = i;
      break;
    case 3:
      t.group = s;
      break;
    case 4:
      t.expired_time = i;
      break;
    case 5:
      t.remain_quota = i;
      break;
    case 6:
      t.unlimited_quota = b;
      break;
    case 7:
      t.used_quota = i;
      break;
    case 8:
      t.created_time = i;
      break;
    case 9:
      t.accessed_time = i;
      break;
    case 10:
      t.key = s;
      break;
    case 11:
      t.model_limits_enabled = b;
      break;
    case 12:
      t.model_limits = s;
      break;
    case 13:
      t.allow_ips = s;
      break;
    case 14:
      t.cross_group_retry = b;
      break;
  }
  return true;
}

}  // namespace

std::optional<Token> read_token(const json::value& v) {
  Token t;
  constexpr std::size_t n = std::size(kFields);
  if (const auto* o = v.if_object()) {
    if (!find_member(*o, "id")) return std::nullopt;
    for (std::size_t i = 0; i < n; ++i) {
      const auto* m = find_member(*o, kFields[i].key);
      if (m && !store(t, i, *m)) return std::nullopt;
    }
    return t;
  }
  if (const auto* a = v.if_array()) {
    if (a->empty() || a->size() > n) return std::nullopt;
    for (std::size_t i = 0; i < a->size(); ++i) {
      if (!store(t, i, (*a)[i])) return std::nullopt;
    }
    return t;
  }
  return std::nullopt;
}

Result<TokenPage> read_token_page(const json::value& data) {
  TokenPage page;
  const auto* o = data.if_object();
  if (!o) return page;
  const auto* items = find_member(*o, "items");
  if (!items) return page;
  if (!items->is_array()) return app_error(code::kServer, kBadShape);
  for (const auto& item : items->get_array()) {
    auto t = read_token(item);
    if (!t) return app_error(code::kServer, kBadShape);
    page.items.push_back(std::move(*t));
  }
  if (const auto* total = find_member(*o, "total")) page.total = get_i64(*total).value_or(0);
  return page;
}

bool token_list_continues(std::size_t page_items, std::size_t read_so_far, std::int64_t total) {
  // Keep reading until the site's total is reached or a page comes back empty, whatever page
  // size the site really used: a site that serves fewer items per page than asked must not cut
  // the list short.
  if (page_items == 0 || total <= 0) return false;
  return static_cast<std::int64_t>(read_so_far) < total;
}

bool token_is_restricted(const Token& t) {
  if (t.model_limits_enabled && !trim_unicode(t.model_limits).empty()) return true;
  return !trim_unicode(t.allow_ips).empty();
}

bool is_launcher_key_name(std::string_view name, std::string_view group) {
  if (name == kLauncherKeyRemark) return true;
  std::string group_name = "Qiro Codex";
  if (!group.empty()) {
    group_name = "Qiro Codex · ";
    std::size_t i = 0;
    while (i < group.size()) {
      std::size_t len = 1;
      auto c = static_cast<unsigned char>(group[i]);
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
  return name == group_name || name == "Qiro Codex";
}

bool is_reusable_token(const Token* t, std::string_view group, std::int64_t now_secs) {
  if (!t) return false;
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
  if (t.name == kLauncherKeyRemark || !is_launcher_key_name(t.name, t.group) ||
      !t.unlimited_quota || token_is_restricted(t)) {
    return std::nullopt;
  }
  json::object o;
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
  o["remain_quota"] = s.unlimited_quota ? 0 : std::max<std::int64_t>(s.remain_quota, 0);
  o["expired_time"] = s.expired_time;
  o["group"] = s.group;
  o["model_limits_enabled"] = !s.model_limits.empty();
  std::string joined;
  for (const auto& m : s.model_limits) {
    if (!joined.empty()) joined += ",";
    joined += m;
  }
  o["model_limits"] = joined;
  o["allow_ips"] = s.allow_ips;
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
  if (key.starts_with("sk-")) return key;
  return "sk-" + key;
}

std::optional<std::string> json_id_str(const json::value& v) {
  if (const auto* o = v.if_object()) return member_string(*o, "id");
  return std::nullopt;
}

Result<KeyProbe> judge_key_probe(int status, const json::value& body, std::uint64_t millis) {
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
      err_msg = member_string(e->get_object(), "message").value_or("");
    }
  }
  switch (status) {
    case 401:
      return app_error(code::kKeyInvalid, "这个密钥已经不能用了（可能被删除、停用或过期）。");
    case 403:
      if (err_code == "insufficient_user_quota" || err_msg.find("额度") != std::string::npos) {
        return app_error(code::kBalance, "账户余额不足，请先充值。");
      }
      if (!err_msg.empty()) return app_error(code::kKeyForbidden, err_msg);
      return app_error(code::kKeyForbidden, "这个密钥没有权限使用所选分组。");
    case 429:
      return app_error(code::kRateLimited, "操作太频繁了，请过几分钟再试。");
    default:
      return app_error_owned(code::kServer,
                             "线路暂时不可用（HTTP " + std::to_string(status) + "），请稍后重试。");
  }
}

}  // namespace qiro
