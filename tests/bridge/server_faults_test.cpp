// The bridge under faults: clients that stall or half-close, request framing that cannot be
// trusted, bad bytes in the site's headers, and streamed answers that fail part way. A real server
// on 127.0.0.1 in front of a scripted fake site.

#include "base/json.h"
#include "bridge/reply.h"
#include "bridge/server.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"
#include "platform/socket.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <system_error>
#include <vector>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

using FaultTest = BridgeFixture;

constexpr std::string_view kClaudeRequest =
    R"({"model":"claude-sonnet-4-5","input":"hello","stream":true})";
constexpr std::string_view kClaudeWholeRequest =
    R"({"model":"claude-sonnet-4-5","input":"hello","stream":false})";

void send_post(RawClient& client, std::string_view target, std::string_view body) {
  client.send("POST", target,
              {{"Authorization", "Bearer sk-test"}, {"Content-Type", "application/json"}},
              std::string(body));
}

// After a fault the bridge serves on: on a new connection, and on `client`'s when given.
void expect_serving(std::uint16_t port, RawClient* client = nullptr) {
  if (client) {
    EXPECT_EQ(client->request("GET", "/qiro/bridge").result_int(), 200);
  }
  RawClient other(port);
  EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
}

// A fault's text (it may quote a key) never reaches the log.
void expect_not_logged(const LogLines& lines, std::string_view secret) {
  for (const std::string& line : lines.lines()) {
    EXPECT_EQ(line.find(secret), std::string::npos) << line;
  }
}

// A site whose answers never come while the test runs.
class SilentSiteTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    for (std::string path : {"/v1/hang", "/v1/messages"}) {
      upstream.route("*", path, [gate = gate_](const RecordedRequest&) {
        gate->wait(std::chrono::seconds(60));
        return Reply::json(200, "{}");
      });
    }
  }
  void TearDown() override {
    gate_->open();
    FaultTest::TearDown();
  }
  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

TEST_F(SilentSiteTest, LeavingClientsAreCancelledAndNothingIsSentForThemLater) {
  struct Case {
    std::string name;
    std::string path;  // counted at the site
    bool convert;
    bool reset;  // leave with a reset instead of a plain close
  };
  const std::vector<Case> cases = {
      {"pass-through, close", "/v1/hang", false, false},
      {"pass-through, reset", "/v1/hang", false, true},
      {"conversion, close", "/v1/messages", true, false},
  };
  constexpr std::size_t kClients = 6;
  upstream.route("GET", "/v1/ok", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    upstream.clear_requests();
    std::vector<std::unique_ptr<RawClient>> clients;
    for (std::size_t i = 0; i < kClients; ++i) {
      clients.push_back(std::make_unique<RawClient>(port()));
      if (c.convert) {
        send_post(*clients.back(), "/v1/responses", kClaudeRequest);
      } else {
        clients.back()->send("GET", "/hang");
      }
    }
    // Every request reaches the site at once: none waits for another to end.
    ASSERT_TRUE(eventually([&] { return upstream.count("*", c.path) == kClients; }));
    EXPECT_EQ(handle->active_transfers(), kClients);
    std::this_thread::sleep_for(std::chrono::seconds(1));
    // The bridge keeps answering meanwhile, on its own route and from the site.
    RawClient other(port());
    EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
    EXPECT_EQ(other.request("GET", "/ok").body(), "ok");

    for (auto& client : clients) {
      if (c.reset) client->socket().set_option(asio::socket_base::linger(true, 0));
      client->close();
    }
    EXPECT_TRUE(
        eventually([&] { return handle->active_transfers() == 0; }, std::chrono::seconds(5)));
    // Nothing is sent later for the clients that are gone.
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    EXPECT_EQ(upstream.count("*", c.path), kClients);
  }
}

class TimeLimitTest : public BridgeFixture {
 protected:
  TimeLimitTest() {
    limits.header_timeout = std::chrono::milliseconds(400);
    limits.body_timeout = std::chrono::milliseconds(400);
    limits.idle_timeout = std::chrono::milliseconds(400);
  }
};

TEST_F(TimeLimitTest, StalledClientsAreCutOffWhileOthersAreServed) {
  upstream.route("POST", "/v1/echo",
                 [](const RecordedRequest& r) { return Reply::json(200, r.body); });
  struct Case {
    std::string name;
    std::string sent;  // then nothing more
  };
  const std::vector<Case> cases = {
      {"head never finished", "GET /qiro/bridge HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Slow: "},
      {"nothing sent at all", ""},
      {"body never finished",
       "POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 10\r\n\r\nabc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient slow(port());
    if (!c.sent.empty()) slow.send_raw(c.sent);
    // Others are served meanwhile.
    RawClient other(port());
    EXPECT_EQ(other.request("GET", "/qiro/bridge").result_int(), 200);
    auto started = std::chrono::steady_clock::now();
    EXPECT_TRUE(slow.closed_by_peer());
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  }
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(TimeLimitTest, IdleKeptAliveConnectionIsClosed) {
  RawClient client(port());
  EXPECT_EQ(client.request("GET", "/qiro/bridge").result_int(), 200);
  EXPECT_TRUE(client.closed_by_peer());
}

class ConnectionCapTest : public FaultTest {
 protected:
  ConnectionCapTest() { limits.max_connections = 8; }
};

TEST_F(ConnectionCapTest, InfoRouteAnswersPastTheCapOfStalledConnections) {
  std::vector<std::unique_ptr<RawClient>> stalled;
  for (int i = 0; i < 30; ++i) {
    stalled.push_back(std::make_unique<RawClient>(port()));
    stalled.back()->send_raw("GET /qiro/bridge HTTP/1.1\r\n");
  }
  RawClient probe(port());
  Response r = probe.request("GET", "/qiro/bridge");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(json::parse(r.body()).at("name"), "qiro-bridge");
  // The connection that waited longest made room.
  EXPECT_TRUE(stalled.front()->closed_by_peer());
}

TEST(ConnectionCap, FollowsTheDescriptorLimit) {
  EXPECT_EQ(connection_cap(256), 96u);
  EXPECT_EQ(connection_cap(1024), 480u);
  EXPECT_EQ(connection_cap(10), 8u);
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  std::size_t now = raise_descriptor_limit();
  if (before.rlim_max != RLIM_INFINITY) {
    EXPECT_EQ(now, before.rlim_max);
  }
}

TEST_F(FaultTest, HalfClosedClientGetsTheWholeAnswer) {
  upstream.route("GET", "/v1/slow", [](const auto&) {
    Reply r;
    r.delay = std::chrono::milliseconds(300);
    r.headers = {{"Content-Type", "text/plain"}};
    r.chunks = {{std::chrono::milliseconds(0), "first;"},
                {std::chrono::milliseconds(200), "second"}};
    return r;
  });
  upstream.route("POST", "/v1/messages", [](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = {
        {std::chrono::milliseconds(200),
         "event: message_start\ndata: {\"type\":\"message_start\",\"message\":{\"id\":\"m1\","
         "\"model\":\"claude-sonnet-4-5\",\"usage\":{\"input_tokens\":1}}}\n\n"},
        {std::chrono::milliseconds(200),
         "event: content_block_start\ndata: {\"type\":\"content_block_start\",\"index\":0,"
         "\"content_block\":{\"type\":\"text\",\"text\":\"\"}}\n\nevent: content_block_delta\n"
         "data: {\"type\":\"content_block_delta\",\"index\":0,\"delta\":{\"type\":\"text_delta\","
         "\"text\":\"hi\"}}\n\nevent: content_block_stop\ndata: {\"type\":\"content_block_stop\","
         "\"index\":0}\n\nevent: message_delta\ndata: {\"type\":\"message_delta\",\"delta\":"
         "{\"stop_reason\":\"end_turn\"},\"usage\":{\"output_tokens\":1}}\n\n"
         "event: message_stop\ndata: {\"type\":\"message_stop\"}\n\n"}};
    return r;
  });
  {
    RawClient client(port());
    client.send("GET", "/slow");
    client.socket().shutdown(tcp::socket::shutdown_send);
    std::string all = read_until_closed(client);
    EXPECT_NE(all.find("HTTP/1.1 200"), std::string::npos);
    EXPECT_TRUE(all.ends_with("6\r\nsecond\r\n0\r\n\r\n")) << all;
  }
  {
    RawClient client(port());
    send_post(client, "/v1/responses", kClaudeRequest);
    client.socket().shutdown(tcp::socket::shutdown_send);
    std::string all = read_until_closed(client);
    EXPECT_NE(all.find("response.output_text.delta"), std::string::npos);
    EXPECT_NE(all.find("response.completed"), std::string::npos);
    EXPECT_TRUE(all.ends_with("0\r\n\r\n"));
  }
}

TEST_F(FaultTest, TransferCodingsOtherThanAFinalChunkedAreRefused) {
  upstream.route("POST", "/v1/echo",
                 [](const RecordedRequest& r) { return Reply::json(200, r.body); });
  struct Case {
    std::string name;
    std::string codings;  // header lines
    int status;
  };
  const std::vector<Case> cases = {
      {"gzip only", "Transfer-Encoding: gzip\r\n", 400},
      {"chunked not last", "Transfer-Encoding: chunked, gzip\r\n", 400},
      {"chunked not last over two lines",
       "Transfer-Encoding: chunked\r\nTransfer-Encoding: gzip\r\n", 400},
      {"chunked twice", "Transfer-Encoding: chunked, chunked\r\n", 400},
      {"empty", "Transfer-Encoding: \r\n", 400},
      {"another coding before chunked", "Transfer-Encoding: gzip, chunked\r\n", 501},
  };
  // What follows the head would be read as a second request if the first were taken as
  // having no body.
  const std::string smuggled =
      "5\r\nhello\r\n0\r\n\r\nGET /v1/smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RawClient client(port());
    client.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\n" + c.codings + "\r\n" + smuggled);
    std::string all = read_until_closed(client);
    EXPECT_TRUE(all.starts_with("HTTP/1.1 " + std::to_string(c.status))) << all;
    EXPECT_NE(all.find("Connection: close"), std::string::npos);
    EXPECT_EQ(all.find("HTTP/1.1", 1), std::string::npos) << "a second answer followed";
  }
  EXPECT_TRUE(upstream.requests().empty());

  // A final chunked coding, in any letter case, frames the body.
  RawClient client(port());
  client.send_raw("POST /echo HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: Chunked\r\n\r\n" +
                  smuggled.substr(0, smuggled.find("GET")));
  Response r = client.read();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "hello");
}

// An exception that leaves a request's handling is answered with 502 and logged in one line by
// its kind: its message may hold a key, and never reaches the log. The bridge goes on serving.
// The log sink throws it where the handler logs an unreadable body.
TEST_F(FaultTest, AnExceptionInARequestIsLoggedByItsKindNeverItsMessage) {
  constexpr std::string_view kSecret = "sk-live-7f3a9c";
  const std::string secret(kSecret);
  const auto denied = std::make_error_code(std::errc::permission_denied);
  const boost::system::error_code refused = asio::error::connection_refused;
  struct Case {
    std::string name;
    std::function<void()> thrower;
    std::string kind;
  };
  const std::vector<Case> cases = {
      {"an exception", [secret] { throw std::runtime_error("GET /v1/models?key=" + secret); },
       "std::runtime_error"},
      {"a system error", [denied, secret] { throw std::system_error(denied, "Bearer " + secret); },
       "std::system_error（" + denied.message() + "）"},
      {"an Asio error",
       [refused, secret] { throw boost::system::system_error(refused, "Bearer " + secret); },
       "boost::system::system_error（" + refused.message() + "）"},
      {"anything else", [] { throw 7; }, "未知的异常"},
  };
  upstream.route("POST", "/v1/responses", [](const auto&) { return Reply::text(200, "passed"); });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    handle.reset();
    auto lines = std::make_shared<LogLines>();
    BridgeConfig config = config_for(upstream.origin());
    config.log_sink = [lines, thrower = c.thrower](std::string line) {
      if (line.starts_with("本机转换：收到一个读不懂的请求体")) thrower();
      lines->sink()(std::move(line));
    };
    auto started = start_bridge_server(config);
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());

    RawClient client(port());
    send_post(client, "/v1/responses", "{not json");
    Response r = client.read();
    EXPECT_EQ(r.result_int(), 502);
    // Served on, on the same connection and on a new one.
    expect_serving(port(), &client);

    const std::string expected = std::string(kRequestFaultLine) + c.kind;
    EXPECT_TRUE(lines->contains(expected)) << expected;
    expect_not_logged(*lines, kSecret);
  }
}

// A site body that hands on its first piece, then throws what `thrower` throws: a fault in the
// bridge while it streams an answer on, once the answer's head is out.
class FailingBody final : public BodyStream {
 public:
  FailingBody(std::unique_ptr<BodyStream> site, std::function<void()> thrower)
      : site_(std::move(site)), thrower_(std::move(thrower)) {}

  asio::awaitable<BodyPiece> next() override {
    if (passed_) thrower_();
    passed_ = true;
    BodyPiece piece = co_await site_->next();
    co_return piece;
  }
  std::optional<BodyPiece> ready_piece() override {
    if (passed_) return std::nullopt;
    std::optional<BodyPiece> piece = site_->ready_piece();
    if (piece) passed_ = true;
    return piece;
  }

 private:
  std::unique_ptr<BodyStream> site_;
  std::function<void()> thrower_;
  bool passed_ = false;
};

// A site that sends the first piece of each streamed answer, then holds it open until the test
// ends: the transfer lives on unless the bridge lets it go.
class FailingBodyTest : public FaultTest {
 protected:
  void SetUp() override {
    FaultTest::SetUp();
    auto streamed = [gate = gate_](std::string content_type, std::string first) {
      return [=](const RecordedRequest&) {
        Reply r;
        r.headers = {{"Content-Type", content_type}};
        r.stream = [=](StreamWriter& w) {
          w.write(first);
          gate->wait(std::chrono::seconds(60));
        };
        return r;
      };
    };
    upstream.route("GET", "/v1/stream", streamed("text/plain", "first;"));
    upstream.route("POST", "/v1/messages",
                   streamed("text/event-stream",
                            "event: message_start\ndata: {\"type\":\"message_start\",\"message\":"
                            "{\"id\":\"m1\",\"model\":\"claude-sonnet-4-5\"}}\n\n"));
  }
  void TearDown() override {
    gate_->open();
    FaultTest::TearDown();
  }

  // The bridge anew, its site's streamed answers failing as `fail` sets them up.
  void restart_with(const std::function<void(BridgeConfig&)>& fail,
                    const std::shared_ptr<LogLines>& lines) {
    handle.reset();
    BridgeConfig config = config_for(upstream.origin());
    config.log_sink = lines->sink();
    fail(config);
    auto started = start_bridge_server(config);
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }
  // Each site body it streams on failing after its first piece.
  void restart_failing(std::function<void()> thrower, const std::shared_ptr<LogLines>& lines) {
    restart_with(
        [&](BridgeConfig& config) {
          config.site_body_filter = [thrower](std::unique_ptr<BodyStream> site) {
            return std::make_unique<FailingBody>(std::move(site), thrower);
          };
        },
        lines);
  }
  // Taking in each `part` of the site's answers throwing what `thrower` throws.
  void restart_probing(SiteBytes part, std::function<void()> thrower,
                       const std::shared_ptr<LogLines>& lines) {
    restart_with(
        [&](BridgeConfig& config) {
          config.site_bytes_probe = [part, thrower](SiteBytes seen, std::string_view) {
            if (seen == part) thrower();
          };
        },
        lines);
  }

  // A converted stream that fails: it ends (no hang) with one response.failed and nothing of the
  // fault's text, and its transfer is let go. Answers the body.
  std::string read_failed_conversion(RawClient& client) {
    ReadDeadline deadline(client);
    send_post(client, "/v1/responses", kClaudeRequest);
    EXPECT_EQ(client.start_stream().get().result_int(), 200);
    EXPECT_TRUE(client.read_to_end());
    EXPECT_FALSE(deadline.fired());
    const std::string& body = client.body();
    std::size_t failed = body.find("event: response.failed\n");
    EXPECT_NE(failed, std::string::npos) << body;
    EXPECT_EQ(body.find("event: response.failed\n", failed + 1), std::string::npos) << body;
    EXPECT_EQ(body.find(kSecret), std::string::npos);
    expect_no_transfer();
    return body;
  }
  // A passed-through stream that fails: after `first` its connection closes (no hang), and its
  // transfer is let go.
  void read_failed_pass_through(RawClient& client, std::string_view first) {
    ReadDeadline deadline(client);
    client.send("GET", "/stream");
    EXPECT_EQ(client.start_stream().get().result_int(), 200);
    if (!first.empty()) {
      EXPECT_EQ(client.read_body_until(first.size()), first);
    }
    EXPECT_FALSE(client.read_to_end());
    EXPECT_FALSE(deadline.fired()) << "the bridge neither ended nor closed the stream";
    expect_no_transfer();
  }
  void expect_no_transfer() {
    EXPECT_TRUE(
        eventually([&] { return handle->active_transfers() == 0; }, std::chrono::seconds(5)));
  }

  // The log's lines about exceptions.
  static std::vector<std::string> fault_lines(const LogLines& lines) {
    std::vector<std::string> out;
    for (const std::string& line : lines.lines()) {
      if (line.find(" 意外中断：") != std::string::npos) out.push_back(line);
    }
    return out;
  }

  struct Fault {
    std::string name;
    std::function<void()> thrower;
    std::string kind;
  };
  // Its text may quote a key or the answer: it reaches neither the client nor the log.
  static constexpr std::string_view kSecret = "sk-live-7f3a9c";
  static std::vector<Fault> faults() {
    return {
        {"an exception", [] { throw std::runtime_error("Bearer " + std::string(kSecret)); },
         "std::runtime_error"},
        {"no memory", [] { throw std::bad_alloc(); }, "std::bad_alloc"},
    };
  }

  std::shared_ptr<Gate> gate_ = std::make_shared<Gate>();
};

// A converted stream that fails once its head is out ends as a failed stream: one
// response.failed and the end of the stream, its transfer let go at once, one log line naming
// the exception's kind. The bridge serves on, on that connection and on a new one.
TEST_F(FailingBodyTest, ConvertedStreamThatFailsEndsWithResponseFailed) {
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    auto lines = std::make_shared<LogLines>();
    restart_failing(f.thrower, lines);
    RawClient client(port());
    const std::string body = read_failed_conversion(client);
    EXPECT_NE(body.find("event: response.created\n"), std::string::npos) << body;
    EXPECT_NE(body.find("\"type\":\"stream_error\""), std::string::npos) << body;
    EXPECT_EQ(fault_lines(*lines),
              std::vector<std::string>{"本机转换：转换流式回复 意外中断：" + f.kind});
    expect_serving(port(), &client);
  }
}

// A passed-through stream cannot be ended in-band: one that fails once its head is out ends
// with its connection, its transfer let go at once, one log line naming the exception's kind.
// The bridge serves on.
TEST_F(FailingBodyTest, PassedThroughStreamThatFailsEndsWithTheConnection) {
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    auto lines = std::make_shared<LogLines>();
    restart_failing(f.thrower, lines);
    RawClient client(port());
    read_failed_pass_through(client, "first;");
    EXPECT_EQ(fault_lines(*lines),
              std::vector<std::string>{std::string(kRequestFaultLine) + f.kind});
    expect_not_logged(*lines, kSecret);
    expect_serving(port());
  }
}

// Taking the site's bytes in, inside libcurl's callback, throws (no memory left): nothing unwinds
// through libcurl. The transfer ends at once and is told once by its kind; the stream ends as
// a failed one (converted: response.failed and its end; passed through: the connection closes).
TEST_F(FailingBodyTest, TakingTheSitesBytesInThatThrowsEndsTheTransfer) {
  const std::string kLine = "本机转换：读取网站回复 意外中断：";
  for (const Fault& f : faults()) {
    SCOPED_TRACE(f.name);
    auto lines = std::make_shared<LogLines>();
    restart_probing(SiteBytes::body, f.thrower, lines);
    {
      SCOPED_TRACE("converted");
      RawClient client(port());
      (void)read_failed_conversion(client);
      EXPECT_EQ(client.request("GET", "/qiro/bridge").result_int(), 200);
    }
    {
      SCOPED_TRACE("passed through");
      RawClient client(port());
      read_failed_pass_through(client, "");
    }
    EXPECT_EQ(fault_lines(*lines), (std::vector<std::string>{kLine + f.kind, kLine + f.kind}));
    expect_not_logged(*lines, kSecret);
  }
}

// Taking the site's answer in throws (no memory left) before the bridge's reply has started: while
// a line of the site's head is taken in, or the body of an answer that is read whole. The client
// gets the bridge's own 502, which blames neither its network nor the site; the fault is logged
// once, by its kind; the transfer is let go, and the bridge serves on, on that connection too.
TEST_F(FailingBodyTest, TakingTheSitesAnswerInThatThrowsBeforeTheReplyIsTheBridgesOwnFault) {
  struct Case {
    std::string name;
    SiteBytes part;
    std::string method;
    std::string target;
    std::string_view body;
    bool site_refuses = false;  // the site answers 429: its error body is read whole
  };
  const std::vector<Case> cases = {
      {"head, converted stream", SiteBytes::head_line, "POST", "/v1/responses", kClaudeRequest},
      {"head, converted whole answer", SiteBytes::head_line, "POST", "/v1/responses",
       kClaudeWholeRequest},
      {"head, passed through", SiteBytes::head_line, "GET", "/stream", ""},
      {"body of a whole answer", SiteBytes::body, "POST", "/v1/responses", kClaudeWholeRequest},
      {"body of the site's refusal", SiteBytes::body, "POST", "/v1/responses", kClaudeRequest,
       true},
  };
  const std::string kLine = "本机转换：读取网站回复 意外中断：";
  for (const Fault& f : faults()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(f.name + ", " + c.name);
      auto lines = std::make_shared<LogLines>();
      restart_probing(c.part, f.thrower, lines);
      if (c.site_refuses) {
        upstream.script_once(
            "POST", "/v1/messages",
            Reply::json(429, R"({"error":{"type":"rate_limit_error","message":"slow down"}})"));
      }
      RawClient client(port());
      ReadDeadline deadline(client);
      if (c.method == "GET") {
        client.send(c.method, c.target);
      } else {
        send_post(client, c.target, c.body);
      }
      Response r = client.read();
      EXPECT_FALSE(deadline.fired());
      EXPECT_EQ(r.result_int(), 502);
      const std::string body = r.body();
      EXPECT_NE(body.find("网站的回复转不回来。"), std::string::npos) << body;
      EXPECT_EQ(body.find("请检查网络"), std::string::npos) << body;
      EXPECT_EQ(body.find(kSecret), std::string::npos) << body;
      expect_no_transfer();
      // Nothing but the fault: no line about the network or the site.
      std::vector<std::string> logged = lines->lines();
      std::erase_if(logged,
                    [](const std::string& l) { return l.starts_with("本机转换服务已启动"); });
      EXPECT_EQ(logged, std::vector<std::string>{kLine + f.kind});
      expect_serving(port(), &client);
    }
  }
}

TEST_F(FaultTest, SiteHeaderValuesWithControlBytesAreNotCopied) {
  upstream.route("GET", "/v1/odd", [](const auto&) {
    Reply r;
    r.raw = std::string(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nX-Bell: a\x07z\r\nX-Del: a\x7fz\r\n"
        "X-Esc: \x1b[31m\r\nX-Tab: a\tz\r\nX-Fine: ok\r\nContent-Length: 2\r\n\r\nhi");
    return r;
  });
  RawClient client(port());
  Response r = client.request("GET", "/odd");
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r.body(), "hi");
  EXPECT_EQ(r["X-Fine"], "ok");
  EXPECT_EQ(r["X-Tab"], "a\tz");
  EXPECT_EQ(r.count("X-Bell"), 0u);
  EXPECT_EQ(r.count("X-Del"), 0u);
  EXPECT_EQ(r.count("X-Esc"), 0u);
}

}  // namespace
}  // namespace qiro::bridge
