#pragma once
// The site client's own records: the log-in session, the account and the line to the site.

#include "base/json_record.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qiro {

// The site log-in session.
struct Session {
  std::string cookie;
  std::int64_t user_id = 0;
  bool operator==(const Session&) const = default;
};

// The line to the site as last measured.
struct LineStatus {
  bool ok = true;
  std::optional<std::uint64_t> latency_ms;
  std::optional<std::string> message;
  bool operator==(const LineStatus&) const = default;
};
BOOST_DESCRIBE_STRUCT(LineStatus, (), (ok, latency_ms, message))

// The account as read from /api/user/self.
struct UserSelf {
  std::int64_t id = 0;
  std::string username;
  std::string display_name;
  std::string email;
  std::string group;
  std::int64_t quota = 0;
  std::int64_t used_quota = 0;
  bool operator==(const UserSelf&) const = default;
};

// The secret-store key of the session for a site origin: "session|" + origin.
std::string session_secret_key(std::string_view origin);
// {"cookie":"…","user_id":N}
std::string session_json_text(const Session& s);
// The object form (further members ignored) or the two-element array form.
std::optional<Session> parse_session_json(std::string_view text);

}  // namespace qiro
