/*
 * Runs a loopback HTTP/1.1 server whose accept thread starts one thread per connection; each
 * connection thread parses requests in a loop, passes them to answer() and writes the chosen Reply
 * with send(). answer() records the request, waits while a hold applies, then uses the first
 * queued scripted reply, else the route, else the fallback. One mutex guards the routes, queues,
 * hold, records, open descriptors and thread list. stop() sets the stopping flag under that mutex,
 * wakes held requests, shuts sockets down to break blocking calls, and joins every thread.
 */
#include "fakes/test_http_server.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <sys/socket.h>

#include <algorithm>
#include <cctype>
#include <set>

namespace qiro::test {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

// Compares byte by byte through tolower, so "cookie" equals "Cookie"; the unsigned char cast keeps
// negative chars out of tolower.
bool iequals(std::string_view a, std::string_view b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// Strips only spaces and tabs, so "  a=1\t" becomes "a=1".
std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Headers are scanned in wire order, so of two same-named headers the first wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (iequals(k, name)) return v;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::query_param(std::string_view name) const {
  // The whole target must parse as origin form or nothing is returned; for "/x?a=1&a=2" the first
  // match, "1", is returned.
  auto parsed = boost::urls::parse_origin_form(target);
  if (!parsed) return std::nullopt;
  boost::urls::url u(*parsed);
  for (auto p : u.params()) {
    if (p.key == name) return std::string(p.value);
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::cookie(std::string_view name) const {
  auto h = header("Cookie");
  if (!h) return std::nullopt;
  std::string_view rest = *h;
  // Splits on ';' and trims each part; the name is the text before the first '=', so in "a=1;
  // b=2=3" cookie b is "2=3". Parts without '=' are skipped.
  while (!rest.empty()) {
    auto semi = rest.find(';');
    auto part = trim(rest.substr(0, semi));
    auto eq = part.find('=');
    if (eq != std::string_view::npos && part.substr(0, eq) == name) {
      return std::string(part.substr(eq + 1));
    }
    // Needed to end the loop: npos + 1 wraps to 0, so remove_prefix would drop nothing and the
    // loop would repeat forever.
    if (semi == std::string_view::npos) break;
    rest.remove_prefix(semi + 1);
  }
  return std::nullopt;
}

Reply Reply::json(int status, std::string body) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", "application/json");
  return r;
}

Reply Reply::text(int status, std::string body, std::string content_type) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.headers.emplace_back("Content-Type", std::move(content_type));
  return r;
}

struct TestHttpServer::Impl {
  asio::io_context io;
  tcp::acceptor acceptor{io};
  std::thread accept_thread;

  // Guards every non-atomic field below.
  mutable std::mutex mu;
  std::map<std::pair<std::string, std::string>, Handler> routes;
  std::map<std::pair<std::string, std::string>, std::deque<Reply>> scripted;
  Handler fallback;
  std::function<bool(const RecordedRequest&)> held;
  std::condition_variable hold_ended;
  std::vector<RecordedRequest> recorded;
  // Descriptors of connections still being served, so stop() can shut them down from its own
  // thread.
  std::set<int> open_fds;
  std::vector<std::thread> connection_threads;
  std::atomic<bool> stopping{false};
  std::atomic<std::size_t> accepted{0};

  void accept_loop();
  void serve(tcp::socket socket);
  Reply answer(const RecordedRequest& req);
  static void send(tcp::socket& socket, const Reply& reply, bool& keep_alive);
  // False when the connection is to close.
  bool send_unasked(tcp::socket& socket, const Reply::Unasked& unasked);
};

namespace {

class SocketWriter : public StreamWriter {
 public:
  explicit SocketWriter(tcp::socket& s) : s_(s) {}
  bool write(std::string_view data) override {
    if (failed_) return false;
    // Empty pieces are skipped because a zero-length chunk would end the chunked body early.
    if (data.empty()) return true;
    boost::system::error_code ec;
    asio::write(s_, http::make_chunk(asio::buffer(data.data(), data.size())), ec);
    if (ec) failed_ = true;
    return !failed_;
  }
  bool failed() const { return failed_; }

 private:
  tcp::socket& s_;
  bool failed_ = false;
};

}  // namespace

void TestHttpServer::Impl::accept_loop() {
  for (;;) {
    boost::system::error_code ec;
    tcp::socket socket(io);
    acceptor.accept(socket, ec);
    // stop()'s shutdown makes accept fail; the flag is checked first so that failure ends the
    // loop, while other errors just retry.
    if (stopping) return;
    if (ec) continue;
    ++accepted;
    // The descriptor and thread are registered under the lock, so stop() sees each connection
    // either in both sets or in neither.
    std::lock_guard lock(mu);
    open_fds.insert(socket.native_handle());
    connection_threads.emplace_back(
        [this, s = std::move(socket)]() mutable { serve(std::move(s)); });
  }
}

Reply TestHttpServer::Impl::answer(const RecordedRequest& req) {
  Handler handler;
  {
    std::unique_lock lock(mu);
    // Recorded before the hold wait, so held requests already show in requests().
    recorded.push_back(req);
    // The predicate is re-run on each wake, so a new hold() or hold(nullptr) takes effect for
    // requests already waiting.
    hold_ended.wait(lock, [&] { return stopping || !held || !held(req); });
    if (stopping) {
      Reply gone;
      gone.drop = true;
      return gone;
    }
    // Exact method first, then "*": with replies queued for GET /a and * /a, a GET takes the GET
    // one.
    for (const auto& method : {req.method, std::string("*")}) {
      auto it = scripted.find({method, req.path});
      if (it != scripted.end() && !it->second.empty()) {
        Reply r = std::move(it->second.front());
        it->second.pop_front();
        return r;
      }
    }
    for (const auto& method : {req.method, std::string("*")}) {
      auto it = routes.find({method, req.path});
      if (it != routes.end()) {
        handler = it->second;
        break;
      }
    }
    if (!handler) handler = fallback;
  }
  if (!handler) return Reply::text(404, "no route");
  // The handler is called after the lock is released, so it can call the server without
  // deadlocking on the non-recursive mutex.
  return handler(req);
}

// keep_alive comes in as the client's wish and goes out false whenever the connection must close.
void TestHttpServer::Impl::send(tcp::socket& socket, const Reply& reply, bool& keep_alive) {
  boost::system::error_code ec;
  // The delay applies to raw replies too.
  if (reply.delay.count() > 0) std::this_thread::sleep_for(reply.delay);
  if (reply.raw) {
    asio::write(socket, asio::buffer(*reply.raw), ec);
    keep_alive = false;
    return;
  }
  // With chunks or a stream set, body is never sent.
  const bool streamed = !reply.chunks.empty() || static_cast<bool>(reply.stream);
  http::response<http::string_body> res;
  res.version(11);
  res.result(static_cast<unsigned>(reply.status));
  for (const auto& [k, v] : reply.headers) res.insert(k, v);
  res.keep_alive(keep_alive);
  if (!streamed) {
    res.body() = reply.body;
    res.prepare_payload();
    http::write(socket, res, ec);
    if (ec) keep_alive = false;
    return;
  }
  res.chunked(true);
  // The serializer writes only the header; SocketWriter then frames each piece, and the last chunk
  // ends the body.
  http::response_serializer<http::string_body> sr(res);
  http::write_header(socket, sr, ec);
  if (ec) {
    keep_alive = false;
    return;
  }
  SocketWriter writer(socket);
  for (const auto& c : reply.chunks) {
    if (c.delay.count() > 0) std::this_thread::sleep_for(c.delay);
    if (!writer.write(c.data)) break;
  }
  // The stream runs only if every scripted chunk went out.
  if (reply.stream && !writer.failed()) reply.stream(writer);
  if (writer.failed()) {
    keep_alive = false;
    return;
  }
  asio::write(socket, http::make_chunk_last(), ec);
  if (ec) keep_alive = false;
}

bool TestHttpServer::Impl::send_unasked(tcp::socket& socket, const Reply::Unasked& unasked) {
  // The full delay passes even during stop(), so stop() can wait up to that long.
  std::this_thread::sleep_for(unasked.delay);
  if (stopping) return false;
  boost::system::error_code ec;
  asio::write(socket, asio::buffer(unasked.bytes), ec);
  // sent runs even when the write failed.
  if (unasked.sent) unasked.sent();
  // False both on a write error and when close_after asks to close.
  return !ec && !unasked.close_after;
}

void TestHttpServer::Impl::serve(tcp::socket socket) {
  const int fd = socket.native_handle();
  beast::flat_buffer buffer;
  for (;;) {
    // A new parser per request, while buffer lives across the loop so bytes read ahead from a
    // pipelined request are kept.
    http::request_parser<http::string_body> parser;
    parser.body_limit(512u * 1024 * 1024);
    parser.header_limit(1024 * 1024);
    boost::system::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec || stopping) break;
    auto& msg = parser.get();
    RecordedRequest req;
    req.method = std::string(msg.method_string());
    req.target = std::string(msg.target());
    auto q = req.target.find('?');
    req.path = req.target.substr(0, q);
    // Split at the first '?'; with no '?', path is the whole target and query stays empty.
    if (q != std::string::npos) req.query = req.target.substr(q + 1);
    for (const auto& f : msg) {
      req.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    }
    req.body = std::move(msg.body());
    bool keep_alive = msg.keep_alive();
    Reply reply = answer(req);
    if (reply.drop || stopping) break;
    send(socket, reply, keep_alive);
    if (!keep_alive) break;
    // Unasked bytes follow only a reply that kept the connection open.
    if (reply.unasked && !send_unasked(socket, *reply.unasked)) break;
  }
  boost::system::error_code ignored;
  socket.shutdown(tcp::socket::shutdown_both, ignored);
  // Erasing and closing under the lock means stop() never shuts down a descriptor number already
  // closed here.
  std::lock_guard lock(mu);
  open_fds.erase(fd);
  socket.close(ignored);
}

TestHttpServer::TestHttpServer() : impl_(std::make_unique<Impl>()) {
  // Port 0 lets the system pick; the real port is read back below.
  tcp::endpoint ep(asio::ip::make_address("127.0.0.1"), 0);
  impl_->acceptor.open(ep.protocol());
  impl_->acceptor.set_option(asio::socket_base::reuse_address(true));
  impl_->acceptor.bind(ep);
  impl_->acceptor.listen();
  port_ = impl_->acceptor.local_endpoint().port();
  impl_->accept_thread = std::thread([this] { impl_->accept_loop(); });
}

TestHttpServer::~TestHttpServer() {
  stop();
}

void TestHttpServer::stop() {
  if (!impl_) return;
  {
    // Under the lock, so that a request about to wait for a hold sees the flag.
    std::lock_guard lock(impl_->mu);
    // exchange makes a second call return at once.
    if (impl_->stopping.exchange(true)) return;
  }
  // Sent after the flag is set, so held requests wake and answer with drop.
  impl_->hold_ended.notify_all();
  // Wake the blocking accept and every blocking read; shutdown(2) is safe across threads.
  ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
  // Joined before the thread list is swapped, so no connection thread can be added afterwards.
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
  boost::system::error_code ignored;
  impl_->acceptor.close(ignored);
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    // Shutdown wakes the blocking reads; the threads are joined outside the lock because serve()
    // takes it before it ends.
    for (int fd : impl_->open_fds) ::shutdown(fd, SHUT_RDWR);
    threads.swap(impl_->connection_threads);
  }
  for (auto& t : threads) {
    if (t.joinable()) t.join();
  }
}

std::string TestHttpServer::origin() const {
  return "http://127.0.0.1:" + std::to_string(port_);
}

void TestHttpServer::route(std::string method, std::string path, Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->routes[{std::move(method), std::move(path)}] = std::move(handler);
}

void TestHttpServer::script_once(std::string method, std::string path, Reply reply) {
  std::lock_guard lock(impl_->mu);
  // Replies queue per method and path and are used first in, first out.
  impl_->scripted[{std::move(method), std::move(path)}].push_back(std::move(reply));
}

void TestHttpServer::fallback(Handler handler) {
  std::lock_guard lock(impl_->mu);
  impl_->fallback = std::move(handler);
}

void TestHttpServer::hold(std::function<bool(const RecordedRequest&)> which) {
  {
    std::lock_guard lock(impl_->mu);
    impl_->held = std::move(which);
  }
  // Wakes waiting requests so they re-check against the new predicate.
  impl_->hold_ended.notify_all();
}

std::vector<RecordedRequest> TestHttpServer::requests() const {
  std::lock_guard lock(impl_->mu);
  return impl_->recorded;
}

std::size_t TestHttpServer::connections() const {
  // Counts every accepted connection, including ones already closed.
  return impl_->accepted.load();
}

std::size_t TestHttpServer::count(std::string_view method, std::string_view path) const {
  std::lock_guard lock(impl_->mu);
  return static_cast<std::size_t>(
      std::count_if(impl_->recorded.begin(), impl_->recorded.end(), [&](const RecordedRequest& r) {
        // "*" matches any recorded method; path must match exactly and the query is ignored.
        return (method == "*" || r.method == method) && r.path == path;
      }));
}

void TestHttpServer::clear_requests() {
  std::lock_guard lock(impl_->mu);
  impl_->recorded.clear();
}

}  // namespace qiro::test
