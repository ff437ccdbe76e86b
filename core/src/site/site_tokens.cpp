/*
 * Runs the API-key calls on the site: a paged token listing, a silent rename, a key reveal and a
 * timed key probe against /v1/models. The first three use authed_request and send_and_check. The
 * probe sends no session; the key itself goes as a bearer token.
 */
#include "site/site_tokens.h"

#include "site/site_request.h"

#include <chrono>

namespace qiro {

Result<std::vector<Token>> list_tokens(const SiteContext& site, const Session& session) {
  std::vector<Token> all;
  // At most kTokenMaxPages pages are requested. A failed page returns its error and drops the
  // tokens gathered so far.
  for (int page = 1; page <= kTokenMaxPages; ++page) {
    auto req = authed_request(site, "GET", "/api/token/", session);
    req.query("p", std::to_string(page)).query("size", std::to_string(kTokenPageSize));
    QIRO_ASSIGN(auto reply, send_and_check(req));
    QIRO_ASSIGN(auto items, read_token_page(reply.data, reply.place));
    std::size_t got = items.items.size();
    for (auto& t : items.items) all.push_back(std::move(t));
    // token_list_continues decides from this page's count, the running count and the reported
    // total.
    if (!token_list_continues(got, all.size(), items.total)) break;
  }
  return all;
}

void rename_own_token(const SiteContext& site, const Session& session, const Token& token) {
  auto body = rename_body(token);
  // Without a rename body, no request is sent.
  if (!body) return;
  auto req = authed_request(site, "PUT", "/api/token/", session);
  req.json_body(*body);
  (void)send_and_check(req);
}

Result<std::string> fetch_token_key(const SiteContext& site, const Session& session,
                                    std::int64_t id) {
  auto req = authed_request(site, "POST", "/api/token/" + std::to_string(id) + "/key", session);
  QIRO_ASSIGN(auto reply, send_and_check(req));
  return token_key_from_data(reply.data);
}

Result<KeyProbe> probe_api_key(const SiteContext& site, std::string_view key) {
  auto start = std::chrono::steady_clock::now();
  auto req = site_request(site, "GET", "/v1/models");
  req.header("Authorization", "Bearer " + std::string(key));
  auto r = site.client.send(req.http);
  // Only transfer failures stop here. Every received status, 401 and 429 included, goes to
  // judge_key_probe unmapped.
  if (!r.ok()) return network_error(r.error());
  // An unparseable body becomes null and duplicate members are tolerated, so judge_key_probe gets
  // a value for any body.
  json::value body = parse_json(r->body, JsonParseOptions{.reject_duplicates = false})
                         .value_or(json::value(nullptr));
  // The elapsed time covers both the send and the parse.
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::chrono::steady_clock::now() - start);
  return judge_key_probe(r->status, body, static_cast<std::uint64_t>(elapsed.count()));
}

}  // namespace qiro
