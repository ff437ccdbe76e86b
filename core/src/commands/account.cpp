/*
 * Runs the account commands against the site. login posts the trimmed name and password, then
 * either keeps the reply's session cookie as a pending login for a second factor or completes the
 * login. login_2fa sends the code with that pending cookie. logout tells the site, removes the
 * payment pages and clears the session. refresh_account forces a state refresh and sends the
 * resulting view.
 */
#include "commands/account.h"

#include "base/log.h"
#include "base/text.h"
#include "service/account_refresh.h"
#include "service/session_state.h"
#include "site/site_request.h"

#include <filesystem>
#include <system_error>

namespace qiro {
namespace {

Result<LoginOutcome> login_steps(LauncherService& service, std::string_view username,
                                 std::string_view password) {
  // The Unicode trim is used only on valid UTF-8; other bytes get an ASCII trim.
  auto name = is_valid_utf8(username) ? trim_unicode(username) : trim_ascii(username);
  if (name.empty() || password.empty()) {
    return app_error(code::kInvalidInput, "请输入账号和密码。");
  }
  auto request = site_request(service.site_context(), "POST", "/api/user/login");
  request.json_body(json::object{{"username", name}, {"password", password}});
  QIRO_ASSIGN(auto reply, send_and_check(request));
  auto cookie = session_cookie_from_headers(reply.headers);
  if (reply.data.is_object()) {
    const auto* flag = find_member(reply.data.get_object(), "require_2fa");
    // The second step needs the session cookie of this reply, so a 2FA request without one is an
    // error rather than a pending login.
    if (flag && flag->is_bool() && flag->get_bool()) {
      if (!cookie) return app_error(code::kServer, "网站没有返回两步验证所需的信息，请重试。");
      service.set_pending_login(*cookie);
      return LoginOutcome::Need2fa;
    }
  }
  // Without a 2FA demand the reply must already carry the logged-in user (first) and session
  // (second).
  QIRO_ASSIGN(auto result, parse_login_result(reply, cookie));
  QIRO_TRY(complete_login(service, result.second, result.first.id, result.first.username));
  return LoginOutcome::Ok;
}

}  // namespace

Result<LoginOutcome> login(LauncherService& service, std::string_view username,
                           std::string_view password) {
  // A failure is logged under the action name, and listeners hear "state-changed" only on success.
  auto r = log_failure(login_steps(service, username, password), service.paths(), "登录");
  if (r.ok()) service.notify_state_changed();
  return r;
}

Result<LoginOutcome> login_2fa(LauncherService& service, std::string_view code_text) {
  auto pending = service.pending_login();
  // Without a pending session cookie the code cannot be tied to a login, so the user is sent back
  // to the password step.
  if (!pending) {
    return app_error(code::kNeedLogin, "这次登录已经过期，请重新输入账号和密码。");
  }
  auto trimmed = is_valid_utf8(code_text) ? trim_unicode(code_text) : trim_ascii(code_text);
  if (trimmed.empty()) return app_error(code::kInvalidInput, "请输入验证码。");
  auto request = site_request(service.site_context(), "POST", "/api/user/login/2fa");
  // The pending cookie from the first step identifies which login this code completes.
  request.header("Cookie", "session=" + *pending);
  request.json_body(json::object{{"code", trimmed}});
  QIRO_ASSIGN(auto reply, send_and_check(request));
  QIRO_ASSIGN(auto result, parse_login_result(reply, session_cookie_from_headers(reply.headers)));
  QIRO_TRY(complete_login(service, result.second, result.first.id, result.first.username));
  service.notify_state_changed();
  return LoginOutcome::Ok;
}

void logout(LauncherService& service) {
  SiteContext site = service.site_context();
  // The site's answer to the logout is ignored; the local session is cleared in every case.
  if (site.session) {
    (void)send_and_check(authed_request(site, "GET", "/api/user/logout", *site.session));
  }
  // The old payment pages go; in sandbox mode only from a folder inside the sandbox.
  const Paths& paths = service.paths();
  // Removal errors are swallowed through ec, so a missing or locked folder does not stop the
  // logout.
  if (guard_sandbox_write(paths, paths.app_home).ok()) {
    std::error_code ec;
    std::filesystem::remove_all(paths.app_home / "pay", ec);
  }
  service.clear_session();
  service.notify_state_changed();
}

StateView refresh_account(LauncherService& service) {
  StateView view = refresh_account_state(service, true);
  emit_state_changed(service, view);
  return view;
}

}  // namespace qiro
