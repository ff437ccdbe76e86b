// The conversion road seen from outside: what the bridge sends to the site's Messages endpoint
// and how each kind of answer comes back to Codex.

#include "bridge/upstream.h"
#include "bridge_test_support.h"
#include "site_messages.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

// Builds a Codex Responses body for the Claude model. `extra` is pasted just before the closing
// brace, so it must begin with a comma: codex_request(true) gives
// {"model":"claude-sonnet-4-5","input":"hello","stream":true}.
std::string codex_request(bool stream, std::string extra = "") {
  return std::string(R"({"model":"claude-sonnet-4-5","input":"hello","stream":)") +
         (stream ? "true" : "false") + extra + "}";
}

// One function tool named shell, written as a comma-led fragment to pass as the `extra` of
// codex_request.
const std::string kWithTool =
    R"(,"tools":[{"type":"function","name":"shell","description":"run",)"
    R"("parameters":{"type":"object","properties":{"cmd":{"type":"string"}}}}])";

class ConversionTest : public BridgeFixture {
 protected:
  // Sends a body to the bridge's /v1/responses path on a new connection. Passing headers replaces
  // the default Bearer key rather than adding to it.
  Response post(const std::string& body,
                std::vector<std::pair<std::string, std::string>> headers = {
                    {"Authorization", "Bearer sk-test"}}) {
    RawClient client(port());
    return client.request("POST", "/v1/responses", std::move(headers), body);
  }
  // Makes the fake site answer each Messages POST with a copy of `reply`. A later call takes over
  // the route, which the table tests rely on between cases.
  void answer_with(Reply reply) {
    upstream.route("POST", "/v1/messages", [reply](const auto&) { return reply; });
  }
  // Expects exactly one request to have reached the site and returns it. With none, it returns an
  // empty record so the caller's checks fail instead of indexing an empty list.
  RecordedRequest only_upstream_request() {
    auto reqs = upstream.requests();
    EXPECT_EQ(reqs.size(), 1u);
    return reqs.empty() ? RecordedRequest{} : reqs[0];
  }
};

TEST_F(ConversionTest, MessagesRequestCarriesOnlyItsOwnHeaders) {
  answer_with(Reply::json(200, kMessage));
  Response r = post(codex_request(false), {{"Authorization", "Bearer  sk-test "},
                                           {"User-Agent", "codex/1.0"},
                                           {"Cookie", "a=b"},
                                           {"X-Extra", "1"},
                                           {"Accept", "*/*"}});
  EXPECT_EQ(r.result_int(), 200);
  RecordedRequest seen = only_upstream_request();
  EXPECT_EQ(seen.target, "/v1/messages");
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-test");
  EXPECT_EQ(seen.header("anthropic-version"), "2023-06-01");
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_EQ(seen.header("Accept"), "application/json");
  EXPECT_EQ(seen.header("User-Agent"), "codex/1.0");
  EXPECT_FALSE(seen.header("Cookie").has_value());
  EXPECT_FALSE(seen.header("X-Extra").has_value());
  // Compact JSON that names the model.
  auto body = json::parse(seen.body);
  EXPECT_EQ(body.at("model"), "claude-sonnet-4-5");
  EXPECT_EQ(json::serialize(body), seen.body);
}

// A bare key gains the Bearer scheme, and a streaming request asks the site for an event stream.
// No User-Agent is sent when the client gave none.
TEST_F(ConversionTest, KeyWithoutSchemeAndStreamingAccept) {
  answer_with(Reply::text(200, sse_message(), "text/event-stream"));
  Response r = post(codex_request(true), {{"Authorization", "sk-raw"}});
  EXPECT_EQ(r.result_int(), 200);
  RecordedRequest seen = only_upstream_request();
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-raw");
  EXPECT_EQ(seen.header("Accept"), "text/event-stream");
  EXPECT_FALSE(seen.header("User-Agent").has_value());
}

// Only a JSON true turns streaming on: the string "true" leaves both the site request and the
// client's answer as plain JSON.
TEST_F(ConversionTest, StreamAsStringCountsAsFalse) {
  answer_with(Reply::json(200, kMessage));
  Response r = post(R"({"model":"claude-x","input":"hi","stream":"true"})");
  EXPECT_EQ(only_upstream_request().header("Accept"), "application/json");
  EXPECT_EQ(r[http::field::content_type], "application/json");
}

// The client's own stream flag alone picks the answer's content type. Whether the site sent an
// event stream, in any letter case and with parameters, or JSON, the bridge converts to what the
// client asked for.
TEST_F(ConversionTest, AnswerMatrix) {
  struct Case {
    const char* name;
    Reply upstream_reply;
    bool client_stream;
    const char* reply_type;
  };
  const std::vector<Case> cases = {
      {"event stream to streaming client", Reply::text(200, sse_message(), "text/event-stream"),
       true, "text/event-stream"},
      {"event stream in other case to non-streaming client",
       Reply::text(200, sse_message(), "Text/Event-Stream; charset=utf-8"), false,
       "application/json"},
      {"JSON to streaming client", Reply::json(200, kMessage), true, "text/event-stream"},
      {"JSON to non-streaming client", Reply::json(200, kMessage), false, "application/json"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case takes over the site's route before its request, so it sees only its own reply.
    answer_with(c.upstream_reply);
    Response r = post(codex_request(c.client_stream));
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r[http::field::content_type], c.reply_type);
    if (c.client_stream) {
      EXPECT_NE(r.body().find("event: response.completed"), std::string::npos);
    } else {
      auto body = json::parse(r.body());
      EXPECT_EQ(body.at("status"), "completed");
    }
  }
}

// A JSON error keeps its status, message, type and code, and a missing code comes back as null. A
// redirect is not followed and becomes 502. A body with no readable error gets a fixed message
// naming the status. Bidirectional formatting characters are removed from the message.
TEST_F(ConversionTest, UpstreamErrorStatusesAreMapped) {
  struct Case {
    const char* name;
    Reply reply;
    int status;
    std::string message;
    std::string type;
    json::value code;
  };
  const std::vector<Case> cases = {
      {"overloaded",
       Reply::json(529,
                   R"({"error":{"type":"overloaded_error","message":"Overloaded","code":"busy"}})"),
       529, "Overloaded", "overloaded_error", "busy"},
      {"redirect is a site failure", Reply::text(302, "").header("Location", "/v1/elsewhere"), 502,
       "网站返回了 HTTP 302", "server_error", nullptr},
      {"html error page", Reply::text(503, "<html>down</html>", "text/html"), 503,
       "网站返回了 HTTP 503", "server_error", nullptr},
      {"bidirectional formatting characters dropped",
       Reply::json(500, R"({"error":{"message":"quota \u202Ereached\u2066 \u200Fnow"}})"), 500,
       "quota reached now", "server_error", nullptr},
      {"also from a plain text body", Reply::text(500, "quota \xE2\x80\xAEreached"), 500,
       "quota reached", "server_error", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    answer_with(c.reply);
    Response r = post(codex_request(false));
    EXPECT_EQ(r.result_int(), c.status);
    auto err = error_of(r);
    EXPECT_EQ(err.at("message").as_string(), c.message);
    EXPECT_EQ(err.at("type").as_string(), c.type);
    EXPECT_EQ(err.at("code"), c.code);
  }
  // The redirect's Location was never requested, so the bridge did not follow it.
  EXPECT_EQ(upstream.count("POST", "/v1/elsewhere"), 0u);
}

// A too-long prompt maps to the context_length_exceeded code, and the logged site message has its
// newline turned into a space. A separate log line counts the request's tools, here the one from
// kWithTool.
TEST_F(ConversionTest, PromptTooLongNamesTheToolsInTheLog) {
  answer_with(Reply::json(
      400,
      R"({"error":{"type":"invalid_request_error","message":"prompt is too long:\n200001 tokens"}})"));
  Response r = post(codex_request(false, kWithTool));
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(error_of(r).at("code"), "context_length_exceeded");
  EXPECT_EQ(error_of(r).at("type"), "invalid_request_error");
  EXPECT_TRUE(
      logs.contains("本机转换：claude-sonnet-4-5 网站返回 400：prompt is too long: 200001 tokens"));
  auto lines = logs.lines();
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [](const std::string& l) {
    return l.starts_with("本机转换：这次请求带了 1 个工具：");
  }));
}

// The client gets all 300 characters of the site's message, while the log is checked for the
// model, the status and the first 200.
TEST_F(ConversionTest, LoggedUpstreamMessageIsCut) {
  answer_with(Reply::json(500, R"({"error":{"message":")" + std::string(300, 'm') + R"("}})"));
  Response r = post(codex_request(false));
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_EQ(error_of(r).at("message").as_string().size(), 300u);
  EXPECT_TRUE(logs.contains("本机转换：claude-sonnet-4-5 网站返回 500：" + std::string(200, 'm')));
}

// The site streams up to 4096 pieces of 64 KiB until a write fails. The client sees a
// 300-character message and the site gets out less than 64 MiB, so the bridge stops reading once
// it holds what it keeps.
TEST_F(ConversionTest, HugeErrorBodyIsReadOnlyAsFarAsItIsKept) {
  // Shared with the site's thread, which may still be running when the test ends.
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  upstream.route("POST", "/v1/messages", [sent](const auto&) {
    Reply r;
    r.status = 500;
    r.headers = {{"Content-Type", "text/plain"}};
    r.stream = [sent](StreamWriter& w) {
      std::string piece(64 * 1024, 'e');
      for (int i = 0; i < 4096; ++i) {  // 256 MiB if it were all read
        // A failed write ends the stream; only pieces that were written are counted.
        if (!w.write(piece)) return;
        *sent += piece.size();
      }
    };
    return r;
  });
  Response r = post(codex_request(false));
  EXPECT_EQ(r.result_int(), 500);
  EXPECT_EQ(error_of(r).at("message").as_string(), std::string(300, 'e'));
  EXPECT_LT(sent->load(), 64u * 1024 * 1024);
}

// A 200 whose JSON body does not parse becomes 502, with a message carrying the parser's error.
TEST_F(ConversionTest, UnreadableWholeAnswersAre502) {
  answer_with(Reply::text(200, "not json at all", "application/json"));
  Response r = post(codex_request(false));
  EXPECT_EQ(r.result_int(), 502);
  std::string message(error_of(r).at("message").as_string());
  EXPECT_TRUE(message.starts_with("Qiro：网站的回复读不懂（Transform error: ")) << message;
  EXPECT_EQ(error_of(r).at("type"), "server_error");
}

// The site sends 65 pieces of 1 MiB of spaces and then {}: 65 MiB plus 2 bytes of otherwise valid
// JSON, so the 502 can come only from the size limit.
TEST_F(ConversionTest, WholeAnswerOver64MiBIs502) {
  upstream.route("POST", "/v1/messages", [&](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "application/json"}};
    r.stream = [](StreamWriter& w) {
      std::string piece(1024 * 1024, ' ');
      for (int i = 0; i < 65; ++i) {
        if (!w.write(piece)) return;
      }
      w.write("{}");
    };
    return r;
  });
  Response r = post(codex_request(false));
  EXPECT_EQ(r.result_int(), 502);
  std::string message(error_of(r).at("message").as_string());
  EXPECT_TRUE(message.starts_with("Qiro：网站的回复读不懂（")) << message;
}

// An empty input array cannot become Messages. The bridge answers 400 itself, logs the same reason
// with the model, and never calls the site.
TEST_F(ConversionTest, UnconvertibleRequestIs400AndLogged) {
  Response r = post(R"({"model":"claude-x","input":[]})");
  EXPECT_EQ(r.result_int(), 400);
  EXPECT_EQ(error_of(r).at("message"),
            "Qiro：这个请求转不成 Claude 的格式（Invalid request: cannot convert Codex request: "
            "empty messages）。");
  EXPECT_TRUE(logs.contains(
      "本机转换：claude-x 的请求转不成 Claude 的格式（Invalid request: cannot convert Codex "
      "request: empty messages）"));
  EXPECT_TRUE(upstream.requests().empty());
}

// A second bridge is pointed at a local port where the test starts no server. Its /responses path,
// without /v1, still converts, and the failed connection becomes 502 plus a log line naming the
// model.
TEST_F(ConversionTest, UnreachableSiteIs502AndLogged) {
  auto other = start_bridge_server(config_for("http://127.0.0.1:" + std::to_string(free_port())));
  ASSERT_TRUE(other.ok());
  RawClient client(other->port());
  Response r =
      client.request("POST", "/responses", {{"Authorization", "Bearer k"}}, codex_request(false));
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(error_of(r).at("message"), "Qiro：连不上网站，请检查网络后重试。");
  EXPECT_TRUE(logs.contains("本机转换：claude-sonnet-4-5 连不上网站"));
}

// A top-level anyOf in the parameters is reshaped for Claude. Sending the same tool twice yields
// one notice, so the bridge keeps track of tools already reported.
TEST_F(ConversionTest, RepairedSchemaIsLoggedOncePerTool) {
  const std::string tool =
      R"(,"tools":[{"type":"function","name":"pick","parameters":{"type":"object",)"
      R"("properties":{"a":{"type":"string"}},"anyOf":[{"required":["a"]},{"required":["b"]}]}}])";
  answer_with(Reply::json(200, kMessage));
  EXPECT_EQ(post(codex_request(false, tool)).result_int(), 200);
  EXPECT_EQ(post(codex_request(false, tool)).result_int(), 200);
  int count = 0;
  for (const auto& l : logs.lines()) {
    if (l.starts_with("本机转换：这些工具的参数格式按 Claude 的要求整理过：")) ++count;
  }
  EXPECT_EQ(count, 1);
}

// The site writes its event stream up to the first content delta, then waits on the gate. The
// client must already see response.created without response.completed, so converted events are
// forwarded as they come.
TEST_F(ConversionTest, StreamedAnswerArrivesPieceByPiece) {
  Gate rest;
  const std::string all = sse_message();
  const std::size_t cut = all.find("event: content_block_delta");
  upstream.route("POST", "/v1/messages", [&](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = [&](StreamWriter& w) {
      w.write(all.substr(0, cut));
      rest.wait();
      w.write(all.substr(cut));
    };
    return r;
  });
  RawClient client(port());
  client.send("POST", "/v1/responses", {{"Authorization", "Bearer k"}}, codex_request(true));
  client.start_stream();
  std::string first = client.read_body_until(1);
  // Reads one more byte each round until the created event has arrived.
  while (first.find("response.created") == std::string::npos) {
    first = client.read_body_until(first.size() + 1);
  }
  EXPECT_EQ(first.find("response.completed"), std::string::npos);
  rest.open();
  EXPECT_TRUE(client.read_to_end());
  EXPECT_NE(client.body().find("event: response.completed"), std::string::npos);
}

// While the site holds its stream open the bridge counts one active transfer. Closing the client
// must bring that to zero without the site finishing.
TEST_F(ConversionTest, ClientHangingUpCancelsTheConvertedStream) {
  auto finish = std::make_shared<Gate>();
  const std::string all = sse_message();
  const std::string head = all.substr(0, all.find("event: content_block_delta"));
  // The gate and head are held by value so the site's thread can outlive this test's locals. The
  // 60-second wait bounds how long the thread lingers.
  upstream.route("POST", "/v1/messages", [finish, head](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = [finish, head](StreamWriter& w) {
      w.write(head);
      finish->wait(std::chrono::seconds(60));
    };
    return r;
  });
  RawClient client(port());
  client.send("POST", "/v1/responses", {{"Authorization", "Bearer k"}}, codex_request(true));
  client.start_stream();
  std::string seen = client.read_body_until(1);
  while (seen.find("response.created") == std::string::npos) {
    seen = client.read_body_until(seen.size() + 1);
  }
  EXPECT_EQ(handle->active_transfers(), 1u);
  client.close();
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
  // Opening the gate lets the site's thread finish once the check is done.
  finish->open();
}

}  // namespace
}  // namespace qiro::bridge
