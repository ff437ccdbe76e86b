/*
 * Exercises HttpClient against a local TestHttpServer, which records every request it receives and
 * plays scripted replies. The tests cover how a request is built (headers, JSON body, query
 * encoding, refusal of line breaks in headers), body caps, error kinds and the user-facing texts
 * network_error gives them, and whole-call, per-request and read time-outs. They also cover
 * redirect limits and the allow_redirect hook, streaming callbacks, cancellation through request
 * and owner stop tokens, and proxy bypass for loopback. Most tests build their own server and
 * client; the fixture supplies one pair plus a helper that turns a path into a request.
 */
#include "net/http_client.h"

#include "fakes/test_http_server.h"
#include "quick_options.h"

#include <gtest/gtest.h>

#include <boost/asio/ip/tcp.hpp>

#include <cstdlib>
#include <functional>
#include <future>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

namespace qiro {
namespace {

using test::Chunk;
using test::quick_options;
using test::RecordedRequest;
using test::Reply;
using test::StreamWriter;
using test::TestHttpServer;
using namespace std::chrono_literals;

// The server is declared before the client, so members are destroyed in reverse order and the
// client goes first.
class HttpClientTest : public ::testing::Test {
 protected:
  TestHttpServer server;
  HttpClient client{quick_options()};

  // Leaves the method at its default, which the routes in these tests receive as GET.
  HttpRequest get(std::string path) {
    HttpRequest r;
    r.url = server.origin() + path;
    return r;
  }
};

// The handler echoes the request body with status 201. Two Set-Cookie headers, separated by
// another header, must both come back in the order sent.
TEST_F(HttpClientTest, SendsHeadersAndBodyAndKeepsRepeatedSetCookieInOrder) {
  server.route("POST", "/echo", [](const RecordedRequest& r) {
    return Reply::json(201, r.body)
        .header("Set-Cookie", "a=1; Path=/")
        .header("X-Other", "x")
        .header("Set-Cookie", "session=b; HttpOnly");
  });
  HttpRequest req = get("/echo");
  req.method = "POST";
  req.header("Accept", "application/json").header("New-Api-User", "42");
  req.json_body(R"({"k":"v"})");
  auto r = client.send(req);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->status, 201);
  EXPECT_EQ(r->body, R"({"k":"v"})");
  // The lower-case lookup name still finds headers sent as "Set-Cookie".
  EXPECT_EQ(header_values(r->headers, "set-cookie"),
            (std::vector<std::string>{"a=1; Path=/", "session=b; HttpOnly"}));
  // requests() lists what the server received, in order; the last check requires the body to have
  // gone without an Expect header.
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.header("new-api-user"), "42");
  // json_body also set Content-Type to application/json.
  EXPECT_EQ(seen.header("Content-Type"), "application/json");
  EXPECT_FALSE(seen.header("Expect"));
}

TEST_F(HttpClientTest, AppendsQueryPairsFormEncodedInOrder) {
  server.route("GET", "/q", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  HttpRequest req = get("/q");
  // Pairs are form-encoded in the order given: a space becomes "+", "&" becomes "%26", and each
  // UTF-8 byte of the non-ASCII text becomes a %XX escape. That gives the exact string below,
  // which the server decodes back to "a b&c".
  req.query = {{"group", "a b&c"}, {"p", "1"}, {"name", "中文"}};
  ASSERT_TRUE(client.send(req).ok());
  auto seen = server.requests().at(0);
  EXPECT_EQ(seen.query, "group=a+b%26c&p=1&name=%E4%B8%AD%E6%96%87");
  EXPECT_EQ(seen.query_param("group"), "a b&c");
}

TEST_F(HttpClientTest, BodyBeyondCapIsTooLarge) {
  server.route("GET", "/big",
               [](const RecordedRequest&) { return Reply::text(200, std::string(100'000, 'x')); });
  HttpRequest req = get("/big");
  // A 1000-byte cap turns the 100000-byte body into TooLarge, while a cap equal to the body size
  // succeeds, so the cap is inclusive.
  req.body_cap = 1000;
  auto r = client.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::TooLarge);
  req.body_cap = 100'000;
  EXPECT_TRUE(client.send(req).ok());
}

TEST_F(HttpClientTest, HeaderWithLineBreakIsRefusedBeforeSending) {
  HttpRequest req = get("/x");
  // A CR LF inside a header value is refused as Other before any connection, so the server records
  // no request at all.
  req.header("Cookie", "session=abc\r\nX-Injected: 1");
  auto r = client.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Other);
  EXPECT_EQ(server.requests().size(), 0u);
}

TEST(HttpClientErrors, ClosedPortIsConnectFailure) {
  // Binding to port 0 yields a free port; the acceptor closes at the end of the block, so
  // connecting to that port is refused.
  std::uint16_t port;
  {
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor a(io, {boost::asio::ip::make_address("127.0.0.1"), 0});
    port = a.local_endpoint().port();
  }
  HttpClient client(quick_options());
  HttpRequest req;
  req.url = "http://127.0.0.1:" + std::to_string(port) + "/";
  auto r = client.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Connect);
  // network_error maps the transport kind to an AppError whose message is the text the user sees.
  EXPECT_EQ(network_error(r.error()).message, "连不上服务器，请检查网络或代理设置。");
}

TEST(HttpClientErrors, SlowReplyBeyondTotalTimeoutIsTimeout) {
  TestHttpServer server;
  server.route("GET", "/slow", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    r.delay = 1500ms;
    return r;
  });
  HttpClientOptions o = quick_options();
  // A reply delayed 1500ms against a 200ms whole-transfer limit must end as Timeout well before
  // the reply is sent.
  o.total_timeout = 200ms;
  HttpClient client(o);
  HttpRequest req;
  req.url = server.origin() + "/slow";
  auto r = client.send(req);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Timeout);
  EXPECT_EQ(network_error(r.error()).message, "连接超时，请检查网络后重试。");
}

TEST(HttpClientErrors, RequestTimeoutLimitsOneRequestOfAClientWithoutOne) {
  TestHttpServer server;
  server.route("GET", "/slow", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "late");
    r.delay = 1500ms;
    return r;
  });
  // Default options plus a connect time-out only, so the client has no whole-transfer limit;
  // send's second argument supplies one for that call alone.
  HttpClientOptions o;
  o.connect_timeout = 2s;
  HttpClient client(o);
  HttpRequest req;
  req.url = server.origin() + "/slow";
  auto r = client.send(req, 200ms);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Timeout);
  // The same client without the request's own limit waits for the slow answer.
  auto slow = client.send(req);
  ASSERT_TRUE(slow.ok());
  EXPECT_EQ(slow->body, "late");
}

// read_timeout counts the silence between arrivals. "/stall" goes quiet for 2500ms after its first
// chunk, past the 1s limit. "/steady" sends every 400ms for about 2.4s in all, longer than the
// limit but never silent for 1s.
TEST(HttpClientErrors, ReadStallEndsAStreamThatStopsSendingButNotOneThatKeepsSending) {
  TestHttpServer server;
  server.route("GET", "/stall", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "");
    r.chunks = {{0ms, "first"}, {2500ms, "late"}};
    return r;
  });
  server.route("GET", "/steady", [](const RecordedRequest&) {
    Reply r = Reply::text(200, "");
    for (int i = 0; i < 6; ++i) r.chunks.push_back({400ms, "x"});
    return r;
  });
  HttpClientOptions o;
  o.connect_timeout = 2s;
  o.read_timeout = 1s;  // no whole-transfer limit
  HttpClient client(o);
  std::string got;
  HttpStreamHandlers h;
  h.on_chunk = [&](std::string_view c) {
    got.append(c);
    return true;
  };
  HttpRequest req;
  req.url = server.origin() + "/stall";
  auto stalled = client.send_streaming(req, h);
  ASSERT_FALSE(stalled.ok());
  EXPECT_EQ(stalled.error().kind, TransportError::Timeout);
  // Data that arrived before the stall had already been handed to on_chunk.
  EXPECT_EQ(got, "first");
  got.clear();
  req.url = server.origin() + "/steady";
  auto steady = client.send_streaming(req, h);
  ASSERT_TRUE(steady.ok());
  EXPECT_EQ(got, "xxxxxx");
}

// Only Timeout and Connect have their own texts; the other kinds share one general message, and
// every error carries code "network".
TEST(HttpClientErrors, NetworkErrorTexts) {
  struct Case {
    TransportError kind;
    const char* message;
  } cases[] = {
      {TransportError::Timeout, "连接超时，请检查网络后重试。"},
      {TransportError::Connect, "连不上服务器，请检查网络或代理设置。"},
      {TransportError::Other, "网络请求没有成功，请稍后重试。"},
      {TransportError::Cancelled, "网络请求没有成功，请稍后重试。"},
      {TransportError::TooLarge, "网络请求没有成功，请稍后重试。"},
  };
  for (const auto& c : cases) {
    auto e = network_error(HttpError{c.kind, ""});
    EXPECT_EQ(e.code, "network");
    // transport_error_name labels a failing case by its kind.
    EXPECT_EQ(e.message, c.message) << transport_error_name(c.kind);
  }
}

// A chain /r0 -> /r1 -> /r2 -> /r3 -> /end.
void add_chain(TestHttpServer& server) {
  for (int i = 0; i < 4; ++i) {
    // The last hop points at /end, which answers 200; every hop answers 302 with a relative
    // Location.
    std::string next = i == 3 ? "/end" : "/r" + std::to_string(i + 1);
    server.route("GET", "/r" + std::to_string(i), [next](const RecordedRequest&) {
      return Reply::text(302, "moved").header("Location", next);
    });
  }
  server.route("GET", "/end", [](const RecordedRequest&) { return Reply::text(200, "end"); });
}

TEST(HttpClientRedirects, NotFollowedWithoutPermission) {
  TestHttpServer server;
  add_chain(server);
  HttpClient client(quick_options());
  HttpRequest req;
  req.url = server.origin() + "/r3";
  // With quick_options unchanged, the 302 comes back as the answer, its Location intact, and /end
  // is never asked for.
  auto r = client.send(req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(header_value(r->headers, "location"), "/end");
  EXPECT_EQ(server.count("GET", "/end"), 0u);
}

TEST(HttpClientRedirects, AtMostMaxHopsThenTheRedirectAnswerComesBack) {
  TestHttpServer server;
  add_chain(server);
  HttpClientOptions o = quick_options();
  o.max_redirects = 2;
  HttpClient client(o);
  HttpRequest req;
  req.url = server.origin() + "/r2";  // r2 -> r3 -> end: two hops
  auto r = client.send(req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->body, "end");
  // effective_url is the address that gave the final answer, not the one requested.
  EXPECT_EQ(r->effective_url, server.origin() + "/end");

  req.url = server.origin() + "/r1";  // r1 -> r2 -> r3, the third redirect is handed back
  r = client.send(req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->effective_url, server.origin() + "/r3");
}

TEST(HttpClientRedirects, EachHopAskedWithVisitedList) {
  TestHttpServer server;
  add_chain(server);
  std::vector<std::vector<std::string>> asked;
  HttpClientOptions o = quick_options();
  o.max_redirects = 5;
  // The hook is asked before each hop with the target and the URLs visited so far, starting with
  // the requested one. The first call sees /r1, the second /r1 and /r2. Refusing the hop to /r3
  // hands back the 302 from /r2.
  o.allow_redirect = [&](std::string_view target, const std::vector<std::string>& visited) {
    asked.push_back(visited);
    return target.find("/r3") == std::string_view::npos;  // refuse the hop to r3
  };
  HttpClient client(o);
  HttpRequest req;
  req.url = server.origin() + "/r1";
  auto r = client.send(req);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(r->status, 302);
  EXPECT_EQ(r->effective_url, server.origin() + "/r2");
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], (std::vector<std::string>{server.origin() + "/r1", server.origin() + "/r2"}));
}

// A 307 to another server, on a different port and therefore a different origin, must drop
// Authorization but keep the other headers.
TEST(HttpClientRedirects, CredentialsDroppedOnCrossOriginHop) {
  TestHttpServer a, b;
  a.route("GET", "/go", [&](const RecordedRequest&) {
    return Reply::text(307, "").header("Location", b.origin() + "/land");
  });
  b.route("GET", "/land", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  HttpClientOptions o = quick_options();
  o.max_redirects = 2;
  HttpClient client(o);
  HttpRequest req;
  req.url = a.origin() + "/go";
  req.header("Authorization", "Bearer k").header("X-Keep", "1");
  ASSERT_TRUE(client.send(req).ok());
  auto seen = b.requests().at(0);
  EXPECT_FALSE(seen.header("Authorization"));
  EXPECT_EQ(seen.header("X-Keep"), "1");
}

TEST(HttpClientStreaming, ChunksArriveInOrderAfterTheHead) {
  TestHttpServer server;
  server.route("POST", "/sse", [](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "text/event-stream"}};
    r.chunks = {{0ms, "data: 1\n\n"}, {20ms, "data: 2\n\n"}, {20ms, "data: 3\n\n"}};
    return r;
  });
  HttpClient client(quick_options());
  HttpRequest req;
  req.method = "POST";
  req.url = server.origin() + "/sse";
  req.json_body("{}");
  int head_status = 0;
  std::string got;
  bool chunk_before_head = false;
  HttpStreamHandlers h;
  // on_head records the status, so a chunk seen while it is still 0 would mean a chunk arrived
  // before the head.
  h.on_head = [&](const HttpResponseHead& head) {
    head_status = head.status;
    return true;
  };
  h.on_chunk = [&](std::string_view c) {
    if (head_status == 0) chunk_before_head = true;
    got.append(c);
    return true;
  };
  // Chunks sent 20ms apart must arrive joined in order, and the result still carries the head's
  // status and headers.
  auto r = client.send_streaming(req, h);
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(header_value(r->headers, "content-type"), "text/event-stream");
  EXPECT_FALSE(chunk_before_head);
  EXPECT_EQ(got, "data: 1\n\ndata: 2\n\ndata: 3\n\n");
}

TEST(HttpClientStreaming, ChunkCallbackStopsAnEndlessStream) {
  TestHttpServer server;
  server.route("GET", "/endless", [](const RecordedRequest&) {
    Reply r;
    r.stream = [](StreamWriter& w) {
      for (int i = 0; i < 2000; ++i) {
        // The server's loop stops as soon as write reports failure instead of running all 2000
        // times.
        if (!w.write("data: tick\n\n")) return;
        std::this_thread::sleep_for(5ms);
      }
    };
    return r;
  });
  HttpClient client(quick_options());
  HttpRequest req;
  req.url = server.origin() + "/endless";
  int chunks = 0;
  HttpStreamHandlers h;
  // Returns true for the first two chunks and false on the third, which cancels the transfer after
  // exactly three deliveries.
  h.on_chunk = [&](std::string_view) { return ++chunks < 3; };
  auto r = client.send_streaming(req, h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Cancelled);
  EXPECT_EQ(chunks, 3);
}

// A 204 with no body must still reach on_head with its status.
TEST(HttpClientStreaming, HeadOnlyReplyStillReachesOnHead) {
  TestHttpServer server;
  server.route("GET", "/empty", [](const RecordedRequest&) { return Reply::text(204, ""); });
  HttpClient client(quick_options());
  HttpRequest req;
  req.url = server.origin() + "/empty";
  int status = 0;
  HttpStreamHandlers h;
  h.on_head = [&](const HttpResponseHead& head) {
    status = head.status;
    return true;
  };
  ASSERT_TRUE(client.send_streaming(req, h).ok());
  EXPECT_EQ(status, 204);
}

TEST(HttpClientStreaming, StopTokenCancels) {
  TestHttpServer server;
  server.route("GET", "/endless", [](const RecordedRequest&) {
    Reply r;
    r.stream = [](StreamWriter& w) {
      for (int i = 0; i < 2000 && w.write("x"); ++i) std::this_thread::sleep_for(5ms);
    };
    return r;
  });
  HttpClient client(quick_options());
  std::stop_source source;
  HttpRequest req;
  req.url = server.origin() + "/endless";
  req.stop = source.get_token();
  HttpStreamHandlers h;
  // Stopping the request's own token from inside the chunk callback must cancel the transfer,
  // reported as Cancelled.
  h.on_chunk = [&](std::string_view) {
    source.request_stop();
    return true;
  };
  auto r = client.send_streaming(req, h);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().kind, TransportError::Cancelled);
}

// The owner's stop (the launcher's quit) ends every transfer of the client against a site that
// never answers, long before its time-outs, and sends nothing once it was requested.
TEST(HttpClientStop, TheOwnersStopEndsTransfersUnderWayAndSendsNoNewOne) {
  TestHttpServer server;
  // A predicate that returns true holds every request unanswered; hold(nullptr) at the end lifts
  // this.
  server.hold([](const RecordedRequest&) { return true; });
  std::stop_source owner;
  HttpClientOptions o;
  o.connect_timeout = 20s;
  o.total_timeout = 60s;
  // The owner's token is given in the options, so it reaches every transfer of this client, unlike
  // HttpRequest::stop, which covers one request.
  o.stop = owner.get_token();
  HttpClient client(o);
  HttpRequest req;
  req.url = server.origin() + "/never";
  const HttpStreamHandlers handlers;
  // The kind of the transfer's error; none when it succeeded.
  using Outcome = std::optional<TransportError>;
  // Reduces a result to its error kind, or an empty Outcome on success, so that the results of
  // send and send_streaming compare alike.
  auto kind = [](const auto& r) { return r.ok() ? Outcome() : Outcome(r.error().kind); };
  using Send = std::function<Outcome()>;
  const std::vector<std::pair<std::string, Send>> sends = {
      {"whole", [&] { return kind(client.send(req)); }},
      {"whole, own time-out", [&] { return kind(client.send(req, 60s)); }},
      {"streaming", [&] { return kind(client.send_streaming(req, handlers)); }},
  };
  std::vector<std::future<Outcome>> under_way;
  // Each kind of send runs on its own thread, because each blocks until the site answers or the
  // stop arrives.
  for (const auto& [name, send] : sends) under_way.push_back(std::async(std::launch::async, send));
  const auto all_sent = std::chrono::steady_clock::now() + 10s;
  // Waits up to 10s for the server to record all three requests, so that the stop lands on
  // transfers already under way.
  while (server.count("GET", "/never") < sends.size() &&
         std::chrono::steady_clock::now() < all_sent)
    std::this_thread::sleep_for(5ms);
  ASSERT_EQ(server.count("GET", "/never"), sends.size());

  owner.request_stop();
  for (std::size_t i = 0; i < sends.size(); ++i) {
    SCOPED_TRACE(sends[i].first);
    // 10s is far below the 20s connect and 60s total time-outs, so a ready future shows that the
    // stop ended the transfer.
    const bool ended = under_way[i].wait_for(10s) == std::future_status::ready;
    EXPECT_TRUE(ended) << "the transfer waited for its time-out";
    if (!ended) server.hold(nullptr);  // so that a failing run still ends soon
    EXPECT_EQ(under_way[i].get(), TransportError::Cancelled);
  }
  // After the stop, each kind of send must fail at once as Cancelled; the count check after the
  // loop shows that none of them reached the server.
  for (const auto& [name, send] : sends) {
    SCOPED_TRACE(name + " after the stop");
    EXPECT_EQ(send(), TransportError::Cancelled);
  }
  EXPECT_EQ(server.count("GET", "/never"), sends.size());
  server.hold(nullptr);
}

// Loopback never goes through a proxy, even when the environment names one.
TEST(HttpClientProxy, LoopbackBypassesEnvironmentProxy) {
  TestHttpServer server;
  server.route("GET", "/p", [](const RecordedRequest&) { return Reply::text(200, "direct"); });
  // The current http_proxy is saved so it can be put back; the proxy named points at a loopback
  // port, and a "direct" reply shows the request went straight to the server.
  const char* old = std::getenv("http_proxy");
  std::string saved = old ? old : "";
  setenv("http_proxy", "http://127.0.0.1:9", 1);
  HttpClient client(quick_options());
  HttpRequest req;
  req.url = server.origin() + "/p";
  auto r = client.send(req);
  // The variable is restored before the assertions, so a failing ASSERT cannot return early and
  // leave it changed.
  if (old) {
    setenv("http_proxy", saved.c_str(), 1);
  } else {
    unsetenv("http_proxy");
  }
  ASSERT_TRUE(r.ok()) << r.error().detail;
  EXPECT_EQ(r->body, "direct");
}

TEST(HttpClientProxy, NoProxyListKeepsEnvironmentEntries) {
  const char* old = std::getenv("no_proxy");
  std::string saved = old ? old : "";
  setenv("no_proxy", "corp.example", 1);
  // The loopback names are appended after the environment's own entries, while a lone "*" comes
  // back as it is, since it already covers every host.
  EXPECT_EQ(no_proxy_list(), "corp.example,127.0.0.1,localhost,::1");
  setenv("no_proxy", "*", 1);
  EXPECT_EQ(no_proxy_list(), "*");
  if (old) {
    setenv("no_proxy", saved.c_str(), 1);
  } else {
    unsetenv("no_proxy");
  }
}

}  // namespace
}  // namespace qiro
