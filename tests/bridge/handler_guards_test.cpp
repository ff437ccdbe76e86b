/*
 * Table tests for the checks the bridge runs before any conversion: which callers it serves, which
 * requests it converts and which model ids count as Claude. They also cover how pass-through paths
 * are rewritten or refused, which headers are dropped each way, what counts as an event stream,
 * and the info route. Each check is a plain function tested case by case. Only the conversion gate
 * needs a BridgeState, whose log sink the fixture collects so log lines can be counted.
 */
#include "bridge/guards.h"
#include "bridge/handler.h"

#include <gtest/gtest.h>

namespace qiro::bridge {
namespace {

TEST(CallerCheck, HostAndOriginTable) {
  struct Case {
    std::optional<std::string> host;
    std::optional<std::string> origin;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:17861", std::nullopt, true},
      {"localhost:17861", std::nullopt, true},
      {"[::1]:17861", std::nullopt, true},
      {"localhost", std::nullopt, true},
      {"127.0.0.1", std::nullopt, true},
      {"[::1]", std::nullopt, false},  // cut at its last colon it leaves "[:"
      {"LOCALHOST:17861", std::nullopt, false},
      {"Localhost", std::nullopt, false},
      {"example.com", std::nullopt, false},
      {"127.0.0.1.evil.com:80", std::nullopt, false},
      {"evil.com:127.0.0.1", std::nullopt, false},
      {"", std::nullopt, false},
      {std::nullopt, std::nullopt, false},
      {"127.0.0.1:17861", "http://127.0.0.1:17861", false},
      {"127.0.0.1:17861", "", false},
      {"local\x01host", std::nullopt, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("<no host>") + " / " + c.origin.value_or("<no origin>"));
    HeaderList headers;
    // An empty optional leaves the header out, so a missing Host is tested apart from an empty
    // one.
    if (c.host) headers.emplace_back("Host", *c.host);
    if (c.origin) headers.emplace_back("Origin", *c.origin);
    auto refused = check_caller(headers);
    // No reply means allowed; a refusal is a ready 403 carrying a fixed forbidden error.
    EXPECT_EQ(!refused.has_value(), c.allowed);
    if (refused) {
      EXPECT_EQ(refused->status, 403u);
      auto body = json::parse(refused->body);
      EXPECT_EQ(body.at("error").at("type"), "forbidden");
      EXPECT_EQ(body.at("error").at("message"), "Qiro 的本机转换服务只接受这台电脑上的程序。");
    }
  }
}

// Runs the conversion gate on a new BridgeState whose log lines are kept in `logs` for counting.
class GateTest : public ::testing::Test {
 protected:
  GateTest() {
    state.log_sink = [this](std::string line) { logs.push_back(std::move(line)); };
  }
  GateDecision gate(std::string method, std::string target, std::string body,
                    HeaderList headers = {}) {
    return conversion_gate(state, BridgeRequest{std::move(method), std::move(target),
                                                std::move(headers), std::move(body)});
  }
  BridgeState state;
  std::vector<std::string> logs;
};

// A request is converted when it is an uppercase POST to one of four exact paths, with any query,
// carrying a JSON object whose model string is a Claude id after trimming and case folding. A
// trailing slash, another path, method or model, a non-string or missing model, a non-object body,
// or a duplicated member leaves it unconverted.
TEST_F(GateTest, Table) {
  const std::string claude = R"({"model":"claude-sonnet-4-5","input":"hi"})";
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    bool convert;
  };
  const std::vector<Case> cases = {
      {"POST", "/responses", claude, true},
      {"POST", "/v1/responses", claude, true},
      {"POST", "/responses/compact", claude, true},
      {"POST", "/v1/responses/compact", claude, true},
      {"POST", "/v1/responses?stream=1", claude, true},  // the query is not part of the gate
      {"POST", "/v1/responses/", claude, false},
      {"POST", "/v1/chat/completions", claude, false},
      {"GET", "/v1/responses", claude, false},
      {"PUT", "/v1/responses", claude, false},
      {"post", "/v1/responses", claude, false},
      {"POST", "/responses", R"({"model":"gpt-5"})", false},
      {"POST", "/responses", R"({"model":"  Claude-Opus-4 "})", true},
      {"POST", "/responses", R"({"model":42})", false},
      {"POST", "/responses", R"({"input":"no model"})", false},
      {"POST", "/responses", R"(["claude"])", false},
      {"POST", "/responses", R"({"model":"claude","model":"claude"})", false},  // duplicate
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target + " " + c.body);
    EXPECT_EQ(gate(c.method, c.target, c.body).convert, c.convert);
  }
  // Only the body with a duplicate member counts as unreadable.
  EXPECT_EQ(logs.size(), 1u);
}

// Bodies that are not JSON on a converting path are logged with their Content-Encoding, or a
// placeholder when there is none. On other paths they pass without a log line.
TEST_F(GateTest, UnreadableBodyIsLoggedWithItsEncoding) {
  EXPECT_FALSE(
      gate("POST", "/v1/responses", "\x1f\x8b binary", {{"Content-Encoding", "zstd"}}).convert);
  EXPECT_FALSE(gate("POST", "/responses", "not json").convert);
  ASSERT_EQ(logs.size(), 2u);
  EXPECT_EQ(logs[0],
            "本机转换：收到一个读不懂的请求体（content-encoding：zstd），没有转换，原样转发了");
  EXPECT_EQ(logs[1],
            "本机转换：收到一个读不懂的请求体（content-encoding：无），没有转换，原样转发了");
  // Not JSON outside the four paths: no log line.
  gate("POST", "/v1/files", "not json");
  EXPECT_EQ(logs.size(), 2u);
}

// 200 nested arrays go past the parser's depth limit, so the body is treated like unreadable JSON
// and logged once.
TEST_F(GateTest, TooDeepBodyCountsAsNotJson) {
  std::string deep =
      R"({"model":"claude-x","a":)" + std::string(200, '[') + std::string(200, ']') + "}";
  EXPECT_FALSE(gate("POST", "/responses", deep).convert);
  EXPECT_EQ(logs.size(), 1u);
}

// Ids are trimmed of spaces, the ideographic one included, and compared without case. A vendor
// prefix before claude, or an empty id, is refused.
TEST(ClaudeModel, Ids) {
  EXPECT_TRUE(is_claude_model_id("claude-3"));
  EXPECT_TRUE(is_claude_model_id(" CLAUDE "));
  EXPECT_TRUE(
      is_claude_model_id("\xE3\x80\x80"
                         "claude"));  // ideographic space trimmed
  EXPECT_FALSE(is_claude_model_id("anthropic/claude"));
  EXPECT_FALSE(is_claude_model_id(""));
}

// Paths go under /v1 unless they are exactly /v1 or begin with /v1/. So /v1x becomes /v1/v1x and
// /v1?x becomes /v1/v1?x, while /v1/models?x=1&y=2 stays as it is.
TEST(PassThroughTarget, Table) {
  struct Case {
    const char* in;
    const char* out;
  };
  const std::vector<Case> cases = {
      {"/models", "/v1/models"}, {"/v1", "/v1"}, {"/v1/models?x=1&y=2", "/v1/models?x=1&y=2"},
      {"/v1x", "/v1/v1x"},       {"/", "/v1/"},  {"/?q", "/v1/?q"},
      {"/v1?x", "/v1/v1?x"},
  };
  for (const auto& c : cases) EXPECT_EQ(pass_through_target(c.in), c.out) << c.in;
}

// Dot segments are refused whether written plainly or percent-encoded in either case, also when
// followed by an encoded slash or backslash. Names that merely contain dots, and dots in the
// query, are allowed. The asterisk form and absolute URLs are refused.
TEST(PassThroughTarget, DotSegmentsRefused) {
  const std::vector<std::pair<const char*, bool>> cases = {
      {"/v1/models", false},
      {"/v1/../admin", true},
      {"/v1/./models", true},
      {"/..", true},
      {"/v1/%2e%2e/admin", true},
      {"/v1/%2E%2e/admin", true},
      {"/v1/.%2E", true},
      {"/v1/%2e", true},
      {"/v1/..%2Fadmin", true},
      {"/v1/..%5cadmin", true},
      {"/v1/...", false},
      {"/v1/.hidden", false},
      {"/v1/a..b", false},
      {"/v1/models?path=../x", false},  // the query is not a path
      {"*", true},
      {"http://evil.example/v1", true},
  };
  for (const auto& [target, unsafe] : cases) {
    EXPECT_EQ(is_unsafe_pass_through_target(target), unsafe) << target;
  }
}

// Names match without case. Requests also lose Host, Cookie, Proxy-Authorization, Expect and
// Accept-Encoding, but keep Content-Encoding. Responses lose Content-Length and Content-Encoding
// but keep Set-Cookie and Location.
TEST(HeaderLists, RequestAndResponseDiffer) {
  for (auto name : {"Host", "TE", "trailer", "Upgrade", "connection", "Keep-Alive",
                    "content-length", "Accept-Encoding", "proxy-connection", "Transfer-Encoding",
                    "Proxy-Authorization", "Cookie", "Expect"}) {
    EXPECT_TRUE(drop_request_header(name)) << name;
  }
  for (auto name :
       {"Authorization", "Content-Type", "Content-Encoding", "User-Agent", "Accept", "X-Custom"}) {
    EXPECT_FALSE(drop_request_header(name)) << name;
  }
  for (auto name : {"te", "Trailer", "upgrade", "Connection", "keep-alive", "Content-Length",
                    "Content-Encoding", "transfer-encoding"}) {
    EXPECT_TRUE(drop_response_header(name)) << name;
  }
  for (auto name : {"Host", "Accept-Encoding", "Set-Cookie", "Content-Type", "Location"}) {
    EXPECT_FALSE(drop_response_header(name)) << name;
  }
}

// Letter case and parameters are ignored. An absent type, or one with a stray non-ASCII byte, is
// not an event stream.
TEST(EventStream, ContentTypes) {
  EXPECT_TRUE(is_event_stream("text/event-stream"));
  EXPECT_TRUE(is_event_stream("Text/Event-Stream; charset=utf-8"));
  EXPECT_FALSE(is_event_stream("application/json"));
  EXPECT_FALSE(is_event_stream(std::nullopt));
  EXPECT_FALSE(is_event_stream("text/event-stream\x80"));
}

// GET and HEAD on the exact path, with any query, reach the info route. bridge_info reports name,
// version and upstream as compact JSON in that order.
TEST(InfoRoute, ExactPathGetAndHead) {
  EXPECT_TRUE(is_info_route("GET", "/qiro/bridge"));
  EXPECT_TRUE(is_info_route("HEAD", "/qiro/bridge"));
  EXPECT_TRUE(is_info_route("GET", "/qiro/bridge?x=1"));
  EXPECT_FALSE(is_info_route("GET", "/qiro/bridge/"));
  EXPECT_FALSE(is_info_route("POST", "/qiro/bridge"));
  BridgeState state;
  state.version = "1.2.3";
  state.upstream = "https://site.example";
  BridgeReply r = bridge_info(state);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.body,
            R"({"name":"qiro-bridge","version":"1.2.3","upstream":"https://site.example"})");
}

}  // namespace
}  // namespace qiro::bridge
