/*
 * Runs a fake relay site on a TestHttpServer whose every JSON reply is an envelope of success,
 * message and data. Login checks name and password, and either opens a session cookie or parks the
 * cookie in pending_ until the 2FA code arrives. authed_route wraps handlers that need a session
 * and a matching New-Api-User header. users_, sessions_, pending_, status_data_ and next_cookie_
 * are all guarded by mu_, which is a plain mutex, so code running under it (handlers, update_user
 * and change_status_data callbacks) must not call back into locking members.
 */
#include "fakes/fake_site.h"

namespace qiro::test {

namespace json = boost::json;

namespace {

// message and data are always present; failures put null in data.
std::string envelope(bool success, std::string_view message, const json::value& data) {
  json::object o;
  o["success"] = success;
  o["message"] = message;
  o["data"] = data;
  return json::serialize(o);
}

// A parse error and a body that is not an object both give nothing, and callers treat that as
// invalid input.
std::optional<json::object> body_object(const RecordedRequest& r) {
  boost::system::error_code ec;
  auto v = json::parse(r.body, ec);
  if (ec || !v.is_object()) return std::nullopt;
  return v.get_object();
}

// A missing or non-string member reads as an empty string instead of failing.
std::string member_text(const json::object& o, std::string_view key) {
  auto it = o.find(key);
  if (it == o.end() || !it->value().is_string()) return {};
  return std::string(it->value().get_string());
}

}  // namespace

Reply FakeSite::ok(json::value data) {
  return Reply::json(200, envelope(true, "", data));
}

// The failure envelope always carries null data with the given status.
Reply FakeSite::fail(std::string message, int status) {
  return Reply::json(status, envelope(false, message, nullptr));
}

Reply FakeSite::unauthorized() {
  return Reply::json(401, envelope(false, "无权进行此操作，未登录且未提供 access token", nullptr));
}

// Example: html(502) returns "<html><body><h1>502</h1></body></html>" as text/html, a body that is
// not JSON at all.
Reply FakeSite::html(int status) {
  return Reply::text(status, "<html><body><h1>" + std::to_string(status) + "</h1></body></html>",
                     "text/html");
}

// The JSON is cut off after "data": and success is a string, so it fails both parsing and type
// checks.
Reply FakeSite::malformed(int status) {
  return Reply::json(status, R"({"success":"yes","data":)");
}

Reply FakeSite::slow(Reply reply, std::chrono::milliseconds delay) {
  reply.delay = delay;
  return reply;
}

// /api/user/self goes through authed_route and adds email and quotas to the brief view.
FakeSite::FakeSite() {
  status_data_ = json::object{{"system_name", "Fake Relay"},
                              {"server_address", ""},
                              {"docs_link", "https://docs.example.com"},
                              {"register_enabled", true},
                              {"quota_per_unit", 500000},
                              {"quota_display_type", "USD"},
                              {"usd_exchange_rate", 7.3},
                              {"announcements", json::array{}},
                              {"api_info", json::array{}}};
  server_.route("GET", "/api/status", [this](const RecordedRequest&) { return handle_status(); });
  server_.route("POST", "/api/user/login",
                [this](const RecordedRequest& r) { return handle_login(r); });
  server_.route("POST", "/api/user/login/2fa",
                [this](const RecordedRequest& r) { return handle_login_2fa(r); });
  server_.route("GET", "/api/user/logout",
                [this](const RecordedRequest& r) { return handle_logout(r); });
  authed_route("GET", "/api/user/self", [](User& u, const RecordedRequest&) {
    json::object d = brief(u);
    d["email"] = u.email;
    d["quota"] = u.quota;
    d["used_quota"] = u.used_quota;
    return ok(d);
  });
}

// A user with an existing id replaces the old entry.
void FakeSite::add_user(User user) {
  std::lock_guard lock(mu_);
  users_[user.id] = std::move(user);
}

// An unknown id is ignored. change runs under mu_.
void FakeSite::update_user(std::int64_t id, const std::function<void(User&)>& change) {
  std::lock_guard lock(mu_);
  auto it = users_.find(id);
  if (it != users_.end()) change(it->second);
}

void FakeSite::set_status_data(json::value data) {
  std::lock_guard lock(mu_);
  status_data_ = std::move(data);
}

// Does nothing once set_status_data has stored a value that is not an object.
void FakeSite::change_status_data(const std::function<void(json::object&)>& change) {
  std::lock_guard lock(mu_);
  if (auto* o = status_data_.if_object()) change(*o);
}

std::optional<std::int64_t> FakeSite::user_of_session(const std::string& cookie) const {
  std::lock_guard lock(mu_);
  auto it = sessions_.find(cookie);
  if (it == sessions_.end()) return std::nullopt;
  return it->second;
}

// Users are kept, and next_cookie_ keeps counting, so no cookie that was already issued is handed
// out again.
void FakeSite::invalidate_sessions() {
  std::lock_guard lock(mu_);
  sessions_.clear();
  pending_.clear();
}

// Lets a test start logged in without going through the login route.
std::string FakeSite::issue_session(std::int64_t user_id) {
  std::lock_guard lock(mu_);
  auto c = new_cookie();
  sessions_[c] = user_id;
  return c;
}

// Callers must hold mu_. Example: with the counter at 3 this returns "sess3x" and leaves 4.
std::string FakeSite::new_cookie() {
  return "sess" + std::to_string(next_cookie_++) + "x";
}

// role and status are fixed at 1 for every user.
json::object FakeSite::brief(const User& u) {
  return json::object{
      {"id", u.id},  {"username", u.username}, {"display_name", u.display_name}, {"role", 1},
      {"status", 1}, {"group", u.group}};
}

Reply FakeSite::handle_status() {
  std::lock_guard lock(mu_);
  return ok(status_data_);
}

// The body is parsed before taking the lock. A user with a TOTP code gets only a pending cookie
// that lives 300 s and the flag require_2fa. Everyone else gets a session that lives 2592000 s (30
// days).
Reply FakeSite::handle_login(const RecordedRequest& r) {
  auto body = body_object(r);
  if (!body) return fail("无效的参数");
  auto username = member_text(*body, "username");
  auto password = member_text(*body, "password");
  std::lock_guard lock(mu_);
  for (auto& [id, u] : users_) {
    if (u.username != username || u.password != password) continue;
    auto cookie = new_cookie();
    if (u.totp_code) {
      pending_[cookie] = id;
      return ok(json::object{{"require_2fa", true}})
          .header("Set-Cookie", "session=" + cookie + "; Path=/; Max-Age=300; HttpOnly");
    }
    sessions_[cookie] = id;
    return ok(brief(u)).header("Set-Cookie",
                               "session=" + cookie + "; Path=/; Max-Age=2592000; HttpOnly");
  }
  return fail("用户名或密码错误，或用户已被封禁");
}

// A missing cookie becomes "", which new_cookie never issues, so it fails as expired. A wrong code
// leaves the pending entry so the user can retry. Success drops it and issues a fresh cookie, so
// the pending one never becomes a session.
Reply FakeSite::handle_login_2fa(const RecordedRequest& r) {
  auto cookie = r.cookie("session").value_or("");
  auto body = body_object(r);
  std::lock_guard lock(mu_);
  auto it = pending_.find(cookie);
  if (it == pending_.end()) return fail("会话已过期，请重新登录");
  auto& u = users_.at(it->second);
  if (!body || !u.totp_code || member_text(*body, "code") != *u.totp_code) {
    return fail("验证码错误或已过期");
  }
  pending_.erase(it);
  auto fresh = new_cookie();
  sessions_[fresh] = u.id;
  return ok(brief(u)).header("Set-Cookie",
                             "session=" + fresh + "; Path=/; Max-Age=2592000; HttpOnly");
}

// The reply always succeeds and expires the cookie, even when the session was unknown.
Reply FakeSite::handle_logout(const RecordedRequest& r) {
  auto cookie = r.cookie("session").value_or("");
  std::lock_guard lock(mu_);
  sessions_.erase(cookie);
  return ok(nullptr).header("Set-Cookie", "session=; Path=/; Max-Age=0");
}

// The checks run in order: session cookie, header present, header equal to the user id in decimal
// (user 7 needs "7"), and user still existing. Each failure answers 401. The unique_lock stays
// held while handler runs.
void FakeSite::authed_route(std::string method, std::string path, AuthedHandler handler) {
  server_.route(std::move(method), std::move(path),
                [this, handler = std::move(handler)](const RecordedRequest& r) {
                  auto cookie = r.cookie("session");
                  std::unique_lock lock(mu_);
                  auto it = cookie ? sessions_.find(*cookie) : sessions_.end();
                  if (it == sessions_.end()) return unauthorized();
                  auto header = r.header("New-Api-User");
                  if (!header) return fail("无权进行此操作，未提供 New-Api-User", 401);
                  if (*header != std::to_string(it->second)) {
                    return fail("无权进行此操作，New-Api-User 与登录用户不匹配", 401);
                  }
                  auto user_it = users_.find(it->second);
                  if (user_it == users_.end()) return unauthorized();
                  // The handler runs under the site's lock so it may change the user safely.
                  return handler(user_it->second, r);
                });
}

}  // namespace qiro::test
