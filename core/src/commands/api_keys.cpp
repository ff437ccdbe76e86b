/*
 * Implements the API key commands. Each opens the logged-in session and sends requests to the
 * site's token endpoints through in.call or in.check. The listing marks which key Codex's
 * config.toml currently uses. Create, update, enable and delete are wrapped so a failure is logged
 * under an action name before it is answered. Deleting also drops the locally cached key when it
 * belongs to the deleted token.
 */
#include "commands/api_keys.h"

#include "base/log.h"
#include "config/codex_config.h"
#include "models/currency_view.h"
#include "provision/api_key_view.h"
#include "provision/key_editor_models.h"
#include "provision/launcher_key.h"
#include "service/session_state.h"
#include "site/groups_models.h"
#include "site/session.h"
#include "site/site_request.h"
#include "site/site_tokens.h"

#include <random>

namespace qiro {
namespace {

// Milliseconds are truncated to whole seconds, matching the times the key views and validation
// compare against.
std::int64_t now_secs(const LauncherService& service) {
  return static_cast<std::int64_t>(service.clock().now_millis() / 1000);
}

// The key written for the launcher's provider in Codex's config.toml, if any.
std::optional<std::string> key_in_use(const LauncherService& service) {
  // No key is reported when the config cannot be read or the read answers no previous text.
  auto text = read_config_text(service.paths().codex_home / "config.toml");
  if (!text.ok() || !text->previous) return std::nullopt;
  return configured_api_key(text->text);
}

// The name suffix of a batch; it only tells keys apart and is no secret.
std::size_t random_index(std::size_t n) {
  // Each thread seeds its own engine once and draws uniformly from 0 to n - 1.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

const Token* find_token(const std::vector<Token>& tokens, std::uint64_t id) {
  for (const auto& t : tokens) {
    // Tokens with a negative id never match, since the wanted id is unsigned.
    if (t.id >= 0 && static_cast<std::uint64_t>(t.id) == id) return &t;
  }
  return nullptr;
}

KeyInputSources input_sources(LauncherService& service, const LoggedIn& in) {
  KeyInputSources s;
  // Both closures capture `in` by reference, so the sources are only usable while `in` lives. The
  // groups are fetched only if validation asks for them.
  s.group_names = [&in]() -> Result<std::vector<std::string>> {
    QIRO_ASSIGN(auto groups, in.call(fetch_groups));
    std::vector<std::string> names;
    for (auto& g : groups) names.push_back(std::move(g.name));
    return names;
  };
  s.site_status = [&in] { return in.site.status_or_default(); };
  s.now_secs = now_secs(service);
  return s;
}

Status send_checked(const LoggedIn& in, const SiteRequest& request) {
  // The reply is dropped; only success or the checked error matters to callers.
  auto sent = in.check(send_and_check(request));
  if (!sent.ok()) return std::move(sent).error();
  return {};
}

Result<std::uint32_t> create_keys(LauncherService& service, const ApiKeyInput& input) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(TokenSettings fields,
              validate_api_key_input(input, nullptr, input_sources(service, in)));
  auto post = [&](const TokenSettings& one) {
    auto request = authed_request(in.site, "POST", "/api/token/", in.session);
    request.json_body(token_body(one));
    return send_checked(in, request);
  };
  // create_key_batch calls post once per key and uses random_index for the name suffixes; its
  // count is answered as is.
  return create_key_batch(fields, input.count, post, random_index);
}

Status update_key(LauncherService& service, std::uint64_t id, const ApiKeyInput& input) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(auto tokens, in.call(list_tokens));
  // The id is looked up in the current list first, so a key deleted elsewhere gives a not-found
  // message before any validation. The existing token also feeds validation and the quota.
  const Token* existing = find_token(tokens, id);
  if (!existing) return app_error(code::kNotFound, "该密钥已不存在，请刷新后重试。");
  QIRO_ASSIGN(TokenSettings fields,
              validate_api_key_input(input, existing, input_sources(service, in)));
  // The remaining quota is derived from the entered amount, the key's current state and the site's
  // status.
  fields.remain_quota =
      quota_for_update(fields, input.amount, *existing, in.site.status_or_default());
  json::object body = token_body(fields);
  // For the update, the id travels in the body, while the path stays "/api/token/".
  body["id"] = id;
  auto request = authed_request(in.site, "PUT", "/api/token/", in.session);
  request.json_body(body);
  return send_checked(in, request);
}

Status set_enabled(LauncherService& service, std::uint64_t id, bool enabled) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  auto request = authed_request(in.site, "PUT", "/api/token/", in.session);
  request.query("status_only", "true");
  // The status_only query together with status 1 or 2 switches the key on or off without sending
  // its other settings.
  request.json_body(json::object{{"id", id}, {"status", enabled ? 1 : 2}});
  return send_checked(in, request);
}

Status delete_key(LauncherService& service, std::uint64_t id) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(auto tokens, in.call(list_tokens));
  std::optional<std::string> group;
  // The group is read before the delete, while the token still exists. An unknown id still sends
  // the delete but leaves the cache alone. The cache result is ignored.
  if (const Token* t = find_token(tokens, id)) group = t->group;
  QIRO_TRY(send_checked(
      in, authed_request(in.site, "DELETE", "/api/token/" + std::to_string(id), in.session)));
  // A stale remembered key is found unusable and replaced by the next provisioning anyway.
  if (group) {
    (void)forget_cached_key(service.secret_store(), in.site.origin, in.session.user_id, *group, id);
  }
  return {};
}

// Logs a failed status under the action name and passes the status through unchanged.
Status logged(Status s, const LauncherService& service, std::string_view action) {
  if (!s.ok()) log_error(service.paths(), action, s.error());
  return s;
}

}  // namespace

Result<std::vector<ApiKeyView>> api_keys(LauncherService& service) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  QIRO_ASSIGN(auto tokens, in.call(list_tokens));
  const SiteStatus status = in.site.status_or_default();
  const auto configured = key_in_use(service);
  const std::int64_t now = now_secs(service);
  std::vector<ApiKeyView> rows;
  rows.reserve(tokens.size());
  // Each row is built from the same status, time and configured key, so all rows are judged at one
  // moment.
  for (const auto& t : tokens) rows.push_back(api_key_view(t, status, now, configured));
  return rows;
}

Result<std::uint32_t> api_key_create(LauncherService& service, const ApiKeyInput& input) {
  return log_failure(create_keys(service, input), service.paths(), "新建密钥");
}

Status api_key_update(LauncherService& service, std::uint64_t id, const ApiKeyInput& input) {
  return logged(update_key(service, id, input), service, "修改密钥");
}

Result<std::vector<KeyEditorModel>> api_key_models(LauncherService& service,
                                                   std::string_view group) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  // The group's model ids come from the site and are turned into editor entries.
  QIRO_ASSIGN(auto ids, in.check(fetch_group_models(in.site, in.session, group)));
  return key_editor_models(ids);
}

CurrencyView currency(LauncherService& service) {
  return currency_view(service.site_context().status_or_default());
}

Status api_key_set_enabled(LauncherService& service, std::uint64_t id, bool enabled) {
  return logged(set_enabled(service, id, enabled), service, enabled ? "启用密钥" : "停用密钥");
}

Status api_key_delete(LauncherService& service, std::uint64_t id) {
  return logged(delete_key(service, id), service, "删除密钥");
}

Result<std::string> api_key_reveal(LauncherService& service, std::uint64_t id) {
  QIRO_ASSIGN(auto in, open_logged_in(service));
  auto request =
      authed_request(in.site, "POST", "/api/token/" + std::to_string(id) + "/key", in.session);
  QIRO_ASSIGN(auto reply, in.check(send_and_check(request)));
  return token_key_from_data(reply.data);
}

Status forget_cached_key(SecretStore& secrets, std::string_view origin, std::int64_t user_id,
                         std::string_view group, std::uint64_t token_id) {
  // The cached key is found by origin, user and group. It is removed only when it records this
  // very token id; a missing, unparsable or different entry is left untouched and counts as
  // success.
  const std::string name = cached_key_secret_name(origin, user_id, group);
  QIRO_ASSIGN(auto stored, secrets.get(name));
  if (!stored) return {};
  auto cached = parse_cached_key(*stored);
  if (!cached || !cached->token_id || *cached->token_id < 0 ||
      static_cast<std::uint64_t>(*cached->token_id) != token_id) {
    return {};
  }
  return secrets.remove(name);
}

}  // namespace qiro
