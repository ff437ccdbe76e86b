/*
 * Checks the bridge's error and reply helpers: the JSON error envelope and its key order, the
 * event-stream reply and its 502 fallback, how a site's error body becomes a message, type and
 * code, how a key is taken from the Authorization header, and the texts for network and proxy
 * failures. Most checks run a table of cases, each named in a SCOPED_TRACE so a failure shows
 * which row broke.
 */
#include "bridge/error_replies.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

// Parses a reply's body as JSON, so a test can check one field instead of the whole text.
json::value body_of(const BridgeReply& r) {
  return json::parse(r.body);
}

TEST(ErrorEnvelope, KeysInOrderWithNullParamAndCode) {
  BridgeReply r = error_envelope_response(401, "请求里没有带密钥。请在 Qiro 里重新执行一键配置。",
                                          "invalid_request_error", std::string("invalid_api_key"));
  EXPECT_EQ(r.status, 401u);
  ASSERT_EQ(r.headers.size(), 1u);
  EXPECT_EQ(r.headers[0].first, "Content-Type");
  EXPECT_EQ(r.headers[0].second, "application/json");
  // Compared as exact text, so the key order message, type, code, param is checked as well as the
  // values.
  EXPECT_EQ(r.body, R"({"error":{"message":"请求里没有带密钥。请在 Qiro 里重新执行一键配置。",)"
                    R"("type":"invalid_request_error","code":"invalid_api_key","param":null}})");

  // Without a code argument, code is written as null, just like param.
  BridgeReply without = error_envelope_response(403, "m", "forbidden");
  EXPECT_EQ(without.body,
            R"({"error":{"message":"m","type":"forbidden","code":null,"param":null}})");
}

TEST(SseResponse, HeadersAndMissingStream) {
  // A stream that ends on its first read; only the reply's head is checked here, not its body.
  struct Empty : BodyStream {
    boost::asio::awaitable<BodyPiece> next() override { co_return BodyPiece::end(); }
  };
  BridgeReply r = sse_response(std::make_unique<Empty>());
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers,
            (HeaderList{{"Content-Type", "text/event-stream"}, {"Cache-Control", "no-cache"}}));
  EXPECT_NE(r.stream, nullptr);

  // With no stream to send, the reply is a 502 error envelope instead of an event stream.
  BridgeReply failed = sse_response(nullptr);
  EXPECT_EQ(failed.status, 502u);
  EXPECT_EQ(body_of(failed).at("error").at("message"), "回复转不回来。");
}

// One row of the upstream-error table: the site's status and body, and the message, type and code
// expected back, with code nullopt where none should be set.
struct MapCase {
  const char* name;
  unsigned status;
  std::string body;
  std::string message;
  std::string type;
  std::optional<std::string> code;
};

TEST(MapUpstreamError, Table) {
  const std::string thousand(1000, 'x');
  // Rules the rows pin down: a non-blank error.message or error string wins and is kept untrimmed;
  // a blank one falls to the whole body text, never the top-level message, which is used only when
  // error is absent or of another type; type comes from error.type even when empty, else
  // server_error; code is kept only as a non-empty string, or becomes context_length_exceeded for
  // a too-long prompt, context window or maximum phrase; plain text is trimmed, cut to 300
  // characters, and has invalid UTF-8 replaced.
  const std::vector<MapCase> cases = {
      {"error object with type and message", 400,
       R"({"error":{"type":"overloaded_error","message":"busy"}})", "busy", "overloaded_error",
       std::nullopt},
      {"prompt too long keeps type", 400,
       R"({"error":{"type":"invalid_request_error","message":"prompt is too long: 300000 tokens"}})",
       "prompt is too long: 300000 tokens", "invalid_request_error", "context_length_exceeded"},
      {"top-level message only", 500, R"({"message":"boom"})", "boom", "server_error",
       std::nullopt},
      {"error is a string", 500, R"({"error":"bad things"})", "bad things", "server_error",
       std::nullopt},
      {"html page", 502, "  <html><body>Bad gateway</body></html>", "网站返回了 HTTP 502",
       "server_error", std::nullopt},
      {"empty body", 503, "", "网站返回了 HTTP 503", "server_error", std::nullopt},
      {"plain text cut to 300 characters", 500, thousand, std::string(300, 'x'), "server_error",
       std::nullopt},
      {"context window in capitals", 400, R"({"error":{"message":"Exceeds CONTEXT WINDOW"}})",
       "Exceeds CONTEXT WINDOW", "server_error", "context_length_exceeded"},
      {"numeric code is no code", 400, R"({"error":{"message":"m","type":"t","code":42}})", "m",
       "t", std::nullopt},
      {"empty code is no code", 400, R"({"error":{"message":"m","code":""}})", "m", "server_error",
       std::nullopt},
      {"string code kept", 429, R"({"error":{"message":"slow down","code":"rate_limit"}})",
       "slow down", "server_error", "rate_limit"},
      {"empty type string is kept", 400, R"({"error":{"message":"m","type":""}})", "m", "",
       std::nullopt},
      {"blank error message falls to body text, not top-level message", 400,
       R"({"error":{"message":"  "},"message":"top"})",
       R"({"error":{"message":"  "},"message":"top"})", "server_error", std::nullopt},
      {"blank error string falls to body text", 400, R"({"error":" ","message":"top"})",
       R"({"error":" ","message":"top"})", "server_error", std::nullopt},
      {"error of another type still decides the type", 400, R"({"error":5,"message":"top"})", "top",
       "server_error", std::nullopt},
      {"message kept untrimmed", 400, R"({"error":{"message":" spaced "}})", " spaced ",
       "server_error", std::nullopt},
      {"plain text is trimmed", 500, "\n  oops  \n", "oops", "server_error", std::nullopt},
      {"invalid UTF-8 replaced", 500, "bad \xff byte", "bad \xEF\xBF\xBD byte", "server_error",
       std::nullopt},
      {"maximum tokens phrase", 400, R"({"message":"input exceeds the maximum allowed"})",
       "input exceeds the maximum allowed", "server_error", "context_length_exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    UpstreamErrorInfo info = map_upstream_error(c.status, c.body);
    EXPECT_EQ(info.message, c.message);
    EXPECT_EQ(info.type, c.type);
    EXPECT_EQ(info.code, c.code);
  }
}

// Two hundred nested arrays are not taken as JSON, so the body is handled as plain text and cut to
// its first 300 characters.
TEST(MapUpstreamError, DeepJsonCountsAsText) {
  std::string deep(200, '[');
  deep += std::string(200, ']');
  UpstreamErrorInfo info = map_upstream_error(500, deep);
  EXPECT_EQ(info.message, deep.substr(0, 300));
  EXPECT_EQ(info.type, "server_error");
}

TEST(MapUpstreamError, PlainTextCutCountsCharacters) {
  std::string text;
  for (int i = 0; i < 400; ++i) text += "字";
  UpstreamErrorInfo info = map_upstream_error(500, text);
  // The cut counts characters, not bytes: each of these is three bytes in UTF-8, so 300 kept
  // characters make 900 bytes.
  EXPECT_EQ(info.message.size(), 300u * 3);
}

TEST(BearerToken, Table) {
  struct Case {
    std::optional<std::string> header;
    std::optional<std::string> key;
  };
  // The header is found under a lower-case name; after spaces and tabs are trimmed, the prefix is
  // stripped as "Bearer" or "bearer" but not "BEARER", and any other value comes back whole. A
  // value that is blank after trimming, or that holds a non-ASCII byte, gives no key.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt},
      {"Bearer  sk-abc  ", "sk-abc"},
      {"bearer sk-abc", "sk-abc"},
      {"BEARER sk-abc", "BEARER sk-abc"},
      {"Basic abc", "Basic abc"},
      {"sk-plain", "sk-plain"},
      {"Bearer ", "Bearer"},  // trimmed to six bytes: nothing to strip
      {"   ", std::nullopt},
      {"Bearer \t ", "Bearer"},
      {"Bearer sk-\xE5\xAD\x97", std::nullopt},  // non-ASCII byte: no key
      {"\tBearer x\t", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header.value_or("<none>"));
    // Another header comes first, so the lookup has to search the list rather than take its first
    // entry.
    HeaderList headers = {{"Host", "127.0.0.1"}};
    if (c.header) headers.emplace_back("authorization", *c.header);
    EXPECT_EQ(bearer_token(headers), c.key);
  }
}

// Each transport failure has its own description; the reply wraps it in a 502 server_error
// envelope with a prefix and advice to check the network.
TEST(NetworkError, DescriptionsAndReply) {
  EXPECT_EQ(describe_network_error(TransportFailure::timeout), "连接网站超时");
  EXPECT_EQ(describe_network_error(TransportFailure::connect), "连不上网站");
  EXPECT_EQ(describe_network_error(TransportFailure::other), "和网站的连接出了问题");
  BridgeReply r = network_error_response(TransportFailure::connect);
  EXPECT_EQ(r.status, 502u);
  EXPECT_EQ(body_of(r).at("error").at("message"), "Qiro：连不上网站，请检查网络后重试。");
  EXPECT_EQ(body_of(r).at("error").at("type"), "server_error");
}

// The text is a fixed label for the error's kind, followed by its detail.
TEST(ProxyErrorText, Forms) {
  EXPECT_EQ(ProxyError::invalid_request("x").to_string(), "Invalid request: x");
  EXPECT_EQ(ProxyError::transform("y").to_string(), "Transform error: y");
}

}  // namespace
}  // namespace qiro::bridge
