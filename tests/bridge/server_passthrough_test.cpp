// The bridge end to end: a real server on 127.0.0.1, a raw client in front of it and a scripted
// fake site behind it.

#include "base/json.h"
#include "bridge/guards.h"
#include "bridge/server.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

using PassThroughTest = BridgeFixture;

// The fallback answers with the target the site received, so each case compares what the client
// asked for with where the bridge sent it. A target without the /v1 prefix gains it ("/" becomes
// "/v1/"), one that already has it is not prefixed twice ("/v1" stays "/v1"), and the query string
// travels unchanged.
TEST_F(PassThroughTest, PathsGoUnderV1) {
  upstream.fallback([](const RecordedRequest& r) { return Reply::text(200, r.target); });
  struct Case {
    const char* target;
    const char* upstream_target;
  };
  const std::vector<Case> cases = {
      {"/models", "/v1/models"},
      {"/v1", "/v1"},
      {"/v1/models?after=abc&limit=5", "/v1/models?after=abc&limit=5"},
      {"/responses/", "/v1/responses/"},
      {"/", "/v1/"},
  };
  // One client serves all five cases, so each answer must end cleanly on the kept-alive connection
  // before the next request can be read.
  RawClient client(port());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target);
    Response r = client.request("GET", c.target);
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), c.upstream_target);
  }
}

TEST_F(PassThroughTest, DotSegmentsAreRefusedBeforeTheSite) {
  // The targets hold a "..", a percent-encoded ".." or a single "." segment, and each is refused
  // with 400 by the bridge itself.
  for (const char* target : {"/v1/../admin", "/%2e%2e/secret", "/v1/models/./x"}) {
    SCOPED_TRACE(target);
    RawClient client(port());
    Response r = client.request("GET", target);
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_EQ(error_of(r).at("type"), "invalid_request_error");
  }
  // Checked after the loop: not one of the three targets, the encoded one included, reached the
  // site.
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(PassThroughTest, RequestHeadersAreCopiedInOrderWithoutHopByHopOnes) {
  upstream.route("POST", "/v1/files", [](const auto&) { return Reply::text(201, "ok"); });
  RawClient client(port());
  // The explicit length of 10 keeps the NUL byte inside the body; without it the literal would end
  // at "body".
  Response r = client.request("POST", "/v1/files",
                              {{"Authorization", "Bearer sk-client"},
                               {"X-First", "1"},
                               {"Cookie", "session=secret"},
                               {"Proxy-Authorization", "Basic abc"},
                               {"Accept-Encoding", "gzip"},
                               {"TE", "trailers"},
                               {"Content-Type", "application/octet-stream"},
                               {"Proxy-Connection", "keep-alive"},
                               {"X-Second", "2"},
                               {"Origin-Like", "x"}},
                              std::string("body\0bytes", 10));
  EXPECT_EQ(r.result_int(), 201);
  auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 1u);
  const RecordedRequest& seen = reqs[0];
  EXPECT_EQ(seen.body, std::string("body\0bytes", 10));
  EXPECT_EQ(seen.header("Authorization"), "Bearer sk-client");
  EXPECT_EQ(seen.header("Content-Type"), "application/octet-stream");
  // These five headers are absent at the site, while Authorization and Content-Type arrive exactly
  // as the client sent them.
  for (auto dropped :
       {"Cookie", "Proxy-Authorization", "Accept-Encoding", "TE", "Proxy-Connection"}) {
    EXPECT_FALSE(seen.header(dropped).has_value()) << dropped;
  }
  // The site sees its own Host, not the bridge's.
  EXPECT_EQ(seen.header("Host"), "127.0.0.1:" + std::to_string(upstream.port()));
  // Client headers keep their order.
  std::vector<std::string> order;
  // Only these four client headers are collected, so headers the site sees from other sources,
  // such as Host or Content-Length, do not affect the order being compared.
  for (const auto& [k, v] : seen.headers) {
    if (k.starts_with("X-") || k == "Authorization" || k == "Origin-Like") order.push_back(k);
  }
  EXPECT_EQ(order,
            (std::vector<std::string>{"Authorization", "X-First", "X-Second", "Origin-Like"}));
}

// The site's status 418 and its end-to-end headers reach the client, the two Set-Cookie values as
// two separate fields, while the Content-Encoding and Keep-Alive the site set are missing from the
// reply.
TEST_F(PassThroughTest, SiteAnswerKeepsStatusAndEndToEndHeaders) {
  upstream.route("GET", "/v1/thing", [](const auto&) {
    Reply r = Reply::text(418, "teapot", "text/plain");
    r.header("X-Request-Id", "abc").header("Set-Cookie", "a=1").header("Set-Cookie", "b=2");
    r.header("Content-Encoding", "identity").header("Keep-Alive", "timeout=5");
    return r;
  });
  RawClient client(port());
  Response r = client.request("GET", "/thing");
  EXPECT_EQ(r.result_int(), 418);
  EXPECT_EQ(r.body(), "teapot");
  EXPECT_EQ(r["X-Request-Id"], "abc");
  EXPECT_EQ(r[http::field::content_type], "text/plain");
  EXPECT_EQ(r.count(http::field::set_cookie), 2u);
  EXPECT_EQ(r.count(http::field::content_encoding), 0u);
  EXPECT_EQ(r.count(http::field::keep_alive), 0u);
}

// The 302 and its Location come back to the client as they are; a count of zero on /v1/elsewhere
// shows the bridge made no second request of its own.
TEST_F(PassThroughTest, RedirectIsReturnedNotFollowed) {
  upstream.route("GET", "/v1/moved", [](const auto&) {
    return Reply::text(302, "").header("Location", "/v1/elsewhere");
  });
  RawClient client(port());
  Response r = client.request("GET", "/moved");
  EXPECT_EQ(r.result_int(), 302);
  EXPECT_EQ(r[http::field::location], "/v1/elsewhere");
  EXPECT_EQ(upstream.count("GET", "/v1/elsewhere"), 0u);
}

// The site writes its second event only after the gate opens, and the test opens it only after
// reading the first. A bridge that held the answer until the site finished would never deliver
// those bytes, because the site cannot finish before the gate opens.
TEST_F(PassThroughTest, AnswerIsStreamedAsItArrives) {
  Gate second;
  upstream.route("POST", "/v1/chat/completions", [&](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = [&](StreamWriter& w) {
      w.write("data: one\n\n");
      second.wait();  // only sent once the client has seen the first piece
      w.write("data: two\n\n");
    };
    return r;
  });
  RawClient client(port());
  client.send("POST", "/v1/chat/completions", {{"Content-Type", "application/json"}}, "{}");
  auto& parser = client.start_stream();
  EXPECT_EQ(parser.get().result_int(), 200);
  EXPECT_EQ(parser.get()[http::field::content_type], "text/event-stream");
  // 11 is the length of "data: one\n\n": six bytes for "data: ", three for "one" and two newlines.
  EXPECT_EQ(client.read_body_until(11), "data: one\n\n");
  second.open();
  EXPECT_TRUE(client.read_to_end());
  EXPECT_EQ(client.body(), "data: one\n\ndata: two\n\n");
  // The connection stays usable after a streamed answer.
  upstream.route("GET", "/v1/models", [](const auto&) { return Reply::json(200, "[]"); });
  EXPECT_EQ(client.request("GET", "/models").body(), "[]");
}

TEST_F(PassThroughTest, SlowClientHoldsTheSiteBack) {
  // The site would send 96 MiB; the client reads nothing for a while.
  constexpr std::size_t kPiece = 64 * 1024;
  // 1536 pieces of 64 KiB make 98,304 KiB, the 96 MiB the site would send in all.
  constexpr std::size_t kPieces = 1536;
  // Shared with the site's thread, which may still be running when the test ends.
  auto sent = std::make_shared<std::atomic<std::size_t>>(0);
  upstream.route("GET", "/v1/big", [sent](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.stream = [sent](StreamWriter& w) {
      std::string piece(kPiece, 'z');
      for (std::size_t i = 0; i < kPieces; ++i) {
        // write returns false once the site's connection fails, and the loop stops there instead
        // of writing the remaining pieces.
        if (!w.write(piece)) return;
        *sent += kPiece;
      }
    };
    return r;
  });
  RawClient client(port());
  // A small receive buffer fills after little data, so the unread answer backs up into the bridge
  // and from there to the site sooner.
  client.socket().set_option(asio::socket_base::receive_buffer_size(64 * 1024));
  client.send("GET", "/big");
  client.start_stream();
  // Wait until the site stops making progress: it is held back by the full pipeline.
  std::size_t last = 0;
  int still = 0;
  // Each poll counts how many times in a row the sent total has not grown, and any progress resets
  // the count to zero; 30 still polls in a row is taken to mean the site is held back.
  ASSERT_TRUE(eventually([&] {
    std::size_t now = sent->load();
    still = now == last ? still + 1 : 0;
    last = now;
    return still >= 30;
  }));
  // While the client reads nothing, less than a quarter of the answer (24 MiB) may have left the
  // site, so the bridge is not pulling the whole answer into memory.
  EXPECT_LT(sent->load(), kPiece * kPieces / 4);
  // Once the client reads, every byte arrives, so the stall held the data back without dropping
  // any.
  EXPECT_TRUE(client.read_to_end());
  EXPECT_EQ(client.body().size(), kPiece * kPieces);
}

// The next request may arrive while the bridge waits for the site's answer to this one: the
// watch on the client reads it then, and it must be served after the answer, byte for byte. A
// lost request would leave the connection waiting; a short idle limit then ends it.
class PipelinedTest : public BridgeFixture {
 protected:
  // Both limits are set to 2 s, so a connection whose pipelined request was lost is closed soon
  // and the second read fails instead of waiting for the test's own timeout.
  PipelinedTest() { limits.idle_timeout = limits.header_timeout = std::chrono::seconds(2); }
};

TEST_F(PipelinedTest, ARequestSentDuringAnAnswerIsServedNext) {
  upstream.route("GET", "/v1/slow", [](const auto&) {
    Reply r = Reply::text(200, "first");
    r.delay = std::chrono::milliseconds(200);
    return r;
  });
  upstream.route("POST", "/v1/next",
                 [](const RecordedRequest& r) { return Reply::text(200, "second:" + r.body); });
  RawClient client(port());
  client.send("GET", "/slow");
  // The 50 ms pause puts the second request inside the site's 200 ms delay, while the first answer
  // is still outstanding.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  client.send("POST", "/next", {{"Content-Type", "text/plain"}}, "pipelined body");
  Response first = client.read();
  EXPECT_EQ(first.result_int(), 200);
  EXPECT_EQ(first.body(), "first");
  // The second answer echoes the pipelined body, so it was read in full and served after the
  // first, on the same connection.
  Response second = client.read();
  EXPECT_EQ(second.result_int(), 200);
  EXPECT_EQ(second.body(), "second:pipelined body");
}

// After its first event the site stays silent for up to 60 s. The test hangs up and expects the
// transfer to end without any further data from the site, then lets the site write again to see
// its connection fail.
TEST_F(PassThroughTest, ClientHangingUpCancelsASilentSite) {
  auto finish = std::make_shared<Gate>();
  auto write_failed = std::make_shared<std::atomic<bool>>(false);
  upstream.route("GET", "/v1/quiet", [finish, write_failed](const auto&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.stream = [finish, write_failed](StreamWriter& w) {
      w.write("data: hello\n\n");
      finish->wait(std::chrono::seconds(60));  // silent far longer than the test waits
      // The first write after the bridge hung up may still be buffered; a later one fails.
      for (int i = 0; i < 500 && !*write_failed; ++i) {
        *write_failed = !w.write("data: late\n\n");
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    return r;
  });
  RawClient client(port());
  client.send("GET", "/quiet");
  client.start_stream();
  EXPECT_EQ(client.read_body_until(13), "data: hello\n\n");
  // Exactly one transfer is live while this streamed answer is open.
  EXPECT_EQ(handle->active_transfers(), 1u);
  client.close();
  // The transfer ends although the site has sent nothing since.
  EXPECT_TRUE(eventually([&] { return handle->active_transfers() == 0; }));
  finish->open();
  // The site tries up to 500 writes, 10 ms apart, about 5 s in all; a failed one shows the bridge
  // closed its connection to the site.
  EXPECT_TRUE(eventually([&] { return write_failed->load(); }));
}

TEST_F(PassThroughTest, SiteBreakingOffMidBodyTruncatesTheReply) {
  upstream.route("GET", "/v1/broken", [](const auto&) {
    Reply r;
    // The head promises 100 bytes, but only the 5 bytes of "short" follow.
    r.raw = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100\r\n\r\nshort";
    return r;
  });
  RawClient client(port());
  client.send("GET", "/broken");
  client.start_stream();
  // read_to_end returns false because the reply ended before its length was reached, yet the 5
  // bytes that did arrive were passed on.
  EXPECT_FALSE(client.read_to_end());
  EXPECT_EQ(client.body(), "short");
}

TEST_F(PassThroughTest, UnreachableSiteIs502AndLogged) {
  std::uint16_t dead = free_port();
  // No server is started on this port, so the bridge cannot reach the site.
  auto other = start_bridge_server(config_for("http://127.0.0.1:" + std::to_string(dead)));
  ASSERT_TRUE(other.ok());
  RawClient client(other->port());
  Response r = client.request("GET", "/models?x=1");
  EXPECT_EQ(r.result_int(), 502);
  EXPECT_EQ(error_of(r).at("message"), "Qiro：连不上网站，请检查网络后重试。");
  EXPECT_EQ(error_of(r).at("type"), "server_error");
  // The logged path is "/models" without its "?x=1" query.
  EXPECT_TRUE(logs.contains("本机转换：转发 /models 时连不上网站"));
}

TEST_F(PassThroughTest, LoggedPathIsCut) {
  std::uint16_t dead = free_port();
  auto other = start_bridge_server(config_for("http://127.0.0.1:" + std::to_string(dead)));
  ASSERT_TRUE(other.ok());
  RawClient client(other->port());
  // The path is 501 characters long ("/" and 500 'p'); the log line holds only its first 200.
  std::string path = "/" + std::string(500, 'p');
  EXPECT_EQ(client.request("GET", path).result_int(), 502);
  EXPECT_TRUE(logs.contains("本机转换：转发 " + path.substr(0, 200) + " 时连不上网站"));
}

TEST_F(PassThroughTest, GuardsOverTheWire) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> headers;
    int status;
  };
  upstream.fallback([](const auto&) { return Reply::text(200, "site"); });
  // The cases show that "localhost" and "[::1]:1" pass, while "[::1]" without a port,
  // "LOCALHOST:1" in capitals, an empty Host and any Origin header are refused with 403.
  const std::vector<Case> cases = {
      {{}, 200},
      {{{"Host", "localhost"}}, 200},
      {{{"Host", "[::1]:1"}}, 200},
      {{{"Host", "[::1]"}}, 403},
      {{{"Host", "LOCALHOST:1"}}, 403},
      {{{"Host", ""}}, 403},  // no Host header at all
      {{{"Origin", "http://127.0.0.1"}}, 403},
  };
  for (const auto& c : cases) {
    RawClient client(port());
    Response r = client.request("GET", "/models", c.headers);
    EXPECT_EQ(r.result_int(), c.status);
    if (c.status == 403) {
      EXPECT_EQ(error_of(r).at("message"), "Qiro 的本机转换服务只接受这台电脑上的程序。");
      // After a 403 the bridge also closes the connection.
      EXPECT_TRUE(client.closed_by_peer());
    }
  }
  // Only the three cases answered 200 reached the site.
  EXPECT_EQ(upstream.count("GET", "/v1/models"), 3u);
}

TEST_F(PassThroughTest, BodyLimitIsExactly96MiB) {
  std::atomic<std::size_t> seen{0};
  upstream.route("POST", "/v1/uploads", [&](const RecordedRequest& r) {
    seen = r.body.size();
    return Reply::text(200, "stored");
  });
  {
    // A body of exactly kMaxRequestBody bytes is accepted and reaches the site whole; the next
    // block shows one byte more is refused.
    RawClient client(port());
    Response r = client.request("POST", "/uploads", {{"Content-Type", "application/octet-stream"}},
                                std::string(kMaxRequestBody, 'b'));
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(seen.load(), kMaxRequestBody);
  }
  {
    // Refused from the Content-Length alone, before the body is read.
    RawClient client(port());
    client.send_raw("POST /uploads HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: " +
                    std::to_string(kMaxRequestBody + 1) + "\r\n\r\n");
    Response r = client.read();
    EXPECT_EQ(r.result_int(), 413);
    EXPECT_EQ(error_of(r).at("message"), "请求太大了。");
    EXPECT_EQ(error_of(r).at("type"), "invalid_request_error");
  }
  {
    // Chunked: refused once the chunks pass the limit.
    RawClient client(port());
    client.send_raw(
        "POST /uploads HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n");
    std::string chunk(1024 * 1024, 'c');
    // "100000" is the hex chunk size 0x100000, which is 1,048,576 bytes, the length of chunk.
    std::string framed = "100000\r\n" + chunk + "\r\n";
    beast::error_code ec;
    // After 96 chunks the body equals the limit, and the 97th passes it. The loop stops at the
    // first write error, because the bridge may close the connection after refusing.
    for (int i = 0; i < 97 && !ec; ++i) {
      asio::write(client.socket(), asio::buffer(framed), ec);
    }
    Response r = client.read();
    EXPECT_EQ(r.result_int(), 413);
  }
  {
    // The caller check comes before the size check.
    RawClient client(port());
    // This Host is not accepted, so the oversized length never gets a 413: the refusal is 403.
    client.send_raw("POST /uploads HTTP/1.1\r\nHost: evil.example\r\nContent-Length: " +
                    std::to_string(kMaxRequestBody + 1) + "\r\n\r\n");
    EXPECT_EQ(client.read().result_int(), 403);
  }
}

TEST_F(PassThroughTest, MalformedBodyIs400AndVanishedClientIsDropped) {
  {
    RawClient client(port());
    // "zz" is not a hex chunk size, so the body cannot be parsed and the bridge answers 400.
    client.send_raw(
        "POST /uploads HTTP/1.1\r\nHost: 127.0.0.1\r\nTransfer-Encoding: chunked\r\n\r\n"
        "zz\r\nnot hex\r\n0\r\n\r\n");
    Response r = client.read();
    EXPECT_EQ(r.result_int(), 400);
    EXPECT_EQ(error_of(r).at("type"), "invalid_request_error");
  }
  {
    RawClient client(port());
    // The head promises 100 bytes, but the client sends 2 and then closes its sending side; the
    // bridge drops the connection without any reply.
    client.send_raw("POST /uploads HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 100\r\n\r\nab");
    client.socket().shutdown(tcp::socket::shutdown_send);
    EXPECT_TRUE(client.closed_by_peer());  // no reply at all
  }
  // Neither the malformed body nor the unfinished one reached the site.
  EXPECT_TRUE(upstream.requests().empty());
}

TEST_F(PassThroughTest, ExpectContinueIsAnswered) {
  upstream.route("POST", "/v1/files",
                 [](const RecordedRequest& r) { return Reply::text(200, r.body); });
  RawClient client(port());
  client.send_raw(
      "POST /files HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 5\r\nExpect: "
      "100-continue\r\n\r\n");
  // 25 bytes is the exact length of "HTTP/1.1 100 Continue\r\n\r\n", so the read takes the interim
  // reply and nothing more.
  std::string interim(25, '\0');
  asio::read(client.socket(), asio::buffer(interim));
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  // The body goes out only after the 100 Continue has been read, as a client honouring Expect
  // would send it.
  client.send_raw("hello");
  Response r = client.read();
  EXPECT_EQ(r.body(), "hello");
  // The expectation was met here; the site gets the whole body without it.
  auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_FALSE(reqs[0].header("Expect").has_value());
}

TEST_F(PassThroughTest, GateSendsOtherRequestsThrough) {
  upstream.fallback(
      [](const RecordedRequest& r) { return Reply::text(200, r.method + " " + r.target); });
  struct Case {
    const char* method;
    const char* target;
    std::string body;
    std::string expect;
  };
  // Each case stays on the pass-through road: a GET, a non-Claude model, a trailing slash, another
  // path, and a body that is not JSON. The site's echo shows the method and the /v1 target
  // arriving unchanged.
  const std::vector<Case> cases = {
      {"GET", "/v1/responses", "", "GET /v1/responses"},
      {"POST", "/responses", R"({"model":"gpt-5.1","input":"x"})", "POST /v1/responses"},
      {"POST", "/v1/responses/", R"({"model":"claude-x"})", "POST /v1/responses/"},
      {"POST", "/v1/other", R"({"model":"claude-x"})", "POST /v1/other"},
      {"POST", "/v1/responses", "plain text", "POST /v1/responses"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    RawClient client(port());
    // No Authorization: the key is only asked for on the conversion road.
    Response r = client.request(c.method, c.target, {}, c.body);
    EXPECT_EQ(r.result_int(), 200);
    EXPECT_EQ(r.body(), c.expect);
  }
  // The "plain text" body produces this log line and is forwarded as it was sent.
  EXPECT_TRUE(logs.contains(
      "本机转换：收到一个读不懂的请求体（content-encoding：无），没有转换，原样转发了"));
  // The non-Claude request kept the client's own key and body.
  upstream.clear_requests();
  RawClient client(port());
  client.request("POST", "/responses", {{"Authorization", "Bearer sk-own"}},
                 R"({"model":"gpt-5.1"})");
  auto reqs = upstream.requests();
  ASSERT_EQ(reqs.size(), 1u);
  EXPECT_EQ(reqs[0].header("Authorization"), "Bearer sk-own");
  EXPECT_EQ(reqs[0].body, R"({"model":"gpt-5.1"})");
}

TEST_F(PassThroughTest, ClaudeRequestWithoutKeyIs401) {
  RawClient client(port());
  // The model name has spaces around it and capitals, yet it still counts as a Claude model. With
  // no key the bridge answers 401 before calling the site, and the query string does not change
  // that.
  Response r = client.request("POST", "/v1/responses?x=1", {},
                              R"({"model":" Claude-Sonnet-4 ","input":"hi"})");
  EXPECT_EQ(r.result_int(), 401);
  EXPECT_EQ(error_of(r).at("code"), "invalid_api_key");
  EXPECT_EQ(error_of(r).at("message"), "请求里没有带密钥。请在 Qiro 里重新执行一键配置。");
  EXPECT_TRUE(upstream.requests().empty());
}

// The client speaks HTTP/1.0, so the reply uses no chunked framing and ends when the connection
// closes; the status line still says HTTP/1.1.
TEST_F(PassThroughTest, Http10ClientGetsACloseDelimitedStream) {
  upstream.route("GET", "/v1/stream", [](const auto&) {
    Reply r;
    r.chunks = {{std::chrono::milliseconds(0), "abc"}, {std::chrono::milliseconds(0), "def"}};
    return r;
  });
  RawClient client(port());
  client.send_raw("GET /stream HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n");
  std::string all = read_until_closed(client);
  EXPECT_TRUE(all.starts_with("HTTP/1.1 200"));
  EXPECT_EQ(all.find("chunked"), std::string::npos);
  // Both pieces of the answer follow the head directly, with no chunk sizes between them.
  EXPECT_TRUE(all.ends_with("\r\n\r\nabcdef"));
}

TEST_F(PassThroughTest, HeadAnswerHasNoBody) {
  upstream.route("HEAD", "/v1/files/1",
                 [](const auto&) { return Reply::text(200, "").header("X-Size", "1234"); });
  RawClient client(port());
  client.send("HEAD", "/files/1");
  // A HEAD reply has no body, so only the head is read.
  Response r = client.read_head_only();
  EXPECT_EQ(r.result_int(), 200);
  EXPECT_EQ(r["X-Size"], "1234");
  EXPECT_EQ(r.count(http::field::transfer_encoding), 0u);
  // Nothing followed the head: the connection carries the next request cleanly.
  upstream.route("GET", "/v1/models", [](const auto&) { return Reply::json(200, "[]"); });
  // The next answer on the same connection comes back intact, so no stray bytes followed the HEAD
  // reply's head.
  EXPECT_EQ(client.request("GET", "/models").body(), "[]");
}

}  // namespace
}  // namespace qiro::bridge
