// The site's texts as the pages get them: names, descriptions and messages lose the bidirectional
// formatting characters, which would reorder how they show; the user, group, model and key names
// keep their bytes, because they go back to the site, except inside a sentence or a detail that
// is only shown.

#include "base/text.h"
#include "commands/command_table.h"
#include "fakes/fake_catalog.h"
#include "fakes/fake_secret_store.h"
#include "fakes/fake_site.h"
#include "fakes/fake_tokens.h"
#include "fakes/fake_wallet.h"
#include "fakes/minisign_signer.h"
#include "service/runtime.h"
#include "site/announcement_items.h"
#include "support/call_command.h"
#include "support/files.h"
#include "support/one_click_commands.h"
#include "support/paths.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <initializer_list>
#include <map>
#include <vector>

namespace qiro {
namespace {

using test::FakeSite;
using test::FakeTokens;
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
      : user_name("ali" + c + "ce"),
        group("vip" + c + "线"),
        model("gpt-5" + c),
        claude_model("claude-sonnet-4-5" + c),
        key_name(laced(c, "我的", "密钥")),
        docs_link("https://docs.exa" + c + "mple.com/start") {
    FakeSite::User u;
    u.id = 7;
    u.username = user_name;
    u.password = "pw";
    u.display_name = laced(c, "爱丽", "丝");
    u.email = laced(c, "al", "ice") + "@exa" + c + "mple.com";
    u.group = group;
    site.add_user(u);
    site.set_status_data(json::object{
        {"system_name", laced(c, "中转", "站")},
        {"quota_display_type", "CUSTOM"},
        {"custom_currency_symbol", laced(c, "P", "t")},
        {"custom_currency_exchange_rate", 1},
        {"docs_link", docs_link},
        {"announcements", json::array{json::object{{"content", laced(c, "今晚", "维护")},
                                                   {"publishDate", "2024-05-01"},
                                                   {"extra", laced(c, "约", "一小时")}}}},
        {"api_info", json::array{json::object{{"route", laced(c, "一", "群")},
                                              {"url", "https://qm.qq.com/q/abc"},
                                              {"description", laced(c, "新手", "答疑")}}}}});
    wallet.set_records(json::array{json::object{{"amount", 10},
                                                {"money", 72.5},
                                                {"payment_method", laced(c, "云", "闪付")},
                                                {"status", "success"}}});
    catalog.set_groups(json::object{{group, json::object{{"desc", laced(c, "高速", "线路")}}}});
    catalog.set_group_models(group, json::array{json::string(model)});
    tokens.set_group_models(group, {model, claude_model});
    tokens.add({.name = key_name, .group = group, .key = kKey});
    wallet.add_log(json::object{
        {"created_at", std::time(nullptr) - 60},
        {"model_name", model},
        {"token_name", key_name},
        {"quota", 1000},
        {"group", group},
        {"request_id", laced(c, "req", "-1")},
        {"other", json::serialize(json::object{{"billing_mode", "tiered_expr"},
                                               {"matched_tier", laced(c, "阶梯", "一")},
                                               {"is_model_mapped", true},
                                               {"upstream_model_name", laced(c, "gpt", "-up")},
                                               {"reasoning_effort", laced(c, "very", "high")}})}});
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
    cfg.paths = test::sandbox_paths(dir.path());
    cfg.codex_app_override = std::vector<std::filesystem::path>{dir / "Codex.app"};
    cfg.secret_store = std::make_shared<test::FakeSecretStore>();
    cfg.status_url = status_server.origin() + "/api/status";
    service = LauncherService::create(cfg).value();
    test::load_commands(dispatcher);
    offer_update(laced(c, "修复", "问题"));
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
  static constexpr const char* kKey = "shownkey0001";

  // The launcher's release manifest offers a newer version with these notes.
  void offer_update(const std::string& notes) {
    service->set_update_source(
        make_update_source(site.origin() + "/rel/latest.json", true, signer.public_key_file()));
    json::object platforms;
    for (const auto& t : update_platform_targets()) {
      platforms[t] = json::object{{"url", site.origin() + "/rel/qiro.tar.gz"}, {"signature", "-"}};
    }
    auto manifest = json::serialize(
        json::object{{"version", "9.0.0"}, {"notes", notes}, {"platforms", platforms}});
    site.server().route("GET", "/rel/latest.json",
                        [manifest](const RecordedRequest&) { return Reply::json(200, manifest); });
  }

  // The message of a command that fails.
  json::value refusal(std::string name, json::object args) {
    auto reply = test::call_command(dispatcher, name, std::move(args));
    EXPECT_FALSE(reply.ok) << name;
    return reply.ok ? json::value() : reply.body.at("message");
  }
  json::object one_click_input(const std::string& chosen) const {
    return {{"input",
             json::object{
                 {"group", group}, {"model", chosen}, {"effort", "medium"}, {"chinese", false}}}};
  }

  const std::string user_name;
  const std::string group;
  const std::string model;
  const std::string claude_model;
  const std::string key_name;
  const std::string docs_link;
  test::TempDir dir;
  FakeSite site;
  test::FakeCatalog catalog{site};
  FakeTokens tokens{site};
  test::FakeWallet wallet{site};
  test::TestHttpServer status_server;
  test::MinisignSigner signer;
  std::shared_ptr<LauncherService> service;
  Runtime runtime{1};
  Dispatcher dispatcher{runtime.blocking_executor(), [this] { return service; }};
};

// Each bidirectional formatting character, and a mix of them.
struct Controls {
  const char* what;
  std::string chars;
};
std::vector<Controls> each_control() {
  return {
      {"U+202A", utf8({0x202A})},
      {"U+202B", utf8({0x202B})},
      {"U+202C", utf8({0x202C})},
      {"U+202D", utf8({0x202D})},
      {"U+202E", utf8({0x202E})},
      {"U+2066", utf8({0x2066})},
      {"U+2067", utf8({0x2067})},
      {"U+2068", utf8({0x2068})},
      {"U+2069", utf8({0x2069})},
      {"U+200E", utf8({0x200E})},
      {"U+200F", utf8({0x200F})},
      {"U+061C", utf8({0x061C})},
      {"mixed", utf8({0x202E, 0x2066, 0x200F, 0x2069, 0x202C, 0x200E})},
  };
}

TEST(ShownTexts, SiteTextsLoseBidirectionalFormattingIdentifiersKeepTheirBytes) {
  for (const auto& c : each_control()) {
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
    EXPECT_EQ(state.at("account").at("emailMasked"), "al•••@example.com");
    // The docs link is an address, opened by the launcher from its own copy: the support page
    // shows it through formatSiteLink, which drops the characters when it is not an address.
    EXPECT_EQ(state.at("site").at("docsUrl"), json::string(w.docs_link));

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

    json::value records = w.answer("topup_records");
    ASSERT_EQ(records.as_array().size(), 1u);
    EXPECT_EQ(records.at(0).at("method"), "云闪付");

    EXPECT_EQ(w.answer("check_update").at("notes"), "修复问题");

    json::value page = w.answer("service_status", {{"force", false}});
    EXPECT_EQ(page.at("overallLabel"), "一切正常");
    EXPECT_EQ(page.at("overallMessage"), "今日无事");
    EXPECT_EQ(page.at("groups").at(0).at("name"), "主线");
    // The model id is compared with the configured model (正在使用, the order): the status
    // page shows it through shownName.
    EXPECT_EQ(page.at("groups").at(0).at("models").at(0).at("id"), json::string(w.model));
  }
}

// A name inside a sentence, a detail or a price is shown without the characters; the name itself
// still goes back to the site with its bytes.
TEST(ShownTexts, NamesInMessagesDetailsAndPricesLoseBidirectionalFormatting) {
  for (const auto& c : each_control()) {
    SCOPED_TRACE(c.what);
    World w(c.chars);
    w.answer("login", {{"username", w.user_name}, {"password", "pw"}});

    // The site's own currency symbol, wherever money shows.
    EXPECT_EQ(w.answer("refresh_account").at("account").at("balanceText"), "Pt0.00");
    EXPECT_EQ(w.answer("market").at("currency").at("symbol"), "Pt");

    // Key names go back as they came; the page shows them through shownName.
    json::value keys = w.answer("api_keys");
    ASSERT_EQ(keys.as_array().size(), 1u);
    EXPECT_EQ(keys.at(0).at("name"), json::string(w.key_name));
    EXPECT_EQ(keys.at(0).at("fullName"), json::string(w.key_name));

    // The log is filtered by the key's own bytes; the row keeps the names the filters compare,
    // and its details, only shown, lose the characters.
    json::value logs = w.answer(
        "usage_logs",
        {{"query", json::object{{"start", 0}, {"model", w.model}, {"keyName", w.key_name}}}});
    ASSERT_EQ(logs.at("rows").as_array().size(), 1u);
    EXPECT_EQ(logs.at("cost"), "Pt0.00");
    const json::value& row = logs.at("rows").at(0);
    EXPECT_EQ(row.at("model"), json::string(w.model));
    EXPECT_EQ(row.at("keyName"), json::string(w.key_name));
    EXPECT_EQ(row.at("group"), json::string(w.group));
    EXPECT_EQ(row.at("cost"), "Pt0.0020");
    EXPECT_EQ(row.at("summary"), "分段 · 阶梯一");
    std::map<std::string, std::string> details;
    for (const auto& section : row.at("sections").as_array()) {
      for (const auto& field : section.at("rows").as_array()) {
        details[std::string(field.at("label").as_string())] = field.at("value").as_string();
      }
    }
    EXPECT_EQ(details["请求 ID"], "req-1");
    EXPECT_EQ(details["模型"], "gpt-5");
    EXPECT_EQ(details["实际模型"], "gpt-up");
    EXPECT_EQ(details["密钥"], "我的密钥");
    EXPECT_EQ(details["分组"], "vip线");
    EXPECT_EQ(details["推理强度"], "veryhigh");
    EXPECT_EQ(details["命中阶梯"], "阶梯一");

    // One-click and Claude Code set-up name the model they could not use.
    const std::string missing = World::laced(c.chars, "gpt", "-6");
    EXPECT_EQ(w.refusal("one_click", w.one_click_input(missing)),
              "所选分组不包含模型 gpt-6，请更换模型或分组。");
    EXPECT_EQ(w.refusal("one_click", w.one_click_input(w.claude_model)),
              "本机转换服务未启动，暂时无法在 Codex 中使用 claude-sonnet-4-5。请重新打开 Qiro "
              "后重试。");
    EXPECT_EQ(w.refusal("claude_setup", {{"group", w.group}, {"model", missing}}),
              "所选分组不包含模型 gpt-6，请更换模型或分组。");

    // Codex's configuration names the model with its bytes (as written by hand: one-click
    // writes plain model names only); the diagnosis names it without the characters.
    test::write_bytes(w.dir / "codex-home/config.toml",
                      "model_provider = \"qiro\"\nmodel = \"" + w.model +
                          "\"\n[model_providers.qiro]\nbase_url = \"" + w.site.origin() +
                          "/v1\"\nexperimental_bearer_token = \"sk-" + World::kKey + "\"\n");
    auto diagnosis = [&w] {
      std::map<std::string, std::string> details;
      const json::value items = w.answer("diagnose");
      for (const auto& item : items.as_array()) {
        details[std::string(item.at("key").as_string())] = item.at("detail").as_string();
      }
      return details;
    };
    auto checks = diagnosis();
    EXPECT_EQ(checks["balance"], "余额 Pt0.00，请先充值");
    EXPECT_EQ(checks["config"], "已配置（模型 gpt-5）");
    EXPECT_EQ(checks["key"], "密钥有效，gpt-5 可用");
    // The model left the group: the diagnosis says so, naming it the same way.
    w.tokens.set_group_models(w.group, {w.claude_model});
    EXPECT_EQ(diagnosis()["key"], "密钥有效，但当前分组不包含 gpt-5，请重新配置并更换模型");
  }
}

// The masked key as the site lists it, and the TOML parser's message that quotes config.toml,
// are only shown: the keys page and the diagnosis get them without the characters.
TEST(ShownTexts, MaskedKeyAndTheConfigParsersMessageLoseBidirectionalFormatting) {
  for (const auto& c : each_control()) {
    SCOPED_TRACE(c.what);
    World w(c.chars);
    // The site lists the key's first and last four characters: "hint" and the characters' last
    // one (or the one character) followed by "xyz".
    const auto id =
        w.tokens.add({.name = "turned", .group = w.group, .key = "hintkey" + c.chars + "xyz"});
    w.answer("login", {{"username", w.user_name}, {"password", "pw"}});
    const json::value keys = w.answer("api_keys");
    const json::value* turned = nullptr;
    for (const auto& k : keys.as_array()) {
      if (k.at("id") == id) turned = &k;
    }
    ASSERT_NE(turned, nullptr);
    EXPECT_EQ(turned->at("hint"), "sk-hint…xyz");

    // A key given twice: the parser's message quotes it (repeating its first two letters).
    const std::string key = "\"mo" + c.chars + "del" + c.chars + "\"";
    test::write_bytes(w.dir / "codex-home/config.toml",
                      "model = \"gpt-5\"\n" + key + " = 1\n" + key + " = 2\n");
    std::string detail;
    const json::value items = w.answer("diagnose");
    for (const auto& item : items.as_array()) {
      if (item.at("key") == "config") detail = item.at("detail").as_string();
    }
    const std::string head = "配置文件无法读取，执行一键配置可自动修复。";
    EXPECT_EQ(detail.rfind(head, 0), 0u) << detail;
    EXPECT_NE(detail.find("model\""), std::string::npos) << detail;
    EXPECT_EQ(shown_text(detail), detail);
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
  w.wallet.set_records(json::array{json::object{{"payment_method", c}}});
  w.offer_update(c + " " + c);
  w.answer("login", {{"username", w.user_name}, {"password", "pw"}});
  // The e-mail's own name part is nothing but the characters: the menu names the user instead.
  w.site.update_user(7, [&c](FakeSite::User& u) { u.email = c + "@example.com"; });
  json::value state = w.answer("refresh_account");
  EXPECT_EQ(state.at("site").at("systemName"), "Qiro API");
  EXPECT_EQ(state.at("account").at("emailMasked"), nullptr);
  EXPECT_EQ(w.answer("topup_records").at(0).at("method"), "—");
  EXPECT_EQ(w.answer("check_update").at("notes"), nullptr);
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
