#pragma once
// The log-in replies: the user record, the session cookie and the two-step outcome. Keeping the
// session (storing, clearing) is the service's; the commands drive the log-in.

#include "base/app_error.h"
#include "base/json_record.h"
#include "net/http_client.h"
#include "site/site_context.h"
#include "site/site_request.h"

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
BOOST_DESCRIBE_ENUM(LoginOutcome, Ok, Need2fa)

// The answer of a log-in step: {"kind": "ok"} or {"kind": "need2fa"}.
struct LoginAnswer {
  LoginOutcome kind = LoginOutcome::Ok;
};
BOOST_DESCRIBE_STRUCT(LoginAnswer, (), (kind))

// A copy of the context's session, or need_login "请先登录。".
Result<Session> require_login(const SiteContext& site);

// The user record of a successful log-in reply and its session cookie.
Result<std::pair<UserBrief, std::string>> parse_login_result(
    const SiteReply& reply, const std::optional<std::string>& cookie);
std::optional<std::string> session_cookie_from_headers(const HttpHeaders& headers);
// Nothing when the data is unreadable, a member of the record given twice included.
std::optional<UserBrief> read_user_brief(const json::value& data, const JsonPlace& place = {});

}  // namespace qiro
