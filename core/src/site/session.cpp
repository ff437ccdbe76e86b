#include "site/session.h"

#include "base/fs.h"
#include "base/log.h"
#include "base/text.h"
#include "service/state_view.h"
#include "site/account.h"
#include "site/record_reader.h"
#include "site/site_request.h"

#include <system_error>

namespace qiro {

json::value login_outcome_json(LoginOutcome o) {
  return json::object{{"kind", o == LoginOutcome::Ok ? "ok" : "need2fa"}};
}

std::optional<UserBrief> read_user_brief(const json::value& data) {
  UserBrief b;
  RecordReader r(data, {"id", "username", "display_name", "group"});
  if (!r.valid()) return std::nullopt;
  bool ok = r.required_i64("id", b.id) && r.text("username", b.username) &&
            r.text("display_name", b.display_name) && r.text("group", b.group);
  if (!ok) return std::nullopt;
  return b;
}

Result<Session> require_login(LauncherService& service) {
  auto s = service.with_state([](ServiceState& st) { return st.session; });
  if (!s) return app_error(code::kNeedLogin, "请先登录。");
  return *s;
}

namespace {

// Removes the session and everything tied to it; the caller holds the state lock.
void clear_session_locked(LauncherService& service, ServiceState& st) {
  st.session.reset();
  st.user.reset();
  st.pending_login.reset();
  st.persisted.session_user.reset();
  (void)service.secret_store().remove(session_secret_key(service.origin()));
  (void)service.save_state_locked();
}

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

void clear_session(LauncherService& service) {
  std::lock_guard lock(service.state_mutex());
  clear_session_locked(service, service.state_unlocked());
}

bool clear_session_if_current(LauncherService& service, const Session& used) {
  std::lock_guard lock(service.state_mutex());
  auto& st = service.state_unlocked();
  if (!st.session || *st.session != used) return false;
  clear_session_locked(service, st);
  return true;
}

std::optional<std::string> session_cookie_from_headers(const HttpHeaders& headers) {
  std::optional<std::string> found;
  for (const auto& value : header_values(headers, "Set-Cookie")) {
    if (!visible_ascii(value)) continue;
    auto pair = trim_ascii(std::string_view(value).substr(0, value.find(';')));
    constexpr std::string_view kPrefix = "session=";
    if (pair.size() > kPrefix.size() && starts_with(pair, kPrefix)) {
      found = std::string(pair.substr(kPrefix.size()));
    }
  }
  return found;
}

Result<std::pair<UserBrief, std::string>> parse_login_result(
    const json::value& data, const std::optional<std::string>& cookie) {
  auto brief = read_user_brief(data);
  if (!brief) return app_error(code::kServer, "网站返回的数据格式和预期不一致。");
  if (!cookie) return app_error(code::kServer, "登录成功了，但网站没有返回登录凭证，请重试。");
  return std::make_pair(std::move(*brief), *cookie);
}

Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username) {
  const Session session{cookie, user_id};
  QIRO_TRY(
      service.secret_store().set(session_secret_key(service.origin()), session_json_text(session)));
  {
    std::lock_guard lock(service.state_mutex());
    auto& st = service.state_unlocked();
    st.persisted.session_user = SessionUser{service.origin(), user_id, username};
    st.session = session;
    st.pending_login.reset();
    st.user.reset();
    (void)service.save_state_locked();
  }
  (void)refresh_account_state(service, false);
  const bool kept = service.with_state([&](ServiceState& st) { return st.session == session; });
  if (!kept) {
    return app_error(code::kServer,
                     "登录没有完成：网站没有接受这次的登录凭证。请再试一次；一直这样请联系客服。");
  }
  return {};
}

namespace {

Result<LoginOutcome> login_steps(LauncherService& service, std::string_view username,
                                 std::string_view password) {
  auto name = is_valid_utf8(username) ? trim_unicode(username) : trim_ascii(username);
  if (name.empty() || password.empty()) {
    return app_error(code::kInvalidInput, "请输入账号和密码。");
  }
  auto request = site_request(service, "POST", "/api/user/login");
  request.json_body(json::object{{"username", name}, {"password", password}});
  QIRO_ASSIGN(auto reply, send_and_check(request));
  auto cookie = session_cookie_from_headers(reply.headers);
  if (reply.data.is_object()) {
    const auto* flag = find_member(reply.data.get_object(), "require_2fa");
    if (flag && flag->is_bool() && flag->get_bool()) {
      if (!cookie) return app_error(code::kServer, "网站没有返回两步验证所需的信息，请重试。");
      service.with_state([&](ServiceState& st) { st.pending_login = *cookie; });
      return LoginOutcome::Need2fa;
    }
  }
  QIRO_ASSIGN(auto result, parse_login_result(reply.data, cookie));
  QIRO_TRY(complete_login(service, result.second, result.first.id, result.first.username));
  return LoginOutcome::Ok;
}

}  // namespace

Result<LoginOutcome> login(LauncherService& service, std::string_view username,
                           std::string_view password) {
  auto r = log_failure(login_steps(service, username, password), service.paths().app_home, "登录");
  if (r.ok()) emit_state_changed(service, build_state_view(service));
  return r;
}

Result<LoginOutcome> login_2fa(LauncherService& service, std::string_view code_text) {
  auto pending = service.with_state([](ServiceState& st) { return st.pending_login; });
  if (!pending) {
    return app_error(code::kNeedLogin, "这次登录已经过期，请重新输入账号和密码。");
  }
  auto trimmed = is_valid_utf8(code_text) ? trim_unicode(code_text) : trim_ascii(code_text);
  if (trimmed.empty()) return app_error(code::kInvalidInput, "请输入验证码。");
  auto request = site_request(service, "POST", "/api/user/login/2fa");
  request.header("Cookie", "session=" + *pending);
  request.json_body(json::object{{"code", trimmed}});
  QIRO_ASSIGN(auto reply, send_and_check(request));
  QIRO_ASSIGN(auto result,
              parse_login_result(reply.data, session_cookie_from_headers(reply.headers)));
  QIRO_TRY(complete_login(service, result.second, result.first.id, result.first.username));
  emit_state_changed(service, build_state_view(service));
  return LoginOutcome::Ok;
}

void logout(LauncherService& service) {
  auto session = require_login(service);
  if (session.ok()) {
    (void)send_and_check(authed_request(service, "GET", "/api/user/logout", session.value()));
  }
  std::error_code ec;
  std::filesystem::remove_all(service.paths().app_home / "pay", ec);
  clear_session(service);
  emit_state_changed(service, build_state_view(service));
}

}  // namespace qiro
