// The fake relay site as a program of its own, for the launcher's smoke test: listens on
// 127.0.0.1 (a port the system assigns), writes its origin to the file named by the first
// argument and serves until it receives SIGTERM or SIGINT.
//
// Users: "smoke" / "smoke-pass" (no second factor) and "smoke2fa" / "smoke-pass" (code 123456).

#include "fakes/fake_site.h"
#include "fakes/stop_signals.h"

#include <cstdio>
#include <fstream>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: qiro-fake-site <origin file>\n");
    return 2;
  }
  // Before the servers' threads start.
  qiro::test::StopSignals stop;

  qiro::test::FakeSite site;
  qiro::test::FakeSite::User plain;
  plain.id = 7;
  plain.username = "smoke";
  plain.password = "smoke-pass";
  plain.display_name = "Smoke Tester";
  plain.email = "smoke@example.com";
  plain.quota = 25 * 500000;
  site.add_user(plain);
  qiro::test::FakeSite::User second = plain;
  second.id = 8;
  second.username = "smoke2fa";
  second.totp_code = "123456";
  site.add_user(second);

  {
    const std::string tmp = std::string(argv[1]) + ".tmp";
    std::ofstream(tmp) << site.origin() << "\n";
    std::rename(tmp.c_str(), argv[1]);
  }
  stop.wait();
  site.server().stop();
  return 0;
}
