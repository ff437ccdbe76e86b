/*
 * Reads the log-in replies. read_user_brief checks the user record, and
 * session_cookie_from_headers picks the session cookie out of the Set-Cookie headers.
 * parse_login_result joins the two and fails when either one is missing.
 */
#include "site/session.h"

#include "base/record_reader.h"
#include "base/text.h"

namespace qiro {

std::optional<UserBrief> read_user_brief(const json::value& data, const JsonPlace& place) {
  UserBrief b;
  RecordReader r(data, {"id", "username", "display_name", "group"}, {}, place);
  if (!r.valid()) return std::nullopt;
  // The chain stops at the first member that fails to read, and any failure gives no record.
  bool ok = r.required_i64("id", b.id) && r.text("username", b.username) &&
            r.text("display_name", b.display_name) && r.text("group", b.group);
  if (!ok) return std::nullopt;
  return b;
}

Result<Session> require_login(const SiteContext& site) {
  if (!site.session) return app_error(code::kNeedLogin, "请先登录。");
  return *site.session;
}

namespace {

bool visible_ascii(std::string_view s) {
  for (unsigned char c : s) {
    // Tab and printable ASCII pass; any other byte, non-ASCII included, rejects the whole header
    // value.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

}  // namespace

std::optional<std::string> session_cookie_from_headers(const HttpHeaders& headers) {
  std::optional<std::string> found;
  for (const auto& value : header_values(headers, "Set-Cookie")) {
    if (!visible_ascii(value)) continue;
    // Only the name=value part before the first ';' counts, so cookie attributes are dropped.
    auto pair = trim_ascii(std::string_view(value).substr(0, value.find(';')));
    constexpr std::string_view kPrefix = "session=";
    // A bare "session=" with an empty value is skipped; when several headers qualify, the last one
    // wins.
    if (pair.size() > kPrefix.size() && starts_with(pair, kPrefix)) {
      found = std::string(pair.substr(kPrefix.size()));
    }
  }
  return found;
}

Result<std::pair<UserBrief, std::string>> parse_login_result(
    const SiteReply& reply, const std::optional<std::string>& cookie) {
  auto brief = read_user_brief(reply.data, reply.place);
  // A bad user record is reported before a missing cookie.
  if (!brief) return data_shape_error();
  if (!cookie) return app_error(code::kServer, "登录成功了，但网站没有返回登录凭证，请重试。");
  return std::make_pair(std::move(*brief), *cookie);
}

}  // namespace qiro
