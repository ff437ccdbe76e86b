/*
 * Checks what LauncherService::create accepts from a ServiceConfig and how it stores it, covering
 * origin normalisation or refusal, trimmed settings, the bridge port list, recovery from a damaged
 * state file, and the redirect rules of its two HTTP clients. Each test builds its service either
 * directly from config() or through the fixture's start(). Creating a service writes no file, so a
 * broken state.json found on disk must still be there afterwards.
 */
#include "service/launcher_service.h"

#include "base/fs.h"
#include "fakes/service_fixture.h"

#include <gtest/gtest.h>

namespace qiro {
namespace {

using test::RecordedRequest;
using test::Reply;
using test::TestHttpServer;

class LauncherServiceTest : public test::SiteServiceTest {};

// Each case pairs an input origin with its stored form, or with nullopt when create must refuse it
// with invalid_input. Accepted forms lose a trailing slash and keep an explicit port. A path, a
// query, user info, plain http to a public host, plain http to [::1] and any non-http scheme are
// refused.
TEST_F(LauncherServiceTest, OriginIsNormalisedOrRefused) {
  struct Case {
    std::string origin;
    std::optional<std::string> stored;
  } cases[] = {
      {"https://relay.example.com/", "https://relay.example.com"},
      {"https://relay.example.com:8443", "https://relay.example.com:8443"},
      {"http://localhost:3000/", "http://localhost:3000"},
      {"https://relay.example.com/v1", std::nullopt},
      {"https://relay.example.com/?a=1", std::nullopt},
      {"https://me@relay.example.com", std::nullopt},
      {"http://relay.example.com", std::nullopt},
      {"http://[::1]:3000", std::nullopt},
      {"ws://localhost:3000", std::nullopt},
  };
  for (const auto& c : cases) {
    ServiceConfig cfg = config();
    cfg.origin = c.origin;
    auto r = LauncherService::create(cfg);
    if (c.stored) {
      ASSERT_TRUE(r.ok()) << c.origin;
      EXPECT_EQ(r.value()->origin(), *c.stored);
    } else {
      ASSERT_FALSE(r.ok()) << c.origin;
      EXPECT_EQ(r.error(), AppError({"invalid_input", "网站地址无效。"}));
    }
  }
}

TEST_F(LauncherServiceTest, SettingsTakenFromTheConfiguration) {
  ServiceConfig cfg = config();
  // A blank status address reads as unset, and the release base loses its surrounding spaces.
  cfg.status_url = "   ";
  cfg.release_base = " https://store.example/qiro-codex ";
  auto r = LauncherService::create(cfg);
  ASSERT_TRUE(r.ok());
  auto& s = *r.value();
  EXPECT_EQ(s.origin(), site.origin());
  EXPECT_EQ(s.user_agent(), "QiroRirudEzuvidiz/1.2.3");
  EXPECT_FALSE(s.status_url());
  EXPECT_EQ(s.release_base(), "https://store.example/qiro-codex");
  EXPECT_EQ(s.bridge_ports(), (std::vector<std::uint16_t>{0}));  // sandbox
  EXPECT_FALSE(s.shop_url());
  EXPECT_EQ(s.bridge_port().load(), 0u);
  EXPECT_FALSE(s.download_busy().load());

  // Outside sandbox mode the list becomes five fixed ports followed by 0.
  cfg.paths.sandbox = false;
  auto real = LauncherService::create(cfg);
  ASSERT_TRUE(real.ok());
  EXPECT_EQ(real.value()->bridge_ports(),
            (std::vector<std::uint16_t>{17861, 17862, 17863, 17864, 17865, 0}));

  // set_shop_url trims spaces and trailing slashes, and a value that is only a slash becomes
  // unset.
  s.set_shop_url(std::string("  https://shop.example/// "));
  EXPECT_EQ(s.shop_url(), "https://shop.example");
  s.set_shop_url(std::string(" / "));
  EXPECT_FALSE(s.shop_url());
}

TEST_F(LauncherServiceTest, BrokenStateFileStartsEmptyAndKeepsTheText) {
  // Two kinds of damage are tried: valid JSON of the wrong shape and a truncated object.
  for (const char* text : {"null", R"({"schema":1,"prefs":)"}) {
    // A fresh app home each round leaves only this round's text on disk.
    std::filesystem::remove_all(app_home());
    std::filesystem::create_directories(app_home());
    ASSERT_TRUE(write_atomic(app_home() / "state.json", text).ok());
    start();
    ASSERT_TRUE(service);
    EXPECT_EQ(service->persisted(), LauncherState{});
    EXPECT_FALSE(service->session());
    // The damaged text is still on disk (kept in place or moved aside), never overwritten.
    bool found = false;
    // The whole folder is scanned because the damaged file may have been renamed aside instead of
    // kept in place.
    for (const auto& e : std::filesystem::directory_iterator(app_home())) {
      auto content = read_file(e.path());
      if (content.ok() && content.value() == text) found = true;
    }
    EXPECT_TRUE(found) << text;
  }
}

TEST_F(LauncherServiceTest, CreateWritesNoFile) {
  start();
  EXPECT_TRUE(std::filesystem::is_empty(app_home()));
}

// With /r0 to /r2 each redirecting to the next, the release client follows at most two hops.
// Starting at /r1 it reaches /r3, but starting at /r0 it hands back r2's 302.
TEST(ReleaseClient, RedirectRules) {
  TestHttpServer server;
  for (int i = 0; i < 3; ++i) {
    server.route("GET", "/r" + std::to_string(i), [i](const RecordedRequest&) {
      return Reply::text(302, "").header("Location", "/r" + std::to_string(i + 1));
    });
  }
  server.route("GET", "/r3", [](const RecordedRequest&) { return Reply::text(200, "file"); });
  server.route("GET", "/public", [](const RecordedRequest&) {
    return Reply::text(302, "").header("Location", "http://cdn.example.invalid/file");
  });
  ServiceConfig cfg;
  cfg.origin = "https://relay.example.com";
  // The app home does not exist, so create must succeed without the folder.
  cfg.paths.app_home = "/nonexistent-qiro-app-home";
  cfg.secret_store = std::make_shared<test::FakeSecretStore>();
  auto s = LauncherService::create(cfg);
  ASSERT_TRUE(s.ok());
  const auto& client = s.value()->release_client();

  HttpRequest two;
  two.url = server.origin() + "/r1";  // r1 -> r2 -> r3
  auto r = client.send(two);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);

  HttpRequest three;
  three.url = server.origin() + "/r0";  // the third redirect comes back to the caller
  r = client.send(three);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(header_value(r->headers, "Location"), "/r3");

  HttpRequest plain;
  plain.url = server.origin() + "/public";  // plain http to a public host is not followed
  r = client.send(plain);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);

  // The site client never follows.
  HttpRequest site;
  // The site client returns the first 302 as it is, with no hop.
  site.url = server.origin() + "/r2";
  r = s.value()->site_client().send(site);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
}

}  // namespace
}  // namespace qiro
