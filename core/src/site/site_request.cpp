/*
 * Builds site requests with the launcher's headers and turns replies into Result values. The send
 * helpers pass a transfer failure to site_transport_error and a received answer to
 * check_envelope_reply or check_json_reply. Those check 429 and 401 first, then either unwrap the
 * {success, message, data} envelope or return the whole document. Shared builders keep one wording
 * for rate limiting, expired sessions and unreadable bodies.
 */
#include "site/site_request.h"

#include "base/text.h"

namespace qiro {

namespace {

AppError rate_limited() {
  return app_error(code::kRateLimited, "操作太频繁了，请过几分钟再试。");
}
AppError session_expired() {
  return app_error(code::kUnauthorized, "登录已失效，请重新登录。");
}

// Every 5xx gets one generic message; other statuses are quoted, so a 200 with an unparseable body
// reads "(HTTP 200)".
AppError unreadable(int status) {
  if (status >= 500 && status <= 599) {
    return app_error(code::kServer, "网站暂时出了点问题，请稍后重试。");
  }
  return app_error_owned(code::kServer,
                         "网站返回了无法识别的内容（HTTP " + std::to_string(status) + "）。");
}

// success must be a boolean and message a string when present; data may be anything.
std::optional<Envelope> envelope_from_members(const json::value* success,
                                              const json::value* message, const json::value* data) {
  // success starts false, so an envelope with no success member is later treated as a failed call.
  Envelope e;
  if (success) {
    if (!success->is_bool()) return std::nullopt;
    e.success = success->get_bool();
  }
  if (message) {
    if (!message->is_string()) return std::nullopt;
    e.message = std::string(message->get_string());
  }
  if (data) e.data = *data;
  return e;
}

}  // namespace

SiteRequest& SiteRequest::json_body(const json::value& body) {
  http.json_body(to_json(body));
  return *this;
}

// path is appended to origin as given, and origin has no trailing "/", so paths start with one,
// e.g. "/api/status".
SiteRequest site_request(const SiteContext& site, std::string_view method, std::string_view path) {
  SiteRequest r;
  r.client = &site.client;
  r.http.method = std::string(method);
  r.http.url = site.origin + std::string(path);
  r.http.body_cap = kSiteBodyCap;
  r.http.header("Accept", "application/json");
  r.http.header("Accept-Language", "zh-CN");
  r.http.header("User-Agent", site.user_agent);
  return r;
}

SiteRequest authed_request(const SiteContext& site, std::string_view method, std::string_view path,
                           const Session& session) {
  SiteRequest r = site_request(site, method, path);
  // The user id is written in decimal, next to the session cookie.
  r.http.header("Cookie", "session=" + session.cookie);
  r.http.header("New-Api-User", i64_text(session.user_id));
  return r;
}

std::optional<Envelope> parse_envelope(std::string_view body) {
  auto doc = parse_json_document(body);
  if (!doc) return std::nullopt;
  const JsonPlace& root = doc->root;
  std::optional<Envelope> e;
  if (doc->value.is_object()) {
    // A repeated envelope member makes the whole body unreadable rather than picking one of the
    // copies.
    if (root.repeats_any({"success", "message", "data"})) return std::nullopt;
    const auto& o = doc->value.get_object();
    e = envelope_from_members(find_member(o, "success"), find_member(o, "message"),
                              find_member(o, "data"));
    if (e) e->data_place = root.member("data");
  } else if (doc->value.is_array()) {
    const auto& a = doc->value.get_array();
    if (a.size() > 3) return std::nullopt;
    auto at = [&](std::size_t i) { return i < a.size() ? &a[i] : nullptr; };
    e = envelope_from_members(at(0), at(1), at(2));
    if (e) e->data_place = root.element(2);
  }
  // A scalar top-level value leaves e empty, which the checkers report as unreadable.
  return e;
}

AppError site_failure(std::string_view message) {
  // Shown to the user as it stands, except for characters that would reorder how it shows.
  std::string text = shown_text(message);
  if (text.empty()) text = "操作没有成功。";
  // This is a substring match on the shown text; for example, "用户未登录" gives unauthorized.
  const bool logged_out =
      text.find("未登录") != std::string::npos || text.find("access token") != std::string::npos;
  return app_error_owned(logged_out ? code::kUnauthorized : code::kServer, std::move(text));
}

// Only a cap overflow is mapped by status; every other transfer failure goes to network_error
// unchanged.
AppError site_transport_error(const HttpError& e) {
  if (e.kind == TransportError::TooLarge) {
    // The body was beyond the cap: treated like an unreadable body, after the status checks.
    if (e.status == 429) return rate_limited();
    if (e.status == 401) return session_expired();
    return unreadable(e.status);
  }
  return network_error(e);
}

Result<SiteReply> check_envelope_reply(int status, std::string_view body, HttpHeaders headers) {
  // The status checks win over the body, so a 401 with a well-formed envelope still gives
  // session_expired.
  if (status == 429) return rate_limited();
  auto envelope = parse_envelope(body);
  if (status == 401) return session_expired();
  if (!envelope) return unreadable(status);
  // A false or absent success fails with the site's own message, worded by site_failure.
  if (!envelope->success) return site_failure(envelope->message);
  return SiteReply{std::move(envelope->data), std::move(headers), std::move(envelope->data_place)};
}

Result<JsonDocument> check_json_reply(int status, std::string_view body) {
  if (status == 429) return rate_limited();
  if (status == 401) return session_expired();
  auto doc = parse_json_document(body);
  if (!doc) return unreadable(status);
  // Only an object whose success is the boolean false fails; a non-boolean success or an array
  // body passes. A non-string message becomes empty text, and so the default message.
  if (const auto* o = doc->value.if_object()) {
    const auto* success = find_member(*o, "success");
    if (success && success->is_bool() && !success->get_bool()) {
      const auto* message = find_member(*o, "message");
      std::string text;
      if (message && message->is_string()) text = std::string(message->get_string());
      return site_failure(text);
    }
  }
  return std::move(*doc);
}

Result<SiteReply> send_and_check(const SiteRequest& request) {
  auto r = request.client->send(request.http);
  if (!r.ok()) return site_transport_error(r.error());
  return check_envelope_reply(r->status, r->body, std::move(r->headers));
}

Result<JsonDocument> send_and_check_json(const SiteRequest& request) {
  auto r = request.client->send(request.http);
  if (!r.ok()) return site_transport_error(r.error());
  return check_json_reply(r->status, r->body);
}

std::string i64_text(std::int64_t n) {
  return std::to_string(n);
}

std::vector<std::pair<std::string, std::string>> usage_log_query(std::int64_t start,
                                                                 std::int64_t end,
                                                                 std::string_view model_name,
                                                                 std::string_view token_name) {
  std::vector<std::pair<std::string, std::string>> q;
  // type is always "2" and end_timestamp always present; a start below 1 and empty names are left
  // out.
  q.emplace_back("type", "2");
  q.emplace_back("end_timestamp", i64_text(end));
  if (start >= 1) q.emplace_back("start_timestamp", i64_text(start));
  if (!model_name.empty()) q.emplace_back("model_name", std::string(model_name));
  if (!token_name.empty()) q.emplace_back("token_name", std::string(token_name));
  return q;
}

}  // namespace qiro
