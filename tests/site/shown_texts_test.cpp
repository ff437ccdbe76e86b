// The site's texts as the pages get them: names, descriptions and messages lose the bidirectional
// formatting characters, which would reorder how they show; the user, group and model names keep
// their bytes, because they go back to the site.

#include "base/text.h"
#include "commands/command_table.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_site.h"
#include "service/runtime.h"
#include "site/announcement_items.h"
#include "support/call_command.h"
#include "support/one_click_commands.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <initializer_list>

namespace qiro {
namespace {

using test::FakeSite;
using test::RecordedRequest;
using test::Reply;

std::string utf8(std::initializer_list<std::uint32_t> code_points) {
  std::string out;
  for (auto cp : code_points) append_utf8(out, cp);
  return out;
}

// A launcher against a fake site, whose every text holds the given characters, and a fake
// service-status server.
struct World {
  explicit World(const std::string& c)
      : user_name("ali" + c + "ce"), group("vip" + c + "线"), model("gpt-5" + c) {
    FakeSite::User u;
    u.id = 7;
    u.username = user_name;
    u.password = "pw";
    u.display_name = laced(c, "爱丽", "丝");
    u.group = group;
    site.add_user(u);
    site.set_status_data(json::object{
        {"system_name", laced(c, "中转", "站")},
        {"announcements", json::array{json::object{{"content", laced(c, "今晚", "维护")},
                                                   {"publishDate", "2024-05-01"},
                                                   {"extra", laced(c, "约", "一小时")}}}},
        {"api_info", json::array{json::object{{"route", laced(c, "一", "群")},
                                              {"url", "https://qm.qq.com/q/abc"},
                                              {"description", laced(c, "新手", "答疑")}}}}});
    catalog.set_groups(json::object{{group, json::object{{"desc", laced(c, "高速", "线路")}}}});
    catalog.set_group_models(group, json::array{json::string(model)});
    catalog.set_pricing(json::object{
        {"vendors", json::array{json::object{{"id", 1}, {"name", laced(c, "Open", "AI")}}}},
        {"data", json::array{json::object{{"model_name", model},
                                          {"vendor_id", 1},
                                          {"model_ratio", 1},
                                          {"description", laced(c, "写", "代码")},
                                          {"enable_groups", json::array{json::string(group)}}}}},
        {"group_ratio", json::object{{group, 1}}},
        {"usable_group", json::object{{group, laced(c, "高速", "线路")}}}});
    status_server.route("GET", "/api/status", [this, c](const RecordedRequest&) {
      json::object overall{{"status", "operational"},
                           {"label", laced(c, "一切", "正常")},
                           {"message", laced(c, "今日", "无事")}};
      json::object g{{"id", "main"},
                     {"name", laced(c, "主", "线")},
                     {"models", json::array{json::object{{"id", model}, {"status", "degraded"}}}}};
      return Reply::json(200, json::serialize(json::object{{"overall", std::move(overall)},
                                                           {"groups", json::array{g}}}));
    });

    ServiceConfig cfg;
    cfg.origin = site.origin();
    cfg.version = "1.0.0";
    cfg.paths.app_home = dir / "app-home";
    cfg.secret_store = std::make_shared<test::FakeSecretStore>();
    cfg.status_url = status_server.origin() + "/api/status";
    service = LauncherService::create(cfg).value();
    test::load_commands(dispatcher);
  }
  ~World() { runtime.shutdown(); }

  // The characters before, inside and after the text.
  static std::string laced(const std::string& c, std::string_view head, std::string_view tail) {
    return c + std::string(head) + c + std::string(tail) + c;
  }

  json::value answer(std::string name, json::object args = {}) {
    auto reply = test::call_command(dispatcher, name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << json::serialize(reply.body);
    return reply.body;
  }

  const std::string user_name;
  const std::string group;
  const std::string model;
  test::TempDir dir;
  FakeSite site;
  test::FakeCatalog catalog{site};
  test::TestHttpServer status_server;
  std::shared_ptr<LauncherService> service;
  Runtime runtime{1, 1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

TEST(ShownTexts, SiteTextsLoseBidirectionalFormattingIdentifiersKeepTheirBytes) {
  struct Case {
    const char* what;
    std::string chars;
  } cases[] = {
      {"U+202A", utf8({0x202A})}, {"U+202B", utf8({0x202B})},
      {"U+202C", utf8({0x202C})}, {"U+202D", utf8({0x202D})},
      {"U+202E", utf8({0x202E})}, {"U+2066", utf8({0x2066})},
      {"U+2067", utf8({0x2067})}, {"U+2068", utf8({0x2068})},
      {"U+2069", utf8({0x2069})}, {"U+200E", utf8({0x200E})},
      {"U+200F", utf8({0x200F})}, {"mixed", utf8({0x202E, 0x2066, 0x200F, 0x2069, 0x202C, 0x200E})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    World w(c.chars);

    // A failure message, then the log-in with the user name as the site knows it.
    w.site.server().script_once("POST", "/api/user/login",
                                FakeSite::fail(World::laced(c.chars, "密码", "错误")));
    auto failed = test::call_command(w.dispatcher, "login",
                                     json::object{{"username", w.user_name}, {"password", "pw"}});
    EXPECT_EQ(failed.body.at("message"), "密码错误");
    w.answer("login", {{"username", w.user_name}, {"password", "pw"}});

    json::value state = w.answer("refresh_account");
    EXPECT_EQ(state.at("site").at("systemName"), "中转站");
    EXPECT_EQ(state.at("account").at("displayName"), "爱丽丝");
    EXPECT_EQ(state.at("account").at("username"), json::string(w.user_name));
    EXPECT_EQ(state.at("account").at("group"), json::string(w.group));

    json::value news = w.answer("announcements");
    ASSERT_EQ(news.as_array().size(), 1u);
    EXPECT_EQ(news.at(0).at("content"), "今晚维护");
    EXPECT_EQ(news.at(0).at("extra"), "约一小时");
    // The id stays the one of the site's text, so what was marked seen stays seen.
    RawAnnouncement raw{World::laced(c.chars, "今晚", "维护"), "2024-05-01", "", ""};
    EXPECT_EQ(news.at(0).at("id"), json::string(announcement_id(raw)));

    json::value groups = w.answer("communities");
    ASSERT_EQ(groups.as_array().size(), 1u);
    EXPECT_EQ(groups.at(0).at("name"), "一群");
    EXPECT_EQ(groups.at(0).at("desc"), "新手答疑");

    json::value choices = w.answer("list_groups");
    ASSERT_EQ(choices.as_array().size(), 1u);
    EXPECT_EQ(choices.at(0).at("name"), json::string(w.group));
    EXPECT_EQ(choices.at(0).at("desc"), "高速线路");
    // The fake site lists the model only for the group's own bytes.
    json::value models = w.answer("list_models", {{"group", w.group}});
    ASSERT_EQ(models.as_array().size(), 1u);
    EXPECT_EQ(models.at(0).at("id"), json::string(w.model));

    json::value market = w.answer("market");
    EXPECT_EQ(market.at("groups").at(0).at("name"), json::string(w.group));
    EXPECT_EQ(market.at("groups").at(0).at("desc"), "高速线路");
    EXPECT_EQ(market.at("vendors").at(0).at("name"), "OpenAI");
    const json::value& priced = market.at("vendors").at(0).at("models").at(0);
    EXPECT_EQ(priced.at("id"), json::string(w.model));
    EXPECT_EQ(priced.at("description"), "写代码");
    EXPECT_EQ(priced.at("groups").at(0), json::string(w.group));

    json::value page = w.answer("service_status", {{"force", false}});
    EXPECT_EQ(page.at("overallLabel"), "一切正常");
    EXPECT_EQ(page.at("overallMessage"), "今日无事");
    EXPECT_EQ(page.at("groups").at(0).at("name"), "主线");
    EXPECT_EQ(page.at("groups").at(0).at("models").at(0).at("id"), json::string(w.model));
  }
}

// A text of nothing but these characters shows as none: the fall-backs apply.
TEST(ShownTexts, NothingButFormattingCharactersIsNoText) {
  const std::string c = utf8({0x202E, 0x200E});
  World w(c);
  w.site.set_status_data(json::parse(R"({"system_name": "\u202E\u200E",
      "announcements": [{"content": "\u202E"}, {"content": "有内容", "extra": "\u2066 \u2069"}],
      "api_info": [{"url": "https://qm.qq.com/q/abc", "route": "\u202E \u200E"}]})"));
  w.status_server.route("GET", "/api/status", [](const RecordedRequest&) {
    return Reply::json(200, R"({"overall": {"status": "outage", "label": "\u202E\u200E"},
        "groups": [{"id": "g\u202E", "models": [{"id": "m"}]}]})");
  });
  w.answer("login", {{"username", w.user_name}, {"password", "pw"}});
  EXPECT_EQ(w.answer("refresh_account").at("site").at("systemName"), "Qiro API");
  json::value news = w.answer("announcements");
  ASSERT_EQ(news.as_array().size(), 1u);
  EXPECT_EQ(news.at(0).at("content"), "有内容");
  EXPECT_EQ(news.at(0).at("extra"), nullptr);
  EXPECT_EQ(w.answer("communities").at(0).at("name"), "官方 QQ 群");
  json::value page = w.answer("service_status", {{"force", false}});
  EXPECT_EQ(page.at("overallLabel"), "暂不可用");
  // The group's key keeps its bytes; the name it falls back to is shown without them.
  EXPECT_EQ(page.at("groups").at(0).at("id"), json::string("g" + utf8({0x202E})));
  EXPECT_EQ(page.at("groups").at(0).at("name"), "g");
}

}  // namespace
}  // namespace qiro
