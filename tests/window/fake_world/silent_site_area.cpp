// A switch that makes the fake site stop answering: after GET /__world/silence every other
// request to the site is taken and left unanswered (the launcher's reads run into their
// time-out), until GET /__world/speak. The page has no way to the site but pictures, which its
// policy allows from loopback ports, so the switch answers with a picture: a probe flips it with
//   <img src="{site origin}/__world/silence">
// and knows the switch took once the picture has loaded.
//
// GET /__world/count?path=<path> counts the GET requests to that path so far, in the width of the
// picture it answers (plus one, so that no count makes an empty picture): a probe sees which of its
// reads have reached the silent site.
//
// GET /__world/slow-user holds only the user's own record (GET /api/user/self) until
// /__world/speak: a site that is slow at start, as the next start of the launcher sees it.
// GET /__world/slow-keys holds only the key list (GET /api/token/) the same way: a one-click run
// waits on it. GET /__world/end-sessions makes the site forget every session, as when the user
// changed the password on the site itself.

#include "world.h"

#include <cstddef>
#include <string>
#include <string_view>

namespace {

constexpr std::string_view kSwitchPrefix = "/__world/";

qiro::test::Reply picture(std::size_t width) {
  return qiro::test::Reply::text(200,
                                 R"(<svg xmlns="http://www.w3.org/2000/svg" width=")" +
                                     std::to_string(width) + R"(" height="1"/>)",
                                 "image/svg+xml");
}

qiro::test::Reply switched() {
  return picture(1);
}

}  // namespace

QIRO_WINDOW_AREA(silent_site) {
  auto& server = world.site.server();
  server.route("GET", "/__world/silence", [&server](const qiro::test::RecordedRequest&) {
    server.hold([](const qiro::test::RecordedRequest& r) {
      return !std::string_view(r.path).starts_with(kSwitchPrefix);
    });
    return switched();
  });
  server.route("GET", "/__world/slow-user", [&server](const qiro::test::RecordedRequest&) {
    server.hold([](const qiro::test::RecordedRequest& r) {
      return r.method == "GET" && r.path == "/api/user/self";
    });
    return switched();
  });
  server.route("GET", "/__world/slow-keys", [&server](const qiro::test::RecordedRequest&) {
    server.hold([](const qiro::test::RecordedRequest& r) {
      return r.method == "GET" && r.path == "/api/token/";
    });
    return switched();
  });
  server.route("GET", "/__world/end-sessions", [&world](const qiro::test::RecordedRequest&) {
    world.site.invalidate_sessions();
    return switched();
  });
  server.route("GET", "/__world/count", [&server](const qiro::test::RecordedRequest& r) {
    constexpr std::string_view kKey = "path=";
    const std::string_view query = r.query;
    const std::string_view value = query.starts_with(kKey) ? query.substr(kKey.size()) : "";
    const std::string path(value.substr(0, value.find('&')));
    return picture(server.count("GET", path) + 1);
  });
  server.route("GET", "/__world/speak", [&server](const qiro::test::RecordedRequest&) {
    server.hold(nullptr);
    return switched();
  });
}
