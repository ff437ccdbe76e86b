#pragma once
// A fake relay site on 127.0.0.1 that speaks the site's REST contract: the {success, message,
// data} envelope, the session cookie and the New-Api-User check. Tests script failures through
// server().script_once(...) or replace a route with server().route(...).
//
// Adding a route that needs a logged-in user takes a few lines:
//
//   site.authed_route("GET", "/api/user/self/groups", [](FakeSite::User& u, const
//   RecordedRequest&) {
//     return FakeSite::ok(json::object{{"default", json::object{{"desc", "默认"}}}});
//   });

#include "fakes/test_http_server.h"

#include <boost/json.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>

namespace qiro::test {

class FakeSite {
 public:
  struct User {
    std::int64_t id = 0;
    std::string username;
    std::string password;
    std::string display_name;
    std::string email;
    std::string group = "default";
    std::int64_t quota = 0;
    std::int64_t used_quota = 0;
    // When set, log-in asks for a second factor and this is the right code.
    std::optional<std::string> totp_code;
  };

  FakeSite();

  TestHttpServer& server() { return server_; }
  std::string origin() const { return server_.origin(); }

  void add_user(User user);
  // Changes a user in place (balance, group ...) under the site's lock.
  void update_user(std::int64_t id, const std::function<void(User&)>& change);

  // The data member of GET /api/status (default: a small valid status).
  void set_status_data(boost::json::value data);
  // Changes some members of that status in place, so that several tests' set-ups can add theirs.
  void change_status_data(const std::function<void(boost::json::object&)>& change);

  // Session cookies currently accepted, and forgetting them all (the site logged everyone out).
  std::optional<std::int64_t> user_of_session(const std::string& cookie) const;
  void invalidate_sessions();
  // Starts a session for the user without the log-in route (restored-session tests).
  std::string issue_session(std::int64_t user_id);

  // Envelope helpers.
  static Reply ok(boost::json::value data);
  static Reply fail(std::string message, int status = 200);
  // What the site answers without a valid session: HTTP 401.
  static Reply unauthorized();
  // An error page of a proxy in front of the site (5xx with HTML).
  static Reply html(int status);
  // A body that is not an envelope at all.
  static Reply malformed(int status = 200);
  // The same reply, sent after a pause.
  static Reply slow(Reply reply, std::chrono::milliseconds delay);

  using AuthedHandler = std::function<Reply(User&, const RecordedRequest&)>;
  // A route that first checks the session cookie and the New-Api-User header.
  void authed_route(std::string method, std::string path, AuthedHandler handler);

 private:
  Reply handle_status();
  Reply handle_login(const RecordedRequest& r);
  Reply handle_login_2fa(const RecordedRequest& r);
  Reply handle_logout(const RecordedRequest& r);
  static boost::json::object brief(const User& u);
  std::string new_cookie();

  mutable std::mutex mu_;
  std::map<std::int64_t, User> users_;
  std::map<std::string, std::int64_t> sessions_;  // cookie -> user id
  std::map<std::string, std::int64_t> pending_;   // second-factor cookie -> user id
  boost::json::value status_data_;
  std::uint64_t next_cookie_ = 1;
  TestHttpServer server_;  // last: stopped first on destruction
};

}  // namespace qiro::test
