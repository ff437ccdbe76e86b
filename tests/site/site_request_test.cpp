/*
 * Tests how a site reply is judged and how site requests are sent. The pure checkers map an HTTP
 * status and body to a result or an AppError: `check_envelope_reply` wants a success envelope,
 * `parse_envelope` reads one, and `check_json_reply` takes any JSON body. Fixture tests then send
 * real requests to a fake site through the service's site context with `send_and_check`, covering
 * headers, scripted failures, a bad cookie, oversized replies and an unreachable port. The last
 * test covers the text helpers that build numbers and the usage-log query.
 */
#include "site/site_request.h"

#include "fakes/service_fixture.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

namespace qiro {
namespace {

using test::FakeSite;
using test::RecordedRequest;
using test::Reply;
using namespace std::chrono_literals;

// Shared expected errors: kRate for 429, kExpired for 401 and kDown for a 5xx whose body is not a
// usable envelope. `unrecognised` puts the status into its message, so 404 and 200 give different
// texts.
const AppError kRate{"rate_limited", "操作太频繁了，请过几分钟再试。"};
const AppError kExpired{"unauthorized", "登录已失效，请重新登录。"};
const AppError kDown{"server", "网站暂时出了点问题，请稍后重试。"};
AppError unrecognised(int status) {
  return {"server", "网站返回了无法识别的内容（HTTP " + std::to_string(status) + "）。"};
}

// (status, body) -> the answer of the envelope checker.
TEST(SendAndCheck, ErrorMappingTable) {
  // Order of precedence shown by the table: 429 and 401 win whatever the body. A valid success
  // envelope wins even at 503. A repeated `success`, `message` or `data` at the top spoils the
  // envelope, which then falls to the 5xx rule (kDown) or to unrecognised. With `success` false or
  // absent, the message becomes the error, or a default text when it is empty or missing. Some
  // messages map to unauthorized and others stay server.
  struct Case {
    int status;
    std::string body;
    // An empty optional means the reply must be accepted.
    std::optional<AppError> error;  // nothing: success
  } cases[] = {
      {429, R"({"success":true,"data":1})", kRate},
      {429, "<html>slow down</html>", kRate},
      {401, R"({"success":true,"data":1})", kExpired},
      {401, "<html>login</html>", kExpired},
      {503, R"({"success":true,"data":{"x":1}})", std::nullopt},
      {200, R"({"success":true,"data":null})", std::nullopt},
      {502, "<html>Bad Gateway</html>", kDown},
      {500, "", kDown},
      {404, "<html>Not Found</html>", unrecognised(404)},
      {200, "<html>maintenance</html>", unrecognised(200)},
      {200, "", unrecognised(200)},
      {200, "null", unrecognised(200)},
      {200, R"({"success":"true"})", unrecognised(200)},
      {200, R"({"success":true,"message":5})", unrecognised(200)},
      {200, R"({"success":true,"success":true})", unrecognised(200)},
      {200, R"({"success":true,"message":"","message":""})", unrecognised(200)},
      {200, R"({"success":true,"data":1,"data":1})", unrecognised(200)},
      {503, R"({"success":false,"success":false})", kDown},
      // A member repeated anywhere else is no concern of the envelope's.
      {200, R"({"success":true,"extra":1,"extra":2})", std::nullopt},
      {200, R"({"success":true,"data":{"a":1,"a":2}})", std::nullopt},
      {200, R"([true,"",{"a":[{"b":1,"b":2}]}])", std::nullopt},
      {200, R"({"success":true} trailing)", unrecognised(200)},
      {200, R"({"success":false})", AppError{"server", "操作没有成功。"}},
      {200, R"({"success":false,"message":""})", AppError{"server", "操作没有成功。"}},
      {200, R"({"success":false,"message":"您未登录，请先登录后再操作"})",
       AppError{"unauthorized", "您未登录，请先登录后再操作"}},
      {200, R"({"success":false,"message":"no access token given"})",
       AppError{"unauthorized", "no access token given"}},
      {200, R"({"success":false,"message":"Invalid ACCESS TOKEN"})",
       AppError{"server", "Invalid ACCESS TOKEN"}},
      {200, R"({"message":"余额不足"})", AppError{"server", "余额不足"}},
      {403, R"({"success":false,"message":"禁止"})", AppError{"server", "禁止"}},
  };
  for (const auto& c : cases) {
    auto r = check_envelope_reply(c.status, c.body, {});
    if (c.error) {
      // ASSERT ends the test here, so `error()` is never read from an ok result.
      ASSERT_FALSE(r.ok()) << c.status << " " << c.body;
      EXPECT_EQ(r.error(), *c.error) << c.status << " " << c.body;
    } else {
      EXPECT_TRUE(r.ok()) << c.status << " " << c.body;
    }
  }
}

// Two envelope shapes are accepted: an object with optional `success`, `message` and `data`, or an
// array `[success, message, data]` whose tail may be left off. A missing `data` reads as null,
// extra object members are ignored, and `{}` is an envelope with success false. A null `success`
// or `message`, an array longer than three, a non-boolean first element, a scalar root or broken
// text is no envelope. Inside `data` a repeated key keeps the last value (`{"a":2}`).
TEST(SendAndCheck, EnvelopeAcceptance) {
  struct Case {
    const char* body;
    bool envelope;
    bool success;
    // Compared through `to_json`, so the expected text must match the compact form exactly.
    const char* data;  // compact JSON of data when an envelope
  } cases[] = {
      {R"({"success":true,"message":"","data":{"a":1}})", true, true, R"({"a":1})"},
      {R"({"success":true})", true, true, "null"},
      {R"({"data":[1,2],"extra":"ignored","success":true})", true, true, "[1,2]"},
      {R"({})", true, false, "null"},
      {R"([true,"",{"a":1}])", true, true, R"({"a":1})"},
      {R"({"success":true,"data":{"a":1,"a":2}})", true, true, R"({"a":2})"},
      {R"([true])", true, true, "null"},
      {R"([true,"",1,2])", false, false, ""},
      {R"([1])", false, false, ""},
      {R"({"success":null})", false, false, ""},
      {R"({"message":null,"success":true})", false, false, ""},
      {"42", false, false, ""},
      {R"("text")", false, false, ""},
      {"{", false, false, ""},
  };
  for (const auto& c : cases) {
    auto e = parse_envelope(c.body);
    ASSERT_EQ(e.has_value(), c.envelope) << c.body;
    if (!e) continue;
    EXPECT_EQ(e->success, c.success) << c.body;
    EXPECT_EQ(to_json(e->data), c.data) << c.body;
  }
}

// The accepted result carries `place`, a view of `data` that can still report repeated keys. In
// the array form that view is the third element itself. `check_json_reply` exposes the whole body
// as `root`.
TEST(SendAndCheck, TheDataKeepsItsPlaceForTheReaders) {
  auto object = check_envelope_reply(200, R"({"success":true,"data":{"r":{"k":1,"k":2}}})", {});
  ASSERT_TRUE(object.ok());
  EXPECT_TRUE(object->place.member("r").repeats("k"));
  EXPECT_FALSE(object->place.repeats("r"));
  auto array = check_envelope_reply(200, R"([true,"",{"k":1,"k":2}])", {});
  ASSERT_TRUE(array.ok());
  EXPECT_TRUE(array->place.repeats("k"));
  auto whole = check_json_reply(200, R"({"data":[{"k":1,"k":2}]})");
  ASSERT_TRUE(whole.ok());
  EXPECT_TRUE(whole->root.member("data").element(0).repeats("k"));
}

// 200 open and 200 close brackets nest `data` 201 levels deep; such a body is rejected as
// unrecognised(200), not accepted.
TEST(SendAndCheck, DeepBodyIsNotAnEnvelope) {
  std::string deep =
      R"({"success":true,"data":)" + std::string(200, '[') + std::string(200, ']') + "}";
  auto r = check_envelope_reply(200, deep, {});
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), unrecognised(200));
}

// The JSON-only checker takes any well-formed JSON, repeated keys and `success:0` included. Only a
// boolean `success:false` fails, and a non-string message then gives the default text. The status
// rules for 401, 429 and 5xx are the same as for envelopes.
TEST(SendAndCheckJson, WholeBodyTable) {
  struct Case {
    int status;
    const char* body;
    std::optional<AppError> error;
  } cases[] = {
      {200, R"({"data":[],"group_ratio":{}})", std::nullopt},
      {200, R"({"message":"note"})", std::nullopt},
      {200, R"({"success":0})", std::nullopt},
      {200, "[1,2,3]", std::nullopt},
      {200, R"({"data":[],"data":[],"x":{"y":1,"y":2}})", std::nullopt},
      {200, "7", std::nullopt},
      {200, R"({"success":false,"message":5})", AppError{"server", "操作没有成功。"}},
      {200, R"({"success":false,"message":"未登录"})", AppError{"unauthorized", "未登录"}},
      {401, "not even json", kExpired},
      {429, "{}", kRate},
      {502, "<html>", kDown},
      {200, "<html>", unrecognised(200)},
  };
  for (const auto& c : cases) {
    auto r = check_json_reply(c.status, c.body);
    if (c.error) {
      ASSERT_FALSE(r.ok()) << c.body;
      EXPECT_EQ(r.error(), *c.error) << c.body;
    } else {
      EXPECT_TRUE(r.ok()) << c.body;
    }
  }
}

class SiteRequestTest : public test::SiteServiceTest {};

// Both request builders send the same Accept, Accept-Language and User-Agent headers. Only
// `authed_request` adds `Cookie: session=<token>` and `New-Api-User` with the session's number, so
// -1 is sent as "-1".
TEST_F(SiteRequestTest, RequestsCarryTheLauncherHeaders) {
  start();
  site.server().route("GET", "/probe", [](const RecordedRequest&) { return FakeSite::ok(1); });
  ASSERT_TRUE(send_and_check(site_request(service->site_context(), "GET", "/probe")).ok());
  ASSERT_TRUE(
      send_and_check(authed_request(service->site_context(), "GET", "/probe", Session{"abc", -1}))
          .ok());
  auto seen = site.server().requests();
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen[0].header("Accept"), "application/json");
  EXPECT_EQ(seen[0].header("Accept-Language"), "zh-CN");
  EXPECT_EQ(seen[0].header("User-Agent"), "QiroRirudEzuvidiz/1.2.3");
  EXPECT_FALSE(seen[0].header("Cookie"));
  EXPECT_FALSE(seen[0].header("New-Api-User"));
  EXPECT_EQ(seen[1].header("Cookie"), "session=abc");
  EXPECT_EQ(seen[1].header("New-Api-User"), "-1");
}

// The last case delays its reply by 100 ms and still succeeds, so the request's time limit must be
// longer than that.
TEST_F(SiteRequestTest, ScriptedFailuresEndToEnd) {
  start();
  struct Case {
    Reply reply;
    std::optional<AppError> error;
  } cases[] = {
      {FakeSite::unauthorized(), kExpired},
      {Reply::json(429, R"({"success":false})"), kRate},
      {FakeSite::html(502), kDown},
      {FakeSite::html(404), unrecognised(404)},
      {FakeSite::malformed(), unrecognised(200)},
      {FakeSite::fail("系统维护中"), AppError{"server", "系统维护中"}},
      {FakeSite::slow(FakeSite::ok(json::object{{"system_name", "late"}}), 100ms), std::nullopt},
  };
  for (auto& c : cases) {
    // `script_once` serves this reply to the next matching request only, so each case sees its own
    // reply.
    site.server().script_once("GET", "/api/status", c.reply);
    auto r = send_and_check(site_request(service->site_context(), "GET", "/api/status"));
    if (c.error) {
      ASSERT_FALSE(r.ok());
      EXPECT_EQ(r.error(), *c.error);
    } else {
      ASSERT_TRUE(r.ok());
      EXPECT_EQ(r->data.at("system_name"), "late");
    }
  }
}

// A newline in the session token fails before sending: the server records no request, and the
// error is the generic network one, not the connect one.
TEST_F(SiteRequestTest, CookieWithControlCharactersFailsAsTransportError) {
  start();
  auto r = send_and_check(
      authed_request(service->site_context(), "GET", "/api/user/self", Session{"a\nb", 7}));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), AppError({"network", "网络请求没有成功，请稍后重试。"}));
  EXPECT_EQ(site.server().requests().size(), 0u);
}

// `9 << 20` is 9,437,184 bytes per body. Even with the body too large to use, the status still
// decides: at 200 it reads as unrecognised(200), at 502 as kDown.
TEST_F(SiteRequestTest, OversizedReplyIsServerNotMemory) {
  start();
  site.server().route("GET", "/huge", [](const RecordedRequest&) {
    return Reply::json(200, R"({"success":true,"data":")" + std::string(9 << 20, 'x') + "\"}");
  });
  site.server().route("GET", "/huge502", [](const RecordedRequest&) {
    return Reply::text(502, std::string(9 << 20, 'x'));
  });
  auto r = send_and_check(site_request(service->site_context(), "GET", "/huge"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), unrecognised(200));
  r = send_and_check(site_request(service->site_context(), "GET", "/huge502"));
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), kDown);
}

TEST_F(SiteRequestTest, UnreachableSiteIsConnectFailure) {
  std::uint16_t port;
  {
    // Binding port 0 picks a free local port; closing the acceptor at the end of the block leaves
    // nothing listening there, so the connect is refused.
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  ServiceConfig c = config();
  c.origin = "http://127.0.0.1:" + std::to_string(port);
  auto s = LauncherService::create(c);
  ASSERT_TRUE(s.ok());
  auto r = send_and_check(site_request(s.value()->site_context(), "GET", "/api/status"));
  ASSERT_FALSE(r.ok());
  // A refused connection gets its own connect message, apart from the generic network error.
  EXPECT_EQ(r.error(), AppError({"network", "连不上服务器，请检查网络或代理设置。"}));
}

// `i64_text` prints INT64_MIN in full. `usage_log_query` always begins with `type=2` and
// `end_timestamp`. `start_timestamp` is added only when positive, so 0 and -5 leave it out. Empty
// model and token names are left out; non-empty ones are kept as given, spaces included.
TEST(SiteRequestText, I64TextAndUsageQuery) {
  EXPECT_EQ(i64_text(0), "0");
  EXPECT_EQ(i64_text(-1), "-1");
  EXPECT_EQ(i64_text(INT64_MIN), "-9223372036854775808");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(usage_log_query(0, 1700000000, "", ""),
            (Pairs{{"type", "2"}, {"end_timestamp", "1700000000"}}));
  EXPECT_EQ(usage_log_query(-5, 10, "", ""), (Pairs{{"type", "2"}, {"end_timestamp", "10"}}));
  EXPECT_EQ(usage_log_query(1, 10, " m ", "k"), (Pairs{{"type", "2"},
                                                       {"end_timestamp", "10"},
                                                       {"start_timestamp", "1"},
                                                       {"model_name", " m "},
                                                       {"token_name", "k"}}));
}

}  // namespace
}  // namespace qiro
