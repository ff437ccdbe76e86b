/*
 * Implements the launcher's API-key commands: listing, creating, editing, enabling, deleting and
 * revealing site tokens, plus the models of a group and the currency view. Most commands first
 * require a login session and send authenticated requests to the site's /api/token/ paths. Each
 * site reply is passed through clear_session_if_unauthorized, so an unauthorized answer clears the
 * stored session. Page input is read and checked by the api_key_input functions before any request
 * is built, and the public wrappers log failures under the app home. register_api_key_commands
 * binds each command name, its argument specs and a handler in the dispatcher.
 */
#include "provision/api_key_commands.h"

#include "base/log.h"
#include "config/codex_config.h"
#include "models/currency_view.h"
#include "provision/api_key_view.h"
#include "provision/key_editor_models.h"
#include "provision/launcher_key.h"
#include "site/groups_models.h"
#include "site/session.h"
#include "site/site_request.h"
#include "site/site_tokens.h"
#include "site/status_cache.h"

#include <random>

namespace qiro {
namespace {

std::int64_t now_secs(const LauncherService& service) {
  // Integer division truncates, e.g. 12999 ms gives 12 s.
  return static_cast<std::int64_t>(service.clock().now_millis() / 1000);
}

// The key written for the launcher's provider in Codex's config.toml, if any.
std::optional<std::string> key_in_use(const LauncherService& service) {
  auto text = read_config_text(service.paths().codex_home / "config.toml");
  // A read error, or an empty `previous`, gives nothing.
  if (!text.ok() || !text->previous) return std::nullopt;
  return configured_api_key(text->text);
}

// The name suffix of a batch; it only tells keys apart and is no secret.
std::size_t random_index(std::size_t n) {
  // One engine per thread, seeded once from random_device. n must be at least 1, because n - 1
  // wraps around for 0. create_key_batch asks for indices below the 36-letter suffix alphabet.
  thread_local std::mt19937_64 engine{std::random_device{}()};
  return std::uniform_int_distribution<std::size_t>(0, n - 1)(engine);
}

Result<std::vector<Token>> listed_tokens(LauncherService& service, const Session& session) {
  // An unauthorized reply to the token list clears the stored session before the error is
  // returned.
  return clear_session_if_unauthorized(service, list_tokens(service, session), session);
}

const Token* find_token(const std::vector<Token>& tokens, std::uint64_t id) {
  for (const auto& t : tokens) {
    // Site ids are signed. A negative id never matches, and the cast happens only after that
    // check, so -1 cannot turn into a huge unsigned id.
    if (t.id >= 0 && static_cast<std::uint64_t>(t.id) == id) return &t;
  }
  return nullptr;
}

KeyInputSources input_sources(LauncherService& service, const Session& session) {
  KeyInputSources s;
  // service is captured by reference and session by copy. The lambda runs later, during
  // validation, and only if the group check calls it, so the service must outlive the returned
  // sources.
  s.group_names = [&service, session]() -> Result<std::vector<std::string>> {
    QIRO_ASSIGN(auto groups,
                clear_session_if_unauthorized(service, fetch_groups(service, session), session));
    std::vector<std::string> names;
    for (auto& g : groups) names.push_back(std::move(g.name));
    return names;
  };
  // Site status is fetched only when the amount check calls for it.
  s.site_status = [&service] { return site_status_or_default(service); };
  // Time is read once here, so every expiry check in this call compares against the same moment.
  s.now_secs = now_secs(service);
  return s;
}

Status send_checked(LauncherService& service, const Session& session, SiteRequest request) {
  // Only success or failure matters here; the reply body is dropped.
  auto sent = clear_session_if_unauthorized(service, send_and_check(request), session);
  if (!sent.ok()) return std::move(sent).error();
  return {};
}

Result<std::uint32_t> create_keys(LauncherService& service, const ApiKeyInput& input) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(TokenSettings fields,
              validate_api_key_input(input, nullptr, input_sources(service, session)));
  // Each key of a batch is sent as its own POST, with the settings create_key_batch gives it.
  auto post = [&](const TokenSettings& one) {
    auto req = authed_request(service, "POST", "/api/token/", session);
    req.json_body(token_body(one));
    return send_checked(service, session, std::move(req));
  };
  // count is passed on unchecked. create_key_batch applies the default of 1 and the 1..20 range.
  return create_key_batch(fields, input.count, post, random_index);
}

Result<json::value> update_key(LauncherService& service, std::uint64_t id,
                               const ApiKeyInput& input) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto tokens, listed_tokens(service, session));
  // The current token is needed so that validation accepts its own name, group and expiry, and so
  // that its quota can be kept.
  const Token* existing = find_token(tokens, id);
  if (!existing) return app_error(code::kNotFound, "该密钥已不存在，请刷新后重试。");
  QIRO_ASSIGN(TokenSettings fields,
              validate_api_key_input(input, existing, input_sources(service, session)));
  // If the amount still equals what the list shows for the stored quota, the stored quota is sent
  // instead of the reconverted amount.
  fields.remain_quota =
      quota_for_update(fields, input.amount, *existing, site_status_or_default(service));
  json::object body = token_body(fields);
  // The id goes in the body; the path is the same as for creating.
  body["id"] = id;
  auto req = authed_request(service, "PUT", "/api/token/", session);
  req.json_body(body);
  QIRO_TRY(send_checked(service, session, std::move(req)));
  return json::value(nullptr);
}

Status set_enabled(LauncherService& service, std::uint64_t id, bool enabled) {
  QIRO_ASSIGN(Session session, require_login(service));
  auto req = authed_request(service, "PUT", "/api/token/", session);
  req.query("status_only", "true");
  // With status_only set, only the id and the status are sent: 1 when enabling, 2 otherwise.
  req.json_body(json::object{{"id", id}, {"status", enabled ? 1 : 2}});
  return send_checked(service, session, std::move(req));
}

Status delete_key(LauncherService& service, std::uint64_t id) {
  QIRO_ASSIGN(Session session, require_login(service));
  // The list is fetched only to learn the token's group, which names the cached key entry. A token
  // missing from the list is still deleted, and then no cache entry is touched.
  QIRO_ASSIGN(auto tokens, listed_tokens(service, session));
  std::optional<std::string> group;
  if (const Token* t = find_token(tokens, id)) group = t->group;
  QIRO_TRY(
      send_checked(service, session,
                   authed_request(service, "DELETE", "/api/token/" + std::to_string(id), session)));
  // A stale remembered key is found unusable and replaced by the next provisioning anyway.
  if (group) (void)forget_cached_key(service, session.user_id, *group, id);
  return {};
}

// The id argument: an unsigned 64-bit integer.
Result<std::uint64_t> id_arg(const CommandArgs& args, std::string_view command) {
  // Anything get_u64 refuses gives the same invalid-type text, naming the command.
  auto id = get_u64(args.value("id"));
  if (!id) {
    return app_error_owned(code::kInvalidInput, "invalid args `id` for command `" +
                                                    std::string(command) + "`: invalid type");
  }
  return *id;
}

}  // namespace

Result<json::value> api_keys(LauncherService& service) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto tokens, listed_tokens(service, session));
  const SiteStatus status = site_status_or_default(service);
  // Read once, so every row is compared against the same configured key.
  const auto configured = key_in_use(service);
  const std::int64_t now = now_secs(service);
  json::array rows;
  rows.reserve(tokens.size());
  // The rows keep the order of the site's token list.
  for (const auto& t : tokens) rows.push_back(api_key_view(t, status, now, configured));
  return json::value(std::move(rows));
}

Result<std::uint32_t> api_key_create(LauncherService& service, const ApiKeyInput& input) {
  // Failures are logged under the app home with the action label.
  return log_failure(create_keys(service, input), service.paths().app_home, "新建密钥");
}

Status api_key_update(LauncherService& service, std::uint64_t id, const ApiKeyInput& input) {
  // update_key's null value is dropped here; the command handler turns success back into null.
  auto r = log_failure(update_key(service, id, input), service.paths().app_home, "修改密钥");
  if (!r.ok()) return std::move(r).error();
  return {};
}

Result<json::value> api_key_models(LauncherService& service, std::string_view group) {
  QIRO_ASSIGN(Session session, require_login(service));
  QIRO_ASSIGN(auto ids, clear_session_if_unauthorized(
                            service, fetch_group_models(service, session, group), session));
  return json::value(key_editor_models_json(key_editor_models(ids)));
}

json::value currency(LauncherService& service) {
  // Needs no login session, only the site status.
  return json::value(write_currency_json(currency_view(site_status_or_default(service))));
}

Status api_key_set_enabled(LauncherService& service, std::uint64_t id, bool enabled) {
  Status s = set_enabled(service, id, enabled);
  // Only failures are logged, and the action label depends on `enabled`.
  if (!s.ok()) log_error(service.paths().app_home, enabled ? "启用密钥" : "停用密钥", s.error());
  return s;
}

Status api_key_delete(LauncherService& service, std::uint64_t id) {
  Status s = delete_key(service, id);
  if (!s.ok()) log_error(service.paths().app_home, "删除密钥", s.error());
  return s;
}

Result<std::string> api_key_reveal(LauncherService& service, std::uint64_t id) {
  QIRO_ASSIGN(Session session, require_login(service));
  // The full key text is fetched by its own POST to /api/token/<id>/key.
  auto req = authed_request(service, "POST", "/api/token/" + std::to_string(id) + "/key", session);
  QIRO_ASSIGN(auto reply, clear_session_if_unauthorized(service, send_and_check(req), session));
  return token_key_from_data(reply.data);
}

Status forget_cached_key(LauncherService& service, std::int64_t user_id, std::string_view group,
                         std::uint64_t token_id) {
  // The entry name depends on the site origin, the user and the group, so each group has one
  // entry. The entry is removed only when it remembers this very token id.
  const std::string name = cached_key_secret_name(service.origin(), user_id, group);
  QIRO_ASSIGN(auto stored, service.secret_store().get(name));
  // No stored entry counts as success.
  if (!stored) return {};
  auto cached = parse_cached_key(*stored);
  // An entry that cannot be parsed, has no token id, or holds a negative or different id is left
  // in place, and that also counts as success.
  if (!cached || !cached->token_id || *cached->token_id < 0 ||
      static_cast<std::uint64_t>(*cached->token_id) != token_id) {
    return {};
  }
  // Errors from the store's get or remove are returned; delete_key discards them.
  return service.secret_store().remove(name);
}

void register_api_key_commands(Dispatcher& dispatcher) {
  // Specs shared by the commands that take a token id or an editor input.
  const ArgSpec id{"id", ArgType::Integer};
  const ArgSpec input{"input", ArgType::Object};
  dispatcher.add(CommandSpec{
      "api_keys", {}, [](LauncherService& s, const CommandArgs&) { return api_keys(s); }});
  dispatcher.add(CommandSpec{"api_key_create",
                             {input},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               // The command name is passed so a bad input member is reported for
                               // this command.
                               QIRO_ASSIGN(auto in,
                                           read_api_key_input(a.value("input"), "api_key_create"));
                               QIRO_ASSIGN(auto n, api_key_create(s, in));
                               // The answer is the number of keys created.
                               return json::value(n);
                             }});
  dispatcher.add(CommandSpec{"api_key_update",
                             {id, input},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               QIRO_ASSIGN(auto key, id_arg(a, "api_key_update"));
                               QIRO_ASSIGN(auto in,
                                           read_api_key_input(a.value("input"), "api_key_update"));
                               QIRO_TRY(api_key_update(s, key, in));
                               return json::value(nullptr);
                             }});
  dispatcher.add(CommandSpec{
      "api_key_models",
      {ArgSpec{"group", ArgType::String}},
      [](LauncherService& s, const CommandArgs& a) { return api_key_models(s, a.str("group")); }});
  dispatcher.add(CommandSpec{"currency", {}, [](LauncherService& s, const CommandArgs&) {
                               // The currency view cannot fail, so it is wrapped as a success.
                               return Result<json::value>(currency(s));
                             }});
  dispatcher.add(CommandSpec{"api_key_set_enabled",
                             {id, ArgSpec{"enabled", ArgType::Bool}},
                             [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
                               QIRO_ASSIGN(auto key, id_arg(a, "api_key_set_enabled"));
                               // The key is enabled or disabled according to the boolean argument;
                               // success answers null.
                               QIRO_TRY(api_key_set_enabled(s, key, a.boolean("enabled")));
                               return json::value(nullptr);
                             }});
  dispatcher.add(CommandSpec{
      "api_key_delete", {id}, [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
        QIRO_ASSIGN(auto key, id_arg(a, "api_key_delete"));
        QIRO_TRY(api_key_delete(s, key));
        return json::value(nullptr);
      }});
  dispatcher.add(CommandSpec{
      "api_key_reveal", {id}, [](LauncherService& s, const CommandArgs& a) -> Result<json::value> {
        QIRO_ASSIGN(auto key, id_arg(a, "api_key_reveal"));
        QIRO_ASSIGN(auto text, api_key_reveal(s, key));
        // The revealed key is answered as a JSON string.
        return json::value(std::move(text));
      }});
}

}  // namespace qiro
