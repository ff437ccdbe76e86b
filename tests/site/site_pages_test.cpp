/*
 * Tests the site helpers and page commands: paging through the key list, fetching and renaming a
 * key, probing a key, opening pages and community links, the cached service-status page, and the
 * announcement commands. Each test builds an Env, which creates a LauncherService against a fake
 * site and injects a recording opener and a test clock through ServiceDeps. The test can then
 * check which addresses were opened and move time forward without waiting. The announcement tests
 * go through the dispatcher and then read the saved state file from disk.
 */
#include "commands/site_pages.h"

#include "base/fs.h"
#include "commands/command_table.h"
#include "fakes/fake_site.h"
#include "fakes/recording_opener.h"
#include "fakes/test_clock.h"
#include "service/runtime.h"
#include "service/site_status_cache.h"
#include "service/state_file.h"
#include "site/site_tokens.h"
#include "site/status_cache.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qiro {
namespace {

using test::FakeSite;
using test::RecordedRequest;
using test::Reply;
using test::TestHttpServer;

// A service in sandbox mode on a fresh folder, talking to a fake site and a fake status server.
struct Env {
  test::TempDir dir;
  FakeSite site;
  TestHttpServer status_server;
  // Shared with the service through ServiceDeps; the test keeps its own pointer to read what was
  // opened or to make opening fail.
  std::shared_ptr<RecordingOpener> opener = std::make_shared<RecordingOpener>();
  // Advanced by hand, so the status cache's age and throttle are crossed in exact steps.
  std::shared_ptr<test::TestClock> clock = std::make_shared<test::TestClock>();
  std::shared_ptr<LauncherService> service;

  // The word "default" points the service at this Env's own status server. Any other value is used
  // as given, and the empty default leaves the service with no status address, which
  // service_status reports as "unsupported".
  explicit Env(bool sandbox = false, std::string status_url = "") {
    ServiceConfig cfg;
    cfg.origin = site.origin();
    cfg.version = "1.0.0";
    cfg.paths.app_home = dir / "app-home";
    cfg.paths.codex_home = dir / "codex-home";
    cfg.paths.claude_home = dir / "claude-home";
    cfg.paths.sandbox = sandbox;
    // Secrets go to a file under the test folder, so nothing reaches a real key store.
    cfg.secret_store = std::make_shared<FileSecretStore>(dir / "app-home/secrets");
    cfg.status_url = status_url == "default" ? status_server.origin() + "/api/status" : status_url;
    ServiceDeps deps;
    deps.opener = opener;
    deps.clock = clock;
    service = LauncherService::create(cfg, deps).value();
  }

  // The session is issued for id 7, the same id the user is added with; the two must match for
  // authed routes to find the user.
  Session login_user() {
    FakeSite::User u;
    u.id = 7;
    u.username = "u";
    u.password = "p";
    site.add_user(u);
    return Session{site.issue_session(7), 7};
  }
};

// Ids run from `from` to from+count-1, so a caller passing p*1000 gets distinct ids on each page
// (page 2: 2000 to 2099).
json::array token_items(int from, int count) {
  json::array items;
  for (int i = 0; i < count; ++i) items.push_back(json::object{{"id", from + i}, {"name", "k"}});
  return items;
}

TEST(SiteTokens, PagingTable) {
  struct Case {
    const char* what;
    // One entry per page number from 1 up; any page past the end is served empty.
    std::vector<int> pages;  // items per page served
    std::optional<int> total;
    std::size_t want_items;
    std::size_t want_requests;
  } cases[] = {
      {"short first page", {37}, 250, 37, 2},
      {"exactly 100 with total", {100}, 100, 100, 1},
      {"exactly 100 without total", {100}, std::nullopt, 100, 1},
      {"250 in three pages", {100, 100, 50}, 250, 250, 3},
      {"site serves 50 per page", {50, 50, 50}, 150, 150, 3},
      // Ten pages at most: an account with more keys gets the first thousand.
      {"total of 5,000", std::vector<int>(50, 100), 5000, 1000, 10},
      {"1,200 in twelve pages", std::vector<int>(12, 100), 1200, 1000, 10},
      {"site serves 50 per page up to the limit", std::vector<int>(30, 50), 1500, 500, 10},
  };
  // Traced from the table: in "short first page" the 37 items are below the total of 250, so page
  // 2 is asked for and comes back empty, making 2 requests. In the last case, 30 pages of 50
  // against a total of 1500 stop at 10 requests and 500 items, so the cap counts requests, not
  // items.
  for (const auto& c : cases) {
    Env env;
    Session s = env.login_user();
    std::vector<int> pages = c.pages;
    auto total = c.total;
    // Every request must ask for size=100 and must not send page_size.
    env.site.authed_route("GET", "/api/token/", [&](FakeSite::User&, const RecordedRequest& r) {
      EXPECT_EQ(r.query_param("size"), "100");
      EXPECT_FALSE(r.query_param("page_size"));
      int p = std::stoi(r.query_param("p").value_or("0"));
      // A missing p counts as 0, which like any page outside the list serves no items.
      int count = p >= 1 && p <= static_cast<int>(pages.size()) ? pages[p - 1] : 0;
      json::object data{{"items", token_items(p * 1000, count)}};
      if (total) data["total"] = *total;
      return FakeSite::ok(data);
    });
    auto r = list_tokens(env.service->site_context(), s);
    ASSERT_TRUE(r.ok()) << c.what << ": " << r.error().message;
    EXPECT_EQ(r->size(), c.want_items) << c.what;
    EXPECT_EQ(env.site.server().count("GET", "/api/token/"), c.want_requests) << c.what;
  }
}

// One item whose name is null fails the whole list with the format error, rather than being
// skipped.
TEST(SiteTokens, UnreadableItemFailsTheList) {
  Env env;
  Session s = env.login_user();
  env.site.authed_route("GET", "/api/token/", [](FakeSite::User&, const RecordedRequest&) {
    return FakeSite::ok(
        json::object{{"items", json::array{json::object{{"id", 1}, {"name", nullptr}}}}});
  });
  EXPECT_EQ(list_tokens(env.service->site_context(), s).error(),
            app_error("server", "网站返回的数据格式和预期不一致。"));
}

TEST(SiteTokens, FetchKeyAndRename) {
  Env env;
  Session s = env.login_user();
  env.site.authed_route("POST", "/api/token/42/key", [](FakeSite::User&, const RecordedRequest&) {
    // The surrounding spaces are trimmed and "sk-" is put in front, giving "sk-abc".
    return FakeSite::ok(json::object{{"key", " abc "}});
  });
  EXPECT_EQ(fetch_token_key(env.service->site_context(), s, 42).value(), "sk-abc");
  std::string put_body;
  env.site.authed_route("PUT", "/api/token/", [&](FakeSite::User&, const RecordedRequest& r) {
    put_body = r.body;
    return FakeSite::fail("nope");
  });
  Token t;
  t.id = 3;
  t.name = "Qiro Codex";
  t.unlimited_quota = true;
  // The site's refusal is ignored. The PUT is still sent with the fixed Chinese name in place of
  // "Qiro Codex".
  rename_own_token(env.service->site_context(), s, t);  // the failure is dropped
  EXPECT_NE(put_body.find("\"name\":\"Qiro 客户端自动创建，请勿删除！\""), std::string::npos);
}

// The probe must carry the key only as a bearer header: no cookie and no user header.
TEST(SiteTokens, ProbeSendsOnlyTheBearerKey) {
  Env env;
  env.site.server().route("GET", "/v1/models", [](const RecordedRequest& r) {
    EXPECT_FALSE(r.header("Cookie"));
    EXPECT_FALSE(r.header("New-Api-User"));
    if (r.header("Authorization") != "Bearer sk-good") {
      return Reply::json(403, R"({"error":{"code":"insufficient_user_quota","message":"x"}})");
    }
    // The numeric id 1 is dropped from the model list, leaving only "gpt-5".
    return Reply::json(200, R"({"data":[{"id":"gpt-5"},{"id":1}]})");
  });
  auto ok = probe_api_key(env.service->site_context(), "sk-good");
  ASSERT_TRUE(ok.ok());
  EXPECT_EQ(ok->models, std::vector<std::string>{"gpt-5"});
  // A 403 whose error code is insufficient_user_quota maps to the "balance" code.
  EXPECT_EQ(probe_api_key(env.service->site_context(), "sk-bad").error().code, "balance");
  env.site.server().script_once("GET", "/v1/models", Reply::text(500, "<html>"));
  EXPECT_EQ(probe_api_key(env.service->site_context(), "sk-good").error().message,
            "线路暂时不可用（HTTP 500），请稍后重试。");
}

// A status address is given so that "status" has a page to open: the status server's origin.
TEST(SitePages, OpenPageKinds) {
  Env env(false, "https://status.example.com/api/status");
  struct Case {
    const char* kind;
    std::optional<std::string> opened;
  } cases[] = {
      {"site", env.site.origin()},
      {"docs", env.site.origin()},
      {"status", "https://status.example.com"},
      {"account", env.site.origin() + "/console/personal"},
      {"register", env.site.origin() + "/register"},
      {"reset", env.site.origin() + "/reset"},
      {"topup", env.site.origin() + "/console/topup"},
      {"codexDownload", std::string(kCodexProductPage)},
      {"Site", std::nullopt},
      {"codexMirror", std::nullopt},
  };
  // Kinds match exactly ("Site" is refused). With no docs link and no cached mirror, "docs" falls
  // back to the site origin and "codexMirror" is refused. A refused kind opens nothing.
  for (const auto& c : cases) {
    auto before = env.opener->opened().size();
    Status st = open_page(*env.service, c.kind);
    if (c.opened) {
      ASSERT_TRUE(st.ok()) << c.kind;
      EXPECT_EQ(env.opener->opened().back(), *c.opened) << c.kind;
    } else {
      EXPECT_EQ(st.error(), app_error("invalid_input", "不支持打开这个页面。")) << c.kind;
      EXPECT_EQ(env.opener->opened().size(), before) << c.kind;
    }
  }
  // A failing opener turns into an "io" error.
  env.opener->set_fail(true);
  EXPECT_EQ(open_page(*env.service, "site").error(), app_error("io", "打不开浏览器。"));
}

TEST(SitePages, TheMirrorOfTheReleaseManifestIsOpenedBeforeTheConfiguredOne) {
  Env env;
  // Nothing configured, nothing read: nothing to open.
  EXPECT_EQ(open_page(*env.service, "codexMirror").error(),
            app_error("invalid_input", "不支持打开这个页面。"));
  ReleaseManifest read;
  read.mirror = PackageMirror{"网盘", "https://pan.example.com/s/feed", std::nullopt};
  // Storing a manifest in the release cache is enough for "codexMirror" to open its mirror
  // address.
  env.service->release_cache().store(read, std::chrono::steady_clock::now());
  Status opened = open_page(*env.service, "codexMirror");
  ASSERT_TRUE(opened.ok()) << opened.error();
  EXPECT_EQ(env.opener->opened().back(), "https://pan.example.com/s/feed");
}

TEST(SitePages, DocsLinkOnlyWhenHttps) {
  Env env;
  env.site.set_status_data(json::object{{"docs_link", "http://docs.example.com"}});
  (void)cached_site_status(*env.service, true);
  ASSERT_TRUE(open_page(*env.service, "docs").ok());
  EXPECT_EQ(env.opener->opened().back(), env.site.origin());
  env.site.set_status_data(json::object{{"docs_link", "https://docs.example.com/x"}});
  (void)cached_site_status(*env.service, true);
  ASSERT_TRUE(open_page(*env.service, "docs").ok());
  EXPECT_EQ(env.opener->opened().back(), "https://docs.example.com/x");
}

TEST(SitePages, CommunitiesAndOpening) {
  for (bool sandbox : {false, true}) {
    Env env(sandbox);
    // The second entry has an http address and no route, and only the first entry is listed.
    env.site.set_status_data(json::object{
        {"api_info", json::array{json::object{{"route", "一群"}, {"url", "https://qm.qq.com/q/a"}},
                                 json::object{{"url", "http://qm.qq.com/q/b"}}}}});
    auto list = communities(*env.service);
    ASSERT_EQ(list.size(), 1u);
    // Accepted even though the host is written in upper case here. The result tells whether a
    // browser was opened: false in sandbox mode, where nothing opens.
    auto opened = open_community(*env.service, "https://QM.qq.com/q/a");
    ASSERT_TRUE(opened.ok());
    EXPECT_EQ(opened.value(), !sandbox);
    EXPECT_EQ(env.opener->opened().size(), sandbox ? 0u : 1u);
    EXPECT_EQ(open_community(*env.service, "https://qm.qq.com/q/other").error(),
              app_error("invalid_input", "加群链接暂不可用，请稍后重试。"));
  }
}

// Traced: fetch at 0 s; forced at 10 s is held back; forced at 40 s fetches. A plain call at 639
// s, 599 s after that fetch, still uses the cache; at 640 s the cache is stale and a fetch is
// tried.
TEST(ServiceStatus, CacheAndThrottle) {
  Env env(false, "default");
  int served = 0;
  env.status_server.route("GET", "/api/status", [&](const RecordedRequest&) {
    ++served;
    return Reply::json(
        200, R"({"groups":[{"id":"g","models":[{"id":"gpt-5","status":"operational"}]}]})");
  });
  using std::chrono::seconds;
  ASSERT_TRUE(service_status(*env.service, false).ok());
  EXPECT_EQ(served, 1);
  env.clock->advance(seconds(10));
  ASSERT_TRUE(service_status(*env.service, true).ok());  // forced, but throttled
  EXPECT_EQ(served, 1);
  env.clock->advance(seconds(30));
  ASSERT_TRUE(service_status(*env.service, true).ok());  // forced after the throttle
  EXPECT_EQ(served, 2);
  env.clock->advance(seconds(599));
  ASSERT_TRUE(service_status(*env.service, false).ok());
  EXPECT_EQ(served, 2);
  env.clock->advance(seconds(1));
  // A scripted reply bypasses the counting route, so `served` stays 2 although a request was made;
  // the failed fetch leaves the old page in use.
  env.status_server.script_once("GET", "/api/status", Reply::text(503, "down"));
  auto stale = service_status(*env.service, false);  // failed fetch: the old page is served
  ASSERT_TRUE(stale.ok());
  EXPECT_EQ(served, 2);
  EXPECT_EQ(stale->groups.size(), 1u);
}

TEST(ServiceStatus, NothingCachedFailures) {
  Env env(false, "default");
  env.status_server.route("GET", "/api/status",
                          [](const RecordedRequest&) { return Reply::json(200, "[1]"); });
  // A JSON array instead of an object is a format error.
  EXPECT_EQ(service_status(*env.service, false).error(),
            app_error("server", "状态页返回的数据格式和预期不一致。"));
  env.clock->advance(std::chrono::seconds(5));
  // Five seconds later, a plain call reports a network error with no fresh reply scripted, not the
  // format error again.
  EXPECT_EQ(service_status(*env.service, false).error(),
            app_error("network", "服务状态暂时读不到，稍后会自动重试。"));
  env.status_server.script_once("GET", "/api/status", Reply::text(502, "bad gateway"));
  // A forced call reaches the server and reports the HTTP status.
  EXPECT_EQ(service_status(*env.service, true).error(),
            app_error("server", "状态页暂时读不到（HTTP 502）。"));
  Env none;
  EXPECT_EQ(service_status(*none.service, false).error().code, "unsupported");
}

TEST(ServiceStatus, OversizedDocumentIsRefused) {
  Env env(false, "default");
  env.status_server.route("GET", "/api/status", [](const RecordedRequest&) {
    // A 5 MiB body is refused as a server error rather than parsed.
    return Reply::json(200, "{\"pad\":\"" + std::string(5 * 1024 * 1024, 'x') + "\"}");
  });
  EXPECT_EQ(service_status(*env.service, false).error().code, "server");
}

// The announcement commands through the dispatcher, as the page calls them.
struct AnnouncementCommands : Env {
  // One worker thread runs the commands. The runtime is shut down in the destructor, before the
  // Env base and its service go away.
  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
  AnnouncementCommands() {
    test::load_commands(dispatcher);
    // The second announcement's content is only spaces, so listing shows one item.
    site.set_status_data(json::object{
        {"announcements", json::array{json::object{{"content", "hello"}, {"publishDate", "d"}},
                                      json::object{{"content", "  "}, {"publishDate", "d"}}}}});
  }
  ~AnnouncementCommands() { runtime.shutdown(); }
  json::array listed() {
    auto r = test::call_command(dispatcher, "announcements");
    EXPECT_TRUE(r.ok) << to_json(r.body);
    return r.ok ? r.body.as_array() : json::array{};
  }
  CommandReply mark(json::array ids) {
    return test::call_command(dispatcher, "mark_announcements_seen",
                              json::object{{"ids", std::move(ids)}});
  }
  std::vector<std::string> saved_seen() {
    // Reads the state file from disk, not the service's memory, so a test sees only what was
    // actually saved.
    return load_launcher_state(test::app_home_paths(dir / "app-home")).state.seen_announcements;
  }
};

TEST(Announcements, ListAndMarkSeenPersist) {
  AnnouncementCommands env;
  auto items = env.listed();
  ASSERT_EQ(items.size(), 1u);
  std::string id(items[0].at("id").as_string());
  EXPECT_EQ(items[0].at("isNew"), true);
  // The same id sent twice is stored once.
  auto r = env.mark(json::array{id.c_str(), id.c_str()});
  ASSERT_TRUE(r.ok);
  EXPECT_EQ(r.body, nullptr);
  EXPECT_EQ(env.listed()[0].at("isNew"), false);
  EXPECT_EQ(env.saved_seen(), std::vector<std::string>{id});
}

// Every call saves the state, also one that marks nothing new: a state file lost meanwhile is
// written again.
TEST(Announcements, EveryMarkSavesTheState) {
  AnnouncementCommands env;
  ASSERT_TRUE(env.mark(json::array{"abc"}).ok);
  // Deleting the file between calls shows that a mark of an already-seen id still writes the state
  // again.
  std::filesystem::remove(env.dir / "app-home/state.json");
  ASSERT_TRUE(env.mark(json::array{"abc"}).ok);
  EXPECT_EQ(env.saved_seen(), std::vector<std::string>{"abc"});
  std::filesystem::remove(env.dir / "app-home/state.json");
  // An empty list still saves, recreating the file.
  ASSERT_TRUE(env.mark(json::array{}).ok);
  EXPECT_TRUE(std::filesystem::exists(env.dir / "app-home/state.json"));
}

// A state file that cannot be written is logged, not answered: the marks hold for this run.
TEST(Announcements, AFailedSaveIsNotTheAnswer) {
  AnnouncementCommands env;
  // A directory where state.json should be makes the save fail.
  std::filesystem::create_directories(env.dir / "app-home/state.json/in-the-way");
  const std::string id(env.listed()[0].at("id").as_string());
  auto r = env.mark(json::array{id.c_str()});
  ASSERT_TRUE(r.ok) << to_json(r.body);
  EXPECT_EQ(r.body, nullptr);
  // The mark still holds in memory for this run, and the failure goes to the log file.
  EXPECT_EQ(env.listed()[0].at("isNew"), false);
  std::ifstream log(env.dir / "app-home/logs/launcher.log");
  const std::string text(std::istreambuf_iterator<char>(log), {});
  EXPECT_NE(text.find("state.json"), std::string::npos) << text;
}

}  // namespace
}  // namespace qiro
