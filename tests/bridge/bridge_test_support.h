#pragma once
// Shared pieces of the bridge's server tests: an io_context with a few threads, a bridge
// started against a fake upstream, and a raw HTTP/1.1 client that can send any header, stop
// reading, or hang up in the middle of a reply.

#include "base/json.h"
#include "bridge/server.h"
#include "fakes/test_http_server.h"
#include "support/wait.h"

#include <gtest/gtest.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace qiro::bridge::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

// The fake site's names, so a test's `using namespace qiro::bridge::test` brings them too.
using qiro::test::Chunk;
using qiro::test::RecordedRequest;
using qiro::test::Reply;
using qiro::test::StreamWriter;
using qiro::test::TestHttpServer;

// A latch a fake upstream's handler can wait on until the test releases it.
using qiro::test::Gate;

// Polls until the condition holds; false when the limit passed first.
inline bool eventually(const std::function<bool()>& condition,
                       std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (condition()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return condition();
}

class IoThreads {
 public:
  explicit IoThreads(int n = 2) : work_(asio::make_work_guard(io_)) {
    for (int i = 0; i < n; ++i) threads_.emplace_back([this] { io_.run(); });
  }
  ~IoThreads() {
    work_.reset();
    io_.stop();
    for (auto& t : threads_) t.join();
  }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  asio::executor_work_guard<asio::io_context::executor_type> work_;
  std::vector<std::thread> threads_;
};

// How the bridge log tells of an exception that ended a request's handling; its kind follows.
inline constexpr std::string_view kRequestFaultLine = "本机转换：处理请求 意外中断：";

class LogLines {
 public:
  std::function<void(std::string)> sink() {
    return [this](std::string line) {
      std::lock_guard lock(m_);
      lines_.push_back(std::move(line));
    };
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(m_);
    return lines_;
  }
  bool contains(const std::string& line) const {
    auto all = lines();
    return std::find(all.begin(), all.end(), line) != all.end();
  }

 private:
  mutable std::mutex m_;
  std::vector<std::string> lines_;
};

// The bridge settings the tests start from: the given site, the first free port, the test's
// own loop and log.
inline BridgeConfig test_bridge_config(std::string origin, IoThreads& io, LogLines& logs,
                                       std::string version = "1.0.0",
                                       std::vector<std::uint16_t> ports = {0}) {
  BridgeConfig c;
  c.site_origin = std::move(origin);
  c.version = std::move(version);
  c.candidate_ports = std::move(ports);
  c.executor = io.io().get_executor();
  c.log_sink = logs.sink();
  return c;
}

using Response = http::response<http::string_body>;

class RawClient {
 public:
  explicit RawClient(std::uint16_t port) : socket_(io_) {
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void send_raw(std::string_view bytes) { asio::write(socket_, asio::buffer(bytes)); }

  // A request with Host "127.0.0.1:<port>" unless the headers carry their own Host (an empty
  // value leaves Host out).
  void send(std::string_view method, std::string_view target,
            std::vector<std::pair<std::string, std::string>> headers = {}, std::string body = {}) {
    http::request<http::string_body> req;
    req.method_string(method);
    req.target(target);
    req.version(11);
    bool has_host = false;
    for (auto& [k, v] : headers) {
      if (beast::iequals(k, "host")) {
        has_host = true;
        if (v.empty()) continue;
      }
      req.insert(k, v);
    }
    if (!has_host) req.set(http::field::host, "127.0.0.1:" + std::to_string(port()));
    req.body() = std::move(body);
    req.prepare_payload();
    http::write(socket_, req);
  }

  Response read() {
    Response res;
    http::read(socket_, buffer_, res);
    return res;
  }

  Response read_head_only() {
    http::response_parser<http::string_body> p;
    p.skip(true);
    http::read(socket_, buffer_, p);
    return p.release();
  }

  Response request(std::string_view method, std::string_view target,
                   std::vector<std::pair<std::string, std::string>> headers = {},
                   std::string body = {}) {
    send(method, target, std::move(headers), std::move(body));
    return read();
  }

  // Streaming reads: the head first, then body bytes as they arrive.
  http::response_parser<http::string_body>& start_stream() {
    parser_.emplace();
    parser_->body_limit(boost::none);
    http::read_header(socket_, buffer_, *parser_);
    return *parser_;
  }
  // Reads until the body holds at least `n` bytes or the reply ended.
  std::string read_body_until(std::size_t n) {
    while (parser_->get().body().size() < n && !parser_->is_done()) {
      http::read_some(socket_, buffer_, *parser_);
    }
    return parser_->get().body();
  }
  bool stream_done() const { return parser_->is_done(); }
  // Reads to the end of the reply; false when the connection ended before it.
  bool read_to_end() {
    beast::error_code ec;
    while (!parser_->is_done()) {
      http::read_some(socket_, buffer_, *parser_, ec);
      if (ec) return false;
    }
    return true;
  }
  std::string& body() { return parser_->get().body(); }

  // True when the server closed the connection.
  bool closed_by_peer() {
    char byte;
    beast::error_code ec;
    socket_.read_some(asio::buffer(&byte, 1), ec);
    return ec == asio::error::eof || ec == asio::error::connection_reset;
  }

  void close() {
    beast::error_code ec;
    socket_.shutdown(tcp::socket::shutdown_both, ec);
    socket_.close(ec);
  }

  std::uint16_t port() const { return socket_.remote_endpoint().port(); }
  tcp::socket& socket() { return socket_; }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  beast::flat_buffer buffer_;
  std::optional<http::response_parser<http::string_body>> parser_;
};

// Cuts a client's connection once a test has waited on it for `limit`, so that a bridge that
// never answers fails the test instead of hanging it; fired() tells whether it had to.
class ReadDeadline {
 public:
  explicit ReadDeadline(RawClient& client,
                        std::chrono::milliseconds limit = std::chrono::seconds(20))
      : watchdog_([this, fd = client.socket().native_handle(), limit] {
          if (done_.wait(limit)) return;
          fired_ = true;
          ::shutdown(fd, SHUT_RDWR);
        }) {}
  ~ReadDeadline() {
    done_.open();
    watchdog_.join();
  }
  ReadDeadline(const ReadDeadline&) = delete;
  ReadDeadline& operator=(const ReadDeadline&) = delete;

  bool fired() const { return fired_; }

 private:
  Gate done_;
  std::atomic<bool> fired_{false};
  std::thread watchdog_;
};

// Everything the connection delivers until the bridge closes it.
inline std::string read_until_closed(RawClient& client) {
  std::string all;
  beast::error_code ec;
  for (;;) {
    char buf[4096];
    std::size_t n = client.socket().read_some(asio::buffer(buf), ec);
    if (ec) break;
    all.append(buf, n);
  }
  return all;
}

// A port that was free a moment ago.
inline std::uint16_t free_port() {
  asio::io_context io;
  tcp::acceptor a(io, tcp::endpoint(asio::ip::address_v4::loopback(), 0));
  return a.local_endpoint().port();
}

// Holds a port so the bridge cannot bind it.
class PortBlocker {
 public:
  PortBlocker() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {}
  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

// A bridge on a system port in front of a fake site.
class BridgeFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    auto started = start_bridge_server(config_for(upstream.origin() + "/"));
    ASSERT_TRUE(started.ok()) << started.error();
    handle.emplace(std::move(started).value());
  }

  void TearDown() override {
    if (handle) {
      handle->stop();
      EXPECT_TRUE(handle->wait_stopped(std::chrono::seconds(20)));
    }
  }

  BridgeConfig config_for(std::string origin) {
    BridgeConfig c = test_bridge_config(std::move(origin), io, logs);
    c.limits = limits;
    return c;
  }

  std::uint16_t port() const { return handle->port(); }

  static json::value error_of(const Response& r) { return json::parse(r.body()).at("error"); }

  // Set by a test's constructor to start the bridge with other limits.
  BridgeLimits limits;
  // Declared first so that it outlives the bridge's transfers.
  qiro::test::TestHttpServer upstream;
  IoThreads io;
  LogLines logs;
  std::optional<BridgeHandle> handle;
};

}  // namespace qiro::bridge::test
