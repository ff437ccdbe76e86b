#pragma once
// Log-in with an optional second factor, the stored session, and log-out.

#include "base/app_error.h"
#include "base/json.h"
#include "net/http_client.h"
#include "service/launcher_service.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qiro {

// The data of a successful log-in or second-factor reply.
struct UserBrief {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string group;
};

enum class LoginOutcome { Ok, Need2fa };
json::value login_outcome_json(LoginOutcome o);  // {"kind":"ok"} / {"kind":"need2fa"}

// A copy of the session, or need_login "请先登录。".
Result<Session> require_login(LauncherService& service);

// clear_session and clear_session_if_current are declared in site/site_request.h.

Status complete_login(LauncherService& service, const std::string& cookie, std::int64_t user_id,
                      const std::string& username);
Result<std::pair<UserBrief, std::string>> parse_login_result(
    const json::value& data, const std::optional<std::string>& cookie);
std::optional<std::string> session_cookie_from_headers(const HttpHeaders& headers);
std::optional<UserBrief> read_user_brief(const json::value& data);

// The command bodies. Each emits "state-changed" on success as the commands do.
Result<LoginOutcome> login(LauncherService& service, std::string_view username,
                           std::string_view password);
Result<LoginOutcome> login_2fa(LauncherService& service, std::string_view code);
void logout(LauncherService& service);

}  // namespace qiro
