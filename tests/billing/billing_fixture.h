#pragma once
// A launcher service logged in as alice on the fake site, with the fake wallet routes and a fake
// shop. `sandbox` is on like every service test; a test that needs the opener turns it off.

#include "commands/billing.h"
#include "fakes/fake_shop.h"
#include "fakes/fake_wallet.h"
#include "fakes/service_fixture.h"
#include "support/json.h"
#include "support/service_state.h"

namespace qiro::test {

class BillingTest : public SiteServiceTest {
 protected:
  void SetUp() override { start_service(true); }

  void start_service(bool sandbox) {
    sandbox_ = sandbox;
    ServiceDeps deps;
    deps.events = events;
    deps.clock = clock;
    deps.opener = opener;
    ServiceConfig c = config();
    c.paths.sandbox = sandbox;
    if (!sandbox) c.paths.sandbox_dir.clear();
    auto r = LauncherService::create(c, deps);
    ASSERT_TRUE(r.ok()) << r.error();
    service = r.value();
    service->set_shop_url(fake_shop.origin());
    log_in();
  }

  void log_in() {
    Session s{site.issue_session(kAliceId), kAliceId};
    test::with_state(*service, [&](ServiceState& st) { st.session = s; });
  }
  void log_out() {
    test::with_state(*service, [](ServiceState& st) { st.session.reset(); });
  }
  bool logged_in() { return service->session().has_value(); }

  bool sandbox_ = true;
  FakeWallet wallet{site};
  FakeShop fake_shop;
};

}  // namespace qiro::test
