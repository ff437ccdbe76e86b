// The command channel's checks and texts, and the page's own-origin rule.

#include "support/channel.h"
#include "support/app_config.h"

#include <gtest/gtest.h>

namespace qiro::app {
namespace {

TEST(ChannelCall, ReadsNameAndArguments) {
  // args members are read back as strings, and a null or missing args gives an empty map.
  auto c = parse_channel_call(R"({"name":"login","args":{"username":"a","password":"b"}})");
  ASSERT_TRUE(c.ok()) << c.error();
  EXPECT_EQ(c->name, "login");
  EXPECT_EQ(c->args.at("username"), "a");

  for (const char* text : {R"({"name":"get_state"})", R"({"name":"get_state","args":null})"}) {
    auto d = parse_channel_call(text);
    ASSERT_TRUE(d.ok()) << text;
    EXPECT_TRUE(d->args.empty());
  }
}

TEST(ChannelCall, RefusesMalformedCalls) {
  // Each of these is refused with invalid_input: text that is not an object, a name that is
  // missing, empty or not a string, args that is neither an object nor null, a duplicate member,
  // or trailing text.
  const char* bad[] = {
      "",
      "not json",
      "[]",
      R"("get_state")",
      R"({"args":{}})",
      R"({"name":""})",
      R"({"name":42})",
      R"({"name":"get_state","args":[1]})",
      R"({"name":"get_state","args":"x"})",
      R"({"name":"get_state","name":"logout"})",  // duplicate member
      R"({"name":"get_state"} trailing)",
  };
  for (const char* text : bad) {
    auto r = parse_channel_call(text);
    ASSERT_FALSE(r.ok()) << text;
    EXPECT_EQ(r.error().code, "invalid_input");
  }
  // A name 65 characters long is refused.
  EXPECT_FALSE(parse_channel_call(R"({"name":")" + std::string(65, 'a') + R"("})").ok());
  // The size bound applies to the raw text, so kMaxCallBytes + 1 spaces fail before any parsing
  // matters.
  EXPECT_FALSE(parse_channel_call(std::string(kMaxCallBytes + 1, ' ')).ok());
  // Deeply nested arguments stop at the depth bound instead of recursing without end.
  std::string deep =
      R"({"name":"x","args":{"a":)" + std::string(200, '[') + std::string(200, ']') + "}}";
  EXPECT_FALSE(parse_channel_call(deep).ok());
}

TEST(ChannelAnswer, CarriesOkAndBody) {
  // Answers are compact JSON with ok before body, and non-ASCII text in the body stays as it is.
  EXPECT_EQ(channel_answer(true, json::value(nullptr)), R"({"ok":true,"body":null})");
  EXPECT_EQ(channel_answer(false, json::object{{"code", "need_login"}, {"message", "请先登录。"}}),
            R"({"ok":false,"body":{"code":"need_login","message":"请先登录。"}})");
  // A refusal's body is a bare string, not an object.
  EXPECT_EQ(channel_refusal("Command nope not found"),
            R"({"ok":false,"body":"Command nope not found"})");
}

TEST(EventScript, EmbedsNameAndPayloadAsLiterals) {
  EXPECT_EQ(event_script("state-changed", json::object{{"loggedIn", false}}),
            R"(window.__QIRO__&&window.__QIRO__.__emit("state-changed",{"loggedIn":false});)");
  // Text from outside cannot break out of the literal.
  auto s = event_script("x\");alert(1);//", json::value("</script>\"\n\u2028"));
  // The name is written as a JSON string, so its quote is escaped and cannot close the literal.
  EXPECT_NE(s.find(R"("x\");alert(1);//")"), std::string::npos);
  EXPECT_NE(s.find(R"("</script>\"\n)"), std::string::npos);
}

TEST(AppUri, OnlyTheAppsOwnPages) {
  // Only the qiro scheme with host exactly app counts, with no port or user info; a path, query
  // and fragment are allowed, while the opaque form qiro:app is refused.
  const std::pair<const char*, bool> cases[] = {
      {"qiro://app/index.html", true},
      {"qiro://app/", true},
      {"qiro://app", true},
      {"qiro://app/assets/index-1.js?x=1#y", true},
      {"qiro://other/index.html", false},
      {"qiro://app:80/index.html", false},
      {"qiro://user@app/index.html", false},
      {"https://app/index.html", false},
      {"http://127.0.0.1:1420/", false},
      {"file:///etc/passwd", false},
      {"about:blank", false},
      {"data:text/html,hi", false},
      {"qiro:app/index.html", false},
      {"", false},
  };
  for (const auto& [uri, ok] : cases) EXPECT_EQ(is_app_uri(uri), ok) << uri;
  // The path drops the query, and a bare host gives "/".
  EXPECT_EQ(app_uri_path("qiro://app/assets/a.js?v=1"), "/assets/a.js");
  EXPECT_EQ(app_uri_path("qiro://app"), "/");
}

TEST(AppConfig, PolicyKeepsTheSourcesAndClosesBaseAndForms) {
  // The given origin is added to img-src beside data: and any port on 127.0.0.1.
  EXPECT_EQ(content_security_policy("https://shop.example"),
            "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; "
            "img-src 'self' data: https://shop.example http://127.0.0.1:*; "
            "font-src 'self' data:; connect-src ipc: http://ipc.localhost; "
            "base-uri 'none'; form-action 'none'");
  // These values come from the built-in configuration, so a change to the window sizes or
  // identifier must be mirrored here.
  auto ctx = build_context_on_thread();
  ASSERT_TRUE(ctx.ok());
  EXPECT_EQ(ctx->product_name, "Qiro");
  EXPECT_EQ(ctx->identifier, "com.qiroapi.rirudezuvidiz");
  EXPECT_EQ(ctx->window.label, "main");
  EXPECT_EQ(ctx->window.title, "Qiro");
  EXPECT_EQ(ctx->window.width, 960);
  EXPECT_EQ(ctx->window.height, 640);
  EXPECT_EQ(ctx->window.min_width, 820);
  EXPECT_EQ(ctx->window.min_height, 620);
  EXPECT_TRUE(ctx->updater.require_signed_version);
  // The policy never carries a nonce: the inline style relies on 'unsafe-inline' alone.
  EXPECT_EQ(ctx->csp.find("nonce"), std::string::npos);
}

}  // namespace
}  // namespace qiro::app
