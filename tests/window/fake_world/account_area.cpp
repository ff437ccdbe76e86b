// Users of the real-window test: "smoke" / "smoke-pass", a plain account with a balance.

#include "world.h"

QIRO_WINDOW_AREA(account) {
  qiro::test::FakeSite::User user;
  user.id = 7;
  user.username = "smoke";
  user.password = "smoke-pass";
  user.display_name = "Smoke Tester";
  user.email = "smoke@example.com";
  user.quota = 25 * 500000;
  world.site.add_user(user);
}
