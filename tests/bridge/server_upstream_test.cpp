// The bridge's calls to the site on its own event loops: many streams at once, a slow client
// holding the site back instead of filling the bridge's memory, connections to the site reused,
// and a hard stop while streams are open. A real server on 127.0.0.1 in front of a fake site.

#include "bridge/server.h"
#include "bridge/upstream.h"
#include "bridge_test_support.h"
#include "fakes/test_http_server.h"

#include <gtest/gtest.h>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sys/socket.h>
#include <sys/time.h>

#include <curl/curl.h>

#include <atomic>
#include <memory>

namespace qiro::bridge {
namespace {

using namespace qiro::bridge::test;

using UpstreamTest = BridgeFixture;

// A client whose reads fail after a while instead of blocking the test for good.
std::unique_ptr<RawClient> client_with_deadline(std::uint16_t port) {
  auto client = std::make_unique<RawClient>(port);
  timeval limit{30, 0};
  ::setsockopt(client->socket().native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  return client;
}

TEST_F(UpstreamTest, HundredStreamsOpenAtOnceAreAllAnswered) {
  constexpr int kStreams = 100;
  auto arrived = std::make_shared<std::atomic<int>>(0);
  auto all_arrived = std::make_shared<Gate>();
  // No stream ends before every one of them reached the site.
  upstream.route("GET", "/v1/stream", [=](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "text/plain"}};
    r.stream = [=](StreamWriter& w) {
      w.write("first;");
      if (++*arrived == kStreams) all_arrived->open();
      all_arrived->wait(std::chrono::seconds(60));
      w.write("last");
    };
    return r;
  });
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < kStreams; ++i) {
    clients.push_back(client_with_deadline(port()));
    clients.back()->send("GET", "/stream");
  }
  for (auto& client : clients) {
    client->start_stream();
    EXPECT_TRUE(client->read_body_until(6).starts_with("first;"));
  }
  for (auto& client : clients) {
    EXPECT_TRUE(client->read_to_end());
    EXPECT_EQ(client->body(), "first;last");
  }
  EXPECT_EQ(arrived->load(), kStreams);
}

TEST_F(UpstreamTest, SlowClientHoldsTheSiteBack) {
  constexpr std::size_t kPiece = 64 * 1024;
  constexpr std::size_t kTotal = 160u * 1024 * 1024;
  // Far more than the socket buffers on both sides and the bridge's queue can hold together.
  constexpr std::size_t kHeldBack = 80u * 1024 * 1024;
  auto written = std::make_shared<std::atomic<std::size_t>>(0);
  upstream.route("GET", "/v1/big", [=](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    r.stream = [=](StreamWriter& w) {
      const std::string piece(kPiece, 'x');
      while (*written < kTotal && w.write(piece)) *written += kPiece;
    };
    return r;
  });
  auto client = client_with_deadline(port());
  client->send("GET", "/big");
  client->start_stream();
  // The client reads nothing more until the site can write no further.
  std::size_t before = written->load();
  for (int i = 0; i < 120; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    std::size_t now = written->load();
    if (now == before && now > 0) break;
    before = now;
  }
  EXPECT_LT(written->load(), kHeldBack);
  // Then it gets every byte.
  EXPECT_TRUE(client->read_to_end());
  EXPECT_EQ(client->body().size(), kTotal);
}

TEST_F(UpstreamTest, SequentialRequestsReuseConnectionsToTheSite) {
  upstream.route("GET", "/v1/ok", [](const RecordedRequest&) { return Reply::text(200, "ok"); });
  constexpr std::size_t kRequests = 12;
  for (std::size_t i = 0; i < kRequests; ++i) {
    RawClient client(port());
    EXPECT_EQ(client.request("GET", "/ok").body(), "ok");
  }
  EXPECT_EQ(upstream.count("GET", "/v1/ok"), kRequests);
  EXPECT_LT(upstream.connections(), kRequests);
}

TEST_F(UpstreamTest, HardStopEndsOpenStreams) {
  upstream.route("GET", "/v1/endless", [](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "text/plain"}};
    r.stream = [](StreamWriter& w) {
      for (int i = 0; i < 500 && w.write("tick;"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    };
    return r;
  });
  struct Case {
    std::string name;
    bool destroy;  // drop the handle instead of stopping it and cancelling its transfers
  };
  const std::vector<Case> cases = {{"stop and cancel", false}, {"handle dropped", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!handle) {
      auto started = start_bridge_server(config_for(upstream.origin()));
      ASSERT_TRUE(started.ok());
      handle.emplace(std::move(started).value());
    }
    std::vector<std::unique_ptr<RawClient>> clients;
    for (int i = 0; i < 5; ++i) {
      clients.push_back(client_with_deadline(port()));
      clients.back()->send("GET", "/endless");
      clients.back()->start_stream();
      EXPECT_EQ(clients.back()->read_body_until(5).substr(0, 5), "tick;");
    }
    EXPECT_EQ(handle->active_transfers(), 5u);
    if (c.destroy) {
      handle.reset();
    } else {
      handle->stop();
      handle->abort_transfers();
      EXPECT_TRUE(handle->wait_stopped(std::chrono::seconds(20)));
      EXPECT_EQ(handle->active_transfers(), 0u);
      handle.reset();
    }
    for (auto& client : clients) EXPECT_FALSE(client->read_to_end());
  }
}

// A request made ready while its client leaves (a long conversion, say): the caller waits, is
// cancelled meanwhile, and only then asks for the transfer. It ends without one, whether the
// wait's cancellation stops it at once or the transfer refuses to start.
asio::awaitable<void> open_after_wait(asio::steady_timer* wait, std::shared_ptr<BridgeState> state,
                                      std::string url, bool* refused) {
  try {
    co_await wait->async_wait(asio::as_tuple(asio::use_awaitable));
    HttpRequest request;
    request.url = std::move(url);
    auto opened = co_await open_upstream(std::move(state), std::move(request));
    *refused = !opened.ok() && opened.error().kind == TransportError::Cancelled;
  } catch (const std::exception&) {
    *refused = true;
  }
}

TEST(OpenUpstream, NothingIsSentForACallerThatWasCancelled) {
  qiro::test::TestHttpServer site;
  asio::io_context io;
  auto state = std::make_shared<BridgeState>();
  state->upstream = site.origin();
  asio::steady_timer wait(io, std::chrono::hours(1));
  asio::cancellation_signal left;
  bool refused = false;
  asio::co_spawn(io, open_after_wait(&wait, state, site.origin() + "/v1/x", &refused),
                 asio::bind_cancellation_slot(left.slot(), asio::detached));
  asio::post(io, [&] { left.emit(asio::cancellation_type::terminal); });
  io.run();
  EXPECT_TRUE(refused);
  EXPECT_EQ(state->transfers.active_count(), 0u);
  EXPECT_EQ(site.connections(), 0u);
}

// Runs `task` on `io` and stops the loop when it ends, as the launcher's loops stop at shut-down:
// the wait for libcurl's last time-out (the 20 s connect limit) would otherwise keep run() going
// long after the transfer ended.
void run_to_end(asio::io_context& io, asio::awaitable<void> task) {
  asio::co_spawn(io, std::move(task), [&io](std::exception_ptr) { io.stop(); });
  io.run();
}

// Opens a transfer and reads its body to the end; the error that ended it, if one did.
asio::awaitable<void> open_and_read(std::shared_ptr<BridgeState> state, std::string url,
                                    std::optional<TransportError>* failure) {
  HttpRequest request;
  request.url = std::move(url);
  auto opened = co_await open_upstream(std::move(state), std::move(request));
  if (!opened.ok()) {
    *failure = opened.error().kind;
    co_return;
  }
  auto whole = co_await opened->body->read_all(1024, false);
  if (whole.error) *failure = whole.error->kind;
}

TEST(OpenUpstream, ASiteThatStallsTimesOut) {
  struct Case {
    std::string name;
    std::string path;
  };
  const std::vector<Case> cases = {{"before the head", "/v1/silent"},
                                   {"in the middle of the body", "/v1/stalls"}};
  qiro::test::TestHttpServer site;
  auto release = std::make_shared<Gate>();
  site.route("GET", "/v1/silent", [release](const RecordedRequest&) {
    release->wait(std::chrono::seconds(30));
    return Reply::text(200, "late");
  });
  site.route("GET", "/v1/stalls", [release](const RecordedRequest&) {
    Reply r;
    r.headers = {{"Content-Type", "text/plain"}};
    r.stream = [release](StreamWriter& w) {
      w.write("some;");
      release->wait(std::chrono::seconds(30));
    };
    return r;
  });
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    asio::io_context io;
    auto state = std::make_shared<BridgeState>();
    state->upstream_limits.stall_limit = std::chrono::milliseconds(300);
    std::optional<TransportError> failure;
    run_to_end(io, open_and_read(state, site.origin() + c.path, &failure));
    EXPECT_EQ(failure, TransportError::Timeout);
    EXPECT_EQ(state->transfers.active_count(), 0u);
  }
  release->open();
}

// Opens a transfer and takes its body piece by piece: the first piece's size and all the bytes.
asio::awaitable<void> open_and_take_pieces(std::shared_ptr<BridgeState> state, std::string url,
                                           std::size_t* first, std::string* all) {
  HttpRequest request;
  request.url = std::move(url);
  auto opened = co_await open_upstream(std::move(state), std::move(request));
  if (!opened.ok()) co_return;
  for (;;) {
    BodyPiece piece = co_await opened->body->next();
    if (piece.kind != BodyPiece::Kind::data) break;
    if (all->empty()) *first = piece.bytes.size();
    all->append(piece.bytes);
  }
}

// A site that answers /v1/burst with 4 MiB written at once; the body is returned.
std::string serve_burst(qiro::test::TestHttpServer& site) {
  std::string body;
  for (int i = 0; body.size() < (4u << 20); ++i) body += std::to_string(i) + ";";
  site.route("GET", "/v1/burst", [body](const RecordedRequest&) { return Reply::text(200, body); });
  return body;
}

// A site that writes a large answer at once: its first bytes are handed over as soon as libcurl
// has them (one write of at most 16 KiB), not after it has read on to fill the queue, and the
// piece it held back meanwhile still arrives.
TEST(OpenUpstream, TheFirstBytesOfABurstAreHandedOverAtOnce) {
  qiro::test::TestHttpServer site;
  std::string body = serve_burst(site);
  asio::io_context io;
  auto state = std::make_shared<BridgeState>();
  std::size_t first = 0;
  std::string all;
  run_to_end(io, open_and_take_pieces(state, site.origin() + "/v1/burst", &first, &all));
  EXPECT_GT(first, 0u);
  EXPECT_LE(first, std::size_t{CURL_MAX_WRITE_SIZE});
  EXPECT_EQ(all, body);
}

// Takes the first piece only once the transfer has long been paused with bytes held back, then
// looks again at once: what libcurl held back meanwhile is handed over on the loop's next turn,
// after the taker has written its piece, not inside the take. Then reads the rest.
asio::awaitable<void> take_after_a_while(std::shared_ptr<BridgeState> state, std::string url,
                                         bool* more_at_once, std::string* all) {
  HttpRequest request;
  request.url = std::move(url);
  auto opened = co_await open_upstream(std::move(state), std::move(request));
  if (!opened.ok()) co_return;
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer pause(executor, std::chrono::milliseconds(200));
  co_await pause.async_wait(asio::use_awaitable);
  std::optional<BodyPiece> first = opened->body->ready_piece();
  if (!first || first->kind != BodyPiece::Kind::data) co_return;
  *all = std::move(first->bytes);
  std::optional<BodyPiece> again = opened->body->ready_piece();
  *more_at_once = again.has_value();
  if (again && again->kind == BodyPiece::Kind::data) all->append(again->bytes);
  for (;;) {
    BodyPiece piece = co_await opened->body->next();
    if (piece.kind != BodyPiece::Kind::data) break;
    all->append(piece.bytes);
  }
}

TEST(OpenUpstream, APieceTakenLeavesBeforeTheSiteIsReadOn) {
  qiro::test::TestHttpServer site;
  std::string body = serve_burst(site);
  asio::io_context io;
  auto state = std::make_shared<BridgeState>();
  bool more_at_once = true;
  std::string all;
  run_to_end(io, take_after_a_while(state, site.origin() + "/v1/burst", &more_at_once, &all));
  EXPECT_FALSE(more_at_once);
  EXPECT_EQ(all.size(), body.size());
  EXPECT_TRUE(all == body);
}

}  // namespace
}  // namespace qiro::bridge
