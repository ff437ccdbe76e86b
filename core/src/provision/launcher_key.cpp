/*
 * Keeps one launcher-owned API key per site, user and group. ensure_api_key first tries the key
 * remembered in the secret store: its token must still be listed and reusable, and the key must
 * pass a probe. Failing that, it takes a launcher key already on the site, or creates one through
 * create_launcher_key, then records the result with cached_key_json under cached_key_secret_name.
 * Only a reused key comes back with a probe. For a found or created key the caller must probe it,
 * and verify_api_key retries while a new key is still answered as invalid.
 */
#include "provision/launcher_key.h"

#include "base/json.h"
#include "site/site_request.h"
#include "site/site_tokens.h"

#include <thread>

namespace qiro {
namespace {

constexpr std::string_view kTooManyKeysMark = "最大令牌数量";
constexpr std::string_view kCreatedNotFound =
    "密钥已提交创建，但暂未在网站查询到。请稍后重试，或在“API 密钥”页查看。";
constexpr int kVerifyTries = 3;
constexpr std::chrono::milliseconds kVerifyStep{600};

// Whole seconds since the clock's epoch, truncated: 1999 ms gives 1.
std::int64_t now_secs(const Clock& clock) {
  return static_cast<std::int64_t>(clock.now_millis() / 1000);
}

// Only these two answers mean the cached key itself is bad; any other probe error leaves the
// cached record in place.
bool forgets_cached_key(const AppError& e) {
  return e.code == code::kKeyInvalid || e.code == code::kKeyForbidden;
}

const Token* token_by_id(const std::vector<Token>& tokens, std::optional<std::int64_t> id) {
  if (!id) return nullptr;
  for (const auto& t : tokens) {
    if (t.id == *id) return &t;
  }
  return nullptr;
}

// The new key has unlimited quota, never expires (-1), has no model limits or IP allow list, and
// is bound to the one group.
json::object create_body(std::string_view group) {
  json::object body;
  body["name"] = kLauncherKeyRemark;
  body["unlimited_quota"] = true;
  body["remain_quota"] = 0;
  body["expired_time"] = -1;
  body["group"] = group;
  body["model_limits_enabled"] = false;
  body["model_limits"] = "";
  body["allow_ips"] = "";
  body["cross_group_retry"] = false;
  return body;
}

// Creates the key on the site and reads it back: the token found afterwards and its key.
Result<CachedKey> create_launcher_key(const SiteContext& site, const Session& session,
                                      std::string_view group, const Clock& clock) {
  auto req = authed_request(site, "POST", "/api/token/", session);
  req.json_body(create_body(group));
  auto created = send_and_check(req);
  if (!created.ok()) {
    const auto& e = created.error();
    if (e.message.find(kTooManyKeysMark) != std::string::npos) {
      return app_error_owned(code::kServer, too_many_keys_message(e.message));
    }
    return e;
  }
  // The create call's answer is not used for the key: the token list is read again and
  // find_launcher_key picks the new token, whose secret then takes a separate fetch.
  QIRO_ASSIGN(auto tokens, list_tokens(site, session));
  const Token* found = find_launcher_key(tokens, group, now_secs(clock));
  if (!found) return app_error(code::kServer, kCreatedNotFound);
  QIRO_ASSIGN(auto key, fetch_token_key(site, session, found->id));
  return CachedKey{found->id, std::move(key)};
}

}  // namespace

std::string cached_key_secret_name(std::string_view origin, std::int64_t user_id,
                                   std::string_view group) {
  // For origin O, user 7 and group vip this gives "key|O|7|vip".
  std::string out = "key|";
  out.append(origin);
  out += "|" + std::to_string(user_id) + "|";
  out.append(group);
  return out;
}

std::string cached_key_json(const CachedKey& k) {
  json::object o;
  // A missing token id is written as null, which parse_cached_key reads back as no id, so the
  // record round-trips.
  if (k.token_id) {
    o["token_id"] = *k.token_id;
  } else {
    o["token_id"] = nullptr;
  }
  o["key"] = k.key;
  return to_json(o);
}

std::optional<CachedKey> parse_cached_key(std::string_view text) {
  auto v = parse_json(text);
  if (!v || !v->is_object()) return std::nullopt;
  const auto& o = v->get_object();
  const json::value* key = find_member(o, "key");
  if (!key || !key->is_string()) return std::nullopt;
  CachedKey out;
  out.key = std::string(key->get_string());
  // A token_id that is present but not an integer rejects the whole record, not just the id.
  if (const json::value* id = find_member(o, "token_id"); id && !id->is_null()) {
    auto n = get_i64(*id);
    if (!n) return std::nullopt;
    out.token_id = *n;
  }
  return out;
}

std::string too_many_keys_message(std::string_view site_message) {
  std::string_view m = site_message;
  // Strips any mix of trailing "。" and "." repeatedly, so "x.。." becomes "x" before the advice is
  // appended.
  while (true) {
    if (m.ends_with("。")) {
      m.remove_suffix(std::string_view("。").size());
    } else if (m.ends_with(".")) {
      m.remove_suffix(1);
    } else {
      break;
    }
  }
  return std::string(m) + "。请在“API 密钥”页删除不再使用的密钥后重试。";
}

Result<ProvisionedKey> ensure_api_key(const SiteContext& site, const Session& session,
                                      std::string_view group, SecretStore& secrets,
                                      const Clock& clock) {
  const std::string name = cached_key_secret_name(site.origin, session.user_id, group);
  // The token list is read before the cache so that the reuse check and the fallback search below
  // both use the same listing.
  QIRO_ASSIGN(auto tokens, list_tokens(site, session));
  QIRO_ASSIGN(auto stored, secrets.get(name));

  if (stored) {
    if (auto cached = parse_cached_key(*stored)) {
      const Token* token = token_by_id(tokens, cached->token_id);
      // A cached record whose token id is no longer listed yields a null token here, and
      // is_reusable_token receives that null.
      if (is_reusable_token(token, group, now_secs(clock))) {
        auto probe = probe_api_key(site, cached->key);
        if (probe.ok()) {
          rename_own_token(site, session, *token);
          return ProvisionedKey{*cached, std::move(probe).value(), false};
        }
        // Network or server failures return without deleting the record, so a later run can still
        // reuse the key.
        if (!forgets_cached_key(probe.error())) return std::move(probe).error();
      }
      // Reached when the token is gone or not reusable, or the probe called the key invalid or
      // forbidden; a stored text that fails to parse is not removed here but is overwritten by the
      // set below.
      QIRO_TRY(secrets.remove(name));
    }
  }

  CachedKey key;
  bool created = false;
  if (const Token* found = find_launcher_key(tokens, group, now_secs(clock))) {
    rename_own_token(site, session, *found);
    QIRO_ASSIGN(auto text, fetch_token_key(site, session, found->id));
    key = CachedKey{found->id, std::move(text)};
  } else {
    QIRO_ASSIGN(key, create_launcher_key(site, session, group, clock));
    created = true;
  }
  // The new record replaces any old one, so the next run finds this key first.
  QIRO_TRY(secrets.set(name, cached_key_json(key)));
  // No probe is returned here, which tells callers to run verify_api_key on the key.
  return ProvisionedKey{std::move(key), std::nullopt, created};
}

Result<KeyProbe> verify_api_key(const SiteContext& site, std::string_view key,
                                const Sleeper& sleep) {
  for (int attempt = 1;; ++attempt) {
    auto probe = probe_api_key(site, key);
    // Only kKeyInvalid is retried; with kVerifyTries 3 the third answer is returned whatever it
    // is.
    if (probe.ok() || probe.error().code != code::kKeyInvalid || attempt >= kVerifyTries) {
      return probe;
    }
    // Waits grow linearly: 600 ms after the first try, then 1200 ms after the second.
    auto wait = kVerifyStep * attempt;
    // A caller-supplied Sleeper replaces the blocking wait on this thread.
    if (sleep) {
      sleep(wait);
    } else {
      std::this_thread::sleep_for(wait);
    }
  }
}

}  // namespace qiro
