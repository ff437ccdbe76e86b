/*
 * Stores and restores a log-in session as text. session_json_text writes an object with cookie and
 * user_id. parse_session_json reads that object form or a two-element array, and
 * session_secret_key names the store entry per origin.
 */
#include "site/site_types.h"

#include "base/json.h"

namespace qiro {

std::string session_secret_key(std::string_view origin) {
  return "session|" + std::string(origin);
}

std::string session_json_text(const Session& s) {
  json::object o;
  o["cookie"] = s.cookie;
  o["user_id"] = s.user_id;
  return to_json(o);
}

std::optional<Session> parse_session_json(std::string_view text) {
  auto v = parse_json(text);
  if (!v) return std::nullopt;
  Session s;
  if (v->is_object()) {
    const auto& o = v->get_object();
    const auto* cookie = find_member(o, "cookie");
    const auto* user = find_member(o, "user_id");
    // Both members must be present; any other members are ignored.
    if (!cookie || !user) return std::nullopt;
    auto c = get_string(*cookie);
    auto id = get_i64(*user);
    if (!c || !id) return std::nullopt;
    s.cookie = std::move(*c);
    s.user_id = *id;
    return s;
  }
  // The array must hold exactly two elements, cookie first; anything else, a bare string included,
  // gives none.
  if (v->is_array() && v->get_array().size() == 2) {
    const auto& a = v->get_array();
    auto c = get_string(a[0]);
    auto id = get_i64(a[1]);
    if (!c || !id) return std::nullopt;
    return Session{std::move(*c), *id};
  }
  return std::nullopt;
}

}  // namespace qiro
