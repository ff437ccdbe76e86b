#pragma once
// A scripted HTTP/1.1 server on 127.0.0.1 for tests. It listens on a port the system assigns and
// serves each connection on a thread of its own. A test adds routes in a few lines:
//
//   TestHttpServer server;
//   server.route("GET", "/api/status", [](const RecordedRequest& r) {
//     return Reply::json(200, R"({"success":true})");
//   });
//
// Replies can be delayed, streamed in chunks with pauses (SSE), written raw, or dropped.
// Every request is recorded for later checks.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qiro::test {

struct RecordedRequest {
  std::string method;
  std::string target;                                        // as sent: path and query
  std::string path;                                          // target without the query
  std::string query;                                         // text after "?", empty when none
  std::vector<std::pair<std::string, std::string>> headers;  // in wire order
  std::string body;

  // First header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
  // Value of one query parameter, percent- and plus-decoded; nothing when absent.
  std::optional<std::string> query_param(std::string_view name) const;
  // Value of one cookie of the Cookie header.
  std::optional<std::string> cookie(std::string_view name) const;
};

// Writes pieces of a streamed body. write answers false once the client has gone.
class StreamWriter {
 public:
  virtual ~StreamWriter() = default;
  virtual bool write(std::string_view data) = 0;
};

struct Chunk {
  std::chrono::milliseconds delay{0};  // pause before this piece
  std::string data;
};

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // Pause before the status line is sent (slow replies).
  std::chrono::milliseconds delay{0};
  // When set, the body is sent with chunked transfer encoding piece by piece instead of `body`.
  std::vector<Chunk> chunks;
  // When set, called to stream the body (chunked) after `chunks`.
  std::function<void(StreamWriter&)> stream;
  // Sent as-is instead of a formed response (malformed answers).
  std::optional<std::string> raw;
  // Close the connection without answering.
  bool drop = false;
  // Bytes written on the same connection after the reply, once `delay` has passed, while the
  // client asked for nothing (a stray second answer, a "408" before an idle close). The
  // connection then stays open for the next request, or is closed with `close_after`. `sent` is
  // called once the bytes are out. Ignored after a raw or failed reply (the connection closes).
  struct Unasked {
    std::chrono::milliseconds delay{300};
    std::string bytes;
    bool close_after = false;
    std::function<void()> sent;
  };
  std::optional<Unasked> unasked;

  static Reply json(int status, std::string body);
  static Reply text(int status, std::string body, std::string content_type = "text/plain");
  Reply& header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

using Handler = std::function<Reply(const RecordedRequest&)>;

class TestHttpServer {
 public:
  TestHttpServer();
  ~TestHttpServer();
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:<port>"
  std::string origin() const;

  // Exact path match (the query is ignored); method "*" matches any method. A later route for
  // the same method and path replaces the earlier one.
  void route(std::string method, std::string path, Handler handler);
  // Answers the next request to method+path once with `reply`, before the route is asked.
  // Several queued replies are used in order.
  void script_once(std::string method, std::string path, Reply reply);
  // Called when no route matches (default: 404 with a short text).
  void fallback(Handler handler);
  // A site that stops answering: every request `which` accepts is recorded, then left without an
  // answer until the hold ends (hold(nullptr)) or the server stops; a request ends its wait only
  // then, and is answered as usual if its client is still there. `which` runs under the server's
  // lock and must not call the server.
  void hold(std::function<bool(const RecordedRequest&)> which);

  std::vector<RecordedRequest> requests() const;
  // TCP connections accepted so far.
  std::size_t connections() const;
  std::size_t count(std::string_view method, std::string_view path) const;
  void clear_requests();

  // Stops listening, closes open connections and joins every thread. Idempotent.
  void stop();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

}  // namespace qiro::test
