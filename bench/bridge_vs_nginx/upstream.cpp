// The benchmark's upstream on 127.0.0.1: a small epoll server, one loop per thread on a shared
// SO_REUSEPORT port, that answers from prebuilt bytes so that it is never the bottleneck.
//
//   POST /v1/messages, body without "stream":true  -> a small Messages JSON answer
//   POST /v1/messages, body with "stream":true     -> a chunked Messages event stream:
//        key "bench-deltas-N": N text deltas (the first stamped with the time it was written)
//        key "bench-idle":     the opening events and one delta, then the stream stays open
//   GET  /v1/bytes?n=N                             -> N plain bytes (Content-Length)
//   anything else                                  -> the small JSON answer
// The key is the bearer token of the Authorization header, which every road passes on.
//
//   bench_upstream [--threads N] [--chunk BYTES]     prints "port <P>" once it listens

#include "stream_body.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

namespace {

using qiro::bench::small_message_json;
using qiro::bench::stream_head;
using qiro::bench::stream_rest;

std::size_t g_chunk = 16 * 1024;
constexpr std::size_t kMaxHead = 64 * 1024;
constexpr std::size_t kMaxBody = 128u * 1024 * 1024;

std::int64_t now_nanos() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

std::string chunk(std::string_view data) {
  char size[32];
  int n = std::snprintf(size, sizeof size, "%zx\r\n", data.size());
  std::string out(size, static_cast<std::size_t>(n));
  out.append(data).append("\r\n");
  return out;
}

// `body` in chunks of g_chunk bytes and the last chunk.
std::string chunked(std::string_view body) {
  std::string out;
  out.reserve(body.size() + body.size() / g_chunk * 12 + 16);
  for (std::size_t pos = 0; pos < body.size(); pos += g_chunk) {
    out += chunk(body.substr(pos, g_chunk));
  }
  out += "0\r\n\r\n";
  return out;
}

const std::string kStreamHead =
    "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
    "Transfer-Encoding: chunked\r\n\r\n";

std::string small_reply() {
  const std::string& body = small_message_json();
  return "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// Prebuilt bytes, shared by the loops so that every loop answers from the first request on at
// full speed; looked up once per stream, never per write.
class Cache {
 public:
  std::shared_ptr<const std::string> stream_rest_framed(std::size_t deltas) {
    std::lock_guard lock(mutex_);
    auto& slot = rests_[deltas];
    if (!slot) slot = std::make_shared<const std::string>(chunked(stream_rest(deltas)));
    return slot;
  }
  std::shared_ptr<const std::string> plain_bytes(std::size_t n) {
    std::lock_guard lock(mutex_);
    auto& slot = bytes_[n];
    if (!slot) {
      slot = std::make_shared<const std::string>(
          "HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: " +
          std::to_string(n) + "\r\n\r\n" + std::string(n, 'x'));
    }
    return slot;
  }

 private:
  std::mutex mutex_;
  std::map<std::size_t, std::shared_ptr<const std::string>> rests_;
  std::map<std::size_t, std::shared_ptr<const std::string>> bytes_;
};

struct Conn {
  int fd = -1;
  std::string in;
  std::string own;  // bytes owned by this answer, sent first
  std::size_t own_off = 0;
  std::shared_ptr<const std::string> shared;  // prebuilt bytes sent after `own`
  std::size_t shared_off = 0;
  bool close_after = false;
  bool hold = false;  // an idle stream: nothing more is sent, the client ends it
  bool want_out = false;

  bool sending() const { return own_off < own.size() || (shared && shared_off < shared->size()); }
};

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

struct Request {
  std::string method;
  std::string target;
  std::string key;
  bool close = false;
  std::size_t head_len = 0;
  std::size_t body_len = 0;
};

// Parses the head at the start of `in`; false while it is incomplete.
bool parse_head(const std::string& in, Request& r, bool& bad) {
  std::size_t end = in.find("\r\n\r\n");
  if (end == std::string::npos) {
    bad = in.size() > kMaxHead;
    return false;
  }
  r.head_len = end + 4;
  std::size_t line_end = in.find("\r\n");
  std::string_view line(in.data(), line_end);
  std::size_t sp1 = line.find(' ');
  std::size_t sp2 = line.find(' ', sp1 + 1);
  if (sp1 == std::string_view::npos || sp2 == std::string_view::npos) {
    bad = true;
    return false;
  }
  r.method = std::string(line.substr(0, sp1));
  r.target = std::string(line.substr(sp1 + 1, sp2 - sp1 - 1));
  std::size_t pos = line_end + 2;
  while (pos < end) {
    std::size_t eol = in.find("\r\n", pos);
    std::string_view h(in.data() + pos, eol - pos);
    pos = eol + 2;
    std::size_t colon = h.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = lower(h.substr(0, colon));
    std::string_view value = h.substr(colon + 1);
    while (!value.empty() && value.front() == ' ') value.remove_prefix(1);
    if (name == "content-length") {
      r.body_len = std::strtoull(std::string(value).c_str(), nullptr, 10);
    } else if (name == "authorization") {
      if (value.starts_with("Bearer ")) r.key = std::string(value.substr(7));
    } else if (name == "connection") {
      r.close = lower(value) == "close";
    } else if (name == "transfer-encoding") {
      bad = true;  // no client of this benchmark sends a chunked request
      return false;
    }
  }
  if (r.body_len > kMaxBody) bad = true;
  return !bad;
}

class Loop {
 public:
  Loop(int listen_fd, Cache& cache) : listen_fd_(listen_fd), ep_(epoll_create1(0)), cache_(cache) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = listen_fd_;
    epoll_ctl(ep_, EPOLL_CTL_ADD, listen_fd_, &ev);
  }

  void run() {
    std::vector<epoll_event> events(256);
    for (;;) {
      int n = epoll_wait(ep_, events.data(), static_cast<int>(events.size()), -1);
      for (int i = 0; i < n; ++i) {
        int fd = events[i].data.fd;
        if (fd == listen_fd_) {
          accept_all();
          continue;
        }
        auto it = conns_.find(fd);
        if (it == conns_.end()) continue;
        Conn& c = it->second;
        bool alive = true;
        if (events[i].events & (EPOLLIN | EPOLLHUP | EPOLLERR)) alive = on_readable(c);
        if (alive && (events[i].events & EPOLLOUT)) alive = flush(c) && serve(c);
        if (!alive) drop(fd);
      }
    }
  }

 private:
  void accept_all() {
    for (;;) {
      int fd = accept4(listen_fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (fd < 0) return;
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      epoll_event ev{};
      ev.events = EPOLLIN;
      ev.data.fd = fd;
      epoll_ctl(ep_, EPOLL_CTL_ADD, fd, &ev);
      conns_[fd].fd = fd;
    }
  }

  void drop(int fd) {
    epoll_ctl(ep_, EPOLL_CTL_DEL, fd, nullptr);
    close(fd);
    conns_.erase(fd);
  }

  bool on_readable(Conn& c) {
    char buf[65536];
    for (;;) {
      ssize_t n = read(c.fd, buf, sizeof buf);
      if (n > 0) {
        if (!c.hold) c.in.append(buf, static_cast<std::size_t>(n));
        if (static_cast<std::size_t>(n) < sizeof buf) break;
        continue;
      }
      if (n == 0) return false;
      if (errno == EAGAIN || errno == EWOULDBLOCK) break;
      return false;
    }
    return serve(c);
  }

  // Answers the complete requests in the buffer, one at a time.
  bool serve(Conn& c) {
    while (!c.sending() && !c.hold) {
      if (c.close_after) return false;
      Request r;
      bool bad = false;
      if (!parse_head(c.in, r, bad)) return !bad;
      if (c.in.size() < r.head_len + r.body_len) return true;
      std::string_view body(c.in.data() + r.head_len, r.body_len);
      answer(c, r, body);
      c.in.erase(0, r.head_len + r.body_len);
      c.close_after = r.close;
      if (!flush(c)) return false;
    }
    return true;
  }

  void answer(Conn& c, const Request& r, std::string_view body) {
    c.own.clear();
    c.own_off = 0;
    c.shared.reset();
    c.shared_off = 0;
    std::string_view path(r.target);
    path = path.substr(0, path.find('?'));
    if (r.method == "POST" && path == "/v1/messages" &&
        body.find("\"stream\":true") != std::string_view::npos) {
      c.own = kStreamHead;
      if (r.key == "bench-idle") {
        c.own += chunk(stream_head(now_nanos()));
        c.hold = true;
        return;
      }
      std::size_t deltas = 1000;
      if (r.key.starts_with("bench-deltas-")) {
        deltas = std::max<std::size_t>(1, std::strtoull(r.key.c_str() + 13, nullptr, 10));
      }
      c.shared = cache_.stream_rest_framed(deltas);
      // The stamp is the time of the write that carries the first event.
      c.own += chunk(stream_head(now_nanos()));
      return;
    }
    if (path == "/v1/bytes") {
      std::size_t n = 1 << 20;
      if (auto q = r.target.find("n="); q != std::string::npos) {
        n = std::strtoull(r.target.c_str() + q + 2, nullptr, 10);
      }
      c.shared = cache_.plain_bytes(n);
      return;
    }
    c.shared = small_reply_;
  }

  // Writes what the answer still holds; false when the connection failed.
  bool flush(Conn& c) {
    while (c.sending()) {
      iovec iov[2];
      int count = 0;
      if (c.own_off < c.own.size()) {
        iov[count++] = {c.own.data() + c.own_off, c.own.size() - c.own_off};
      }
      if (c.shared && c.shared_off < c.shared->size()) {
        std::size_t len = std::min<std::size_t>(c.shared->size() - c.shared_off, 256 * 1024);
        iov[count++] = {const_cast<char*>(c.shared->data()) + c.shared_off, len};
      }
      ssize_t n = writev(c.fd, iov, count);
      if (n < 0) {
        if (errno == EAGAIN || errno == EWOULDBLOCK) return want_out(c, true);
        return false;
      }
      std::size_t left = static_cast<std::size_t>(n);
      std::size_t own_part = std::min(left, c.own.size() - c.own_off);
      c.own_off += own_part;
      c.shared_off += left - own_part;
    }
    return want_out(c, false);
  }

  bool want_out(Conn& c, bool on) {
    if (c.want_out == on) return true;
    c.want_out = on;
    epoll_event ev{};
    ev.events = EPOLLIN | (on ? EPOLLOUT : 0u);
    ev.data.fd = c.fd;
    return epoll_ctl(ep_, EPOLL_CTL_MOD, c.fd, &ev) == 0;
  }

  int listen_fd_;
  int ep_;
  std::unordered_map<int, Conn> conns_;
  Cache& cache_;
  std::shared_ptr<const std::string> small_reply_ =
      std::make_shared<const std::string>(small_reply());
};

int listen_on(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd, 4096) != 0) {
    std::perror("bench_upstream: listen");
    std::exit(1);
  }
  return fd;
}

std::uint16_t port_of(int fd) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  return ntohs(addr.sin_port);
}

}  // namespace

int main(int argc, char** argv) {
  int threads = 2;
  for (int i = 1; i + 1 < argc; i += 2) {
    std::string_view opt = argv[i];
    if (opt == "--threads") {
      threads = std::max(1, std::atoi(argv[i + 1]));
    } else if (opt == "--chunk") {
      g_chunk = std::max<std::size_t>(64, std::strtoull(argv[i + 1], nullptr, 10));
    } else {
      std::fprintf(stderr, "usage: bench_upstream [--threads N] [--chunk BYTES]\n");
      return 2;
    }
  }
  signal(SIGPIPE, SIG_IGN);
  std::vector<int> fds{listen_on(0)};
  std::uint16_t port = port_of(fds[0]);
  for (int i = 1; i < threads; ++i) fds.push_back(listen_on(port));
  std::printf("port %u\n", port);
  std::fflush(stdout);
  Cache cache;
  std::vector<std::thread> loops;
  for (int fd : fds) loops.emplace_back([fd, &cache] { Loop(fd, cache).run(); });
  for (auto& t : loops) t.join();
}
