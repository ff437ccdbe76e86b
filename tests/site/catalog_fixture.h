/*
 * Gives each test its own randomly named temporary app home and a fake site with user alice (id
 * 7). It adds a fake catalogue on that site and a launcher service built for the site's origin
 * with a fake secret store. SetUp ends by writing a site-issued session into the service state, so
 * tests begin logged in; TearDown removes the home and ignores errors.
 */
#pragma once
// A launcher service logged in to a fake relay site that sells a small catalogue.

#include "fakes/fake_catalog.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_site.h"
#include "service/launcher_service.h"
#include "support/service_state.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <random>

namespace qiro::test {

class CatalogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    home_ = std::filesystem::temp_directory_path() /
            ("qiro-catalog-" + std::to_string(std::random_device{}()));
    std::filesystem::create_directories(home_);
    FakeSite::User alice;
    alice.id = 7;
    alice.username = "alice";
    alice.password = "pw";
    site_.add_user(alice);
    ServiceConfig config;
    config.origin = site_.origin();
    config.version = "1.0.0";
    config.paths.app_home = home_;
    config.secret_store = std::make_shared<FakeSecretStore>();
    auto created = LauncherService::create(std::move(config));
    ASSERT_TRUE(created.ok()) << created.error();
    service_ = std::move(created).value();
    log_in();
  }

  void TearDown() override {
    std::error_code ec;
    std::filesystem::remove_all(home_, ec);
  }

  void log_in() {
    Session s{site_.issue_session(7), 7};
    test::with_state(*service_, [&](ServiceState& st) { st.session = s; });
  }

  std::optional<Session> session() { return service_->session(); }

  std::filesystem::path home_;
  FakeSite site_;
  // Declared after site_, so it is built from an already constructed site.
  FakeCatalog catalog_{site_};
  std::shared_ptr<LauncherService> service_;
};

}  // namespace qiro::test
