// Pass-through cost of the bridge: the same requests sent to a fake site on 127.0.0.1 directly
// and through the bridge, with the ratio of the two. Run by hand:
//
//   bench_passthrough [requests=2000] [clients=8] [stream_mib=64]
//
// Prints sequential latency (one keep-alive connection), throughput with several clients, and
// streaming throughput of one large body.

#include "bridge/server.h"
#include "fakes/test_http_server.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

// Holds one blocking connection with its own io_context. Each get writes a request and reads the
// reply on the same socket, so one Client reuses one keep-alive connection. buffer_ lives across
// calls because a read can take in bytes past the current reply.
class Client {
 public:
  explicit Client(std::uint16_t port) : socket_(io_), port_(port) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    // Turning off Nagle's delay keeps each small request from waiting to be merged with later
    // writes, which would inflate the measured latency.
    socket_.set_option(tcp::no_delay(true));
  }
  // One GET; answers the body size.
  std::size_t get(const std::string& target) {
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port_));
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    // Lifting the parser's default body limit lets the multi-MiB streamed body be read whole into
    // the string.
    parser.body_limit(boost::none);
    http::read(socket_, buffer_, parser);
    return parser.get().body().size();
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::uint16_t port_;
};

struct Latency {
  double mean_us = 0, p50_us = 0, p99_us = 0;
};

// Runs 50 untimed requests first, then times each of n requests on its own. After the sort, p50 is
// index n/2 and p99 is index n*99/100. For n=2000 those are entries 1000 and 1980.
Latency sequential(std::uint16_t port, const std::string& target, int n) {
  Client c(port);
  for (int i = 0; i < 50; ++i) c.get(target);  // warm-up
  std::vector<double> us;
  us.reserve(n);
  for (int i = 0; i < n; ++i) {
    auto t0 = Clock::now();
    c.get(target);
    us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - t0).count());
  }
  std::sort(us.begin(), us.end());
  Latency l;
  for (double v : us) l.mean_us += v;
  l.mean_us /= us.size();
  l.p50_us = us[us.size() / 2];
  l.p99_us = us[us.size() * 99 / 100];
  return l;
}

// The clock starts before the threads are created, so connecting and thread start-up count toward
// the time. The rate is all requests over the elapsed seconds, for example 8 x 250 = 2000
// requests.
double throughput(std::uint16_t port, const std::string& target, int clients, int per_client) {
  std::vector<std::thread> threads;
  auto t0 = Clock::now();
  for (int i = 0; i < clients; ++i) {
    // The lambda captures port, target and per_client by reference; they stay valid because every
    // thread is joined before the function returns.
    threads.emplace_back([&] {
      Client c(port);
      for (int k = 0; k < per_client; ++k) c.get(target);
    });
  }
  for (auto& t : threads) t.join();
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return clients * per_client / secs;
}

// The timed request is the second one on the connection, after a warm-up. The result is MiB over
// seconds, so 64 MiB read in 0.5 s gives 128.
double stream_mib_per_s(std::uint16_t port, const std::string& target) {
  Client c(port);
  c.get(target);  // warm-up
  auto t0 = Clock::now();
  std::size_t bytes = c.get(target);
  double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  return bytes / (1024.0 * 1024.0) / secs;
}

}  // namespace

int main(int argc, char** argv) {
  // std::atoi gives 0 for text that is not a number.
  const int requests = argc > 1 ? std::atoi(argv[1]) : 2000;
  const int clients = argc > 2 ? std::atoi(argv[2]) : 8;
  const int stream_mib = argc > 3 ? std::atoi(argv[3]) : 64;

  qiro::test::TestHttpServer site;
  const std::string small(256, 'x');
  site.route("GET", "/v1/ping", [&](const auto&) {
    return qiro::test::Reply::json(200, "{\"pong\":\"" + small + "\"}");
  });
  site.route("GET", "/v1/stream", [&](const auto&) {
    qiro::test::Reply r;
    r.headers = {{"Content-Type", "application/octet-stream"}};
    // Writes stream_mib * 16 pieces of 64 KiB, which is stream_mib MiB in all; the default 64
    // gives 1024 pieces. It stops early once write returns false.
    r.stream = [&](qiro::test::StreamWriter& w) {
      std::string piece(64 * 1024, 's');
      for (int i = 0; i < stream_mib * 16; ++i) {
        if (!w.write(piece)) return;
      }
    };
    return r;
  });

  asio::io_context io;
  // The work guard keeps io.run() from returning while nothing is queued, so both threads wait
  // until work.reset().
  auto work = asio::make_work_guard(io);
  std::vector<std::thread> io_threads;
  for (int i = 0; i < 2; ++i) io_threads.emplace_back([&] { io.run(); });

  qiro::bridge::BridgeConfig config;
  config.site_origin = site.origin();
  config.version = "bench";
  // The port the bridge really listens on is read back from the handle below rather than taken
  // from the config.
  config.candidate_ports = {0};
  config.executor = io.get_executor();
  config.log_sink = [](std::string) {};
  auto handle = qiro::bridge::start_bridge_server(config);
  if (!handle.ok()) {
    std::fprintf(stderr, "bridge did not start: %s\n", handle.error().message.c_str());
    return 1;
  }
  const std::uint16_t direct = site.port();
  const std::uint16_t bridged = handle->port();

  Latency ld = sequential(direct, "/v1/ping", requests);
  // The bridge is asked for /ping and /stream, while the site itself is asked for /v1/ping and
  // /v1/stream.
  Latency lb = sequential(bridged, "/ping", requests);
  std::printf("sequential GET, one keep-alive connection, %d requests\n", requests);
  std::printf("  direct : mean %8.1f us  p50 %8.1f us  p99 %8.1f us\n", ld.mean_us, ld.p50_us,
              ld.p99_us);
  std::printf("  bridge : mean %8.1f us  p50 %8.1f us  p99 %8.1f us\n", lb.mean_us, lb.p50_us,
              lb.p99_us);
  std::printf("  added latency (mean) %.1f us, ratio bridge/direct %.2f\n", lb.mean_us - ld.mean_us,
              lb.mean_us / ld.mean_us);

  // Integer division drops the remainder, so the total can fall short of requests: 2000 requests
  // over 3 clients gives 666 each, 1998 in all. The minimum of 1 keeps each client busy when
  // clients > requests.
  const int per_client = std::max(1, requests / clients);
  double td = throughput(direct, "/v1/ping", clients, per_client);
  double tb = throughput(bridged, "/ping", clients, per_client);
  std::printf("throughput, %d clients x %d requests\n", clients, per_client);
  std::printf("  direct %.0f req/s, bridge %.0f req/s, ratio bridge/direct %.2f\n", td, tb,
              tb / td);

  double sd = stream_mib_per_s(direct, "/v1/stream");
  double sb = stream_mib_per_s(bridged, "/stream");
  std::printf("streamed body of %d MiB\n", stream_mib);
  std::printf("  direct %.0f MiB/s, bridge %.0f MiB/s, ratio bridge/direct %.2f\n", sd, sb,
              sb / sd);

  // The bridge is stopped first, with a 10 s wait. Only then is the guard released and io stopped,
  // so that run() returns and the threads can be joined.
  handle->stop();
  handle->wait_stopped(std::chrono::seconds(10));
  work.reset();
  io.stop();
  for (auto& t : io_threads) t.join();
  return 0;
}
