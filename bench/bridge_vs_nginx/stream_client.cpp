// The stream side of bridge_vs_nginx.sh (wrk measures requests per second):
//
//   bench_stream_client stream --port P --target T [--method M] [--body B] [--key K]
//                              --upstream-bytes N [--runs R] [--warmup W]
//       One request per run (after W unmeasured ones, default 1), read to its end. Prints per
//       run "mbps X first_delta_us Y": the upstream's body bytes over the wall time from connect
//       to the answer's end, and the time from the upstream writing its first event (the stamp
//       in the first text delta) to this client holding that delta (-1 when it had no stamp).
//
//   bench_stream_client idle --port P --target T --body B --key K --streams N
//                            --pids PID[,PID...] [--wait-ms MS]
//       Opens N streams at once and waits until each holds its first text delta (or the wait
//       ends). Prints "served S rss_before_kb A rss_after_kb B per_stream_bytes C" where the RSS
//       is the sum of the given processes' VmRSS and C = (B - A) / N.
//
//   bench_stream_client free-port     prints a port on 127.0.0.1 that was free a moment ago
//
//   bench_stream_client sizes --mb X  prints "deltas N bytes B": the event stream closest to X MB

#include "stream_body.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using qiro::bench::kStampDigits;
using qiro::bench::kStampPrefix;

[[noreturn]] void fail(const std::string& why) {
  std::fprintf(stderr, "bench_stream_client: %s\n", why.c_str());
  std::exit(1);
}

std::int64_t nanos(Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

struct Options {
  std::map<std::string, std::string> values;
  std::string get(const std::string& name, std::string fallback = {}) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : it->second;
  }
  std::string need(const std::string& name) const {
    auto it = values.find(name);
    if (it == values.end()) fail("missing --" + name);
    return it->second;
  }
  long long number(const std::string& name, long long fallback) const {
    auto it = values.find(name);
    return it == values.end() ? fallback : std::atoll(it->second.c_str());
  }
};

int connect_to(std::uint16_t port) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

bool send_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string request_bytes(const Options& o, std::uint16_t port) {
  std::string method = o.get("method", "POST");
  std::string body = o.get("body");
  std::string out = method + " " + o.need("target") +
                    " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n";
  if (auto key = o.get("key"); !key.empty()) out += "Authorization: Bearer " + key + "\r\n";
  if (method == "POST") {
    out +=
        "Content-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  out += "Connection: close\r\n\r\n" + body;
  return out;
}

// The stamp of the first text delta, once `text` holds it.
std::optional<std::int64_t> find_stamp(std::string_view text, std::size_t& from) {
  for (;;) {
    std::size_t p = text.find(kStampPrefix, from);
    if (p == std::string_view::npos) {
      from = text.size() > kStampPrefix.size() ? text.size() - kStampPrefix.size() : 0;
      return std::nullopt;
    }
    std::size_t digits_at = p + kStampPrefix.size();
    if (text.size() < digits_at + kStampDigits) {
      from = p;
      return std::nullopt;
    }
    std::string_view digits = text.substr(digits_at, kStampDigits);
    bool all_digits = true;
    for (char c : digits) all_digits = all_digits && std::isdigit(static_cast<unsigned char>(c));
    if (all_digits) return std::atoll(std::string(digits).c_str());
    from = p + 1;
  }
}

// Follows one answer as it arrives: status, framing, end, and the first delta's stamp.
class AnswerReader {
 public:
  // Takes the next bytes read; answers true once the answer is complete.
  bool take(const char* data, std::size_t n, Clock::time_point at) {
    if (!head_done_) {
      head_.append(data, n);
      std::size_t end = head_.find("\r\n\r\n");
      if (end == std::string::npos) return false;
      head_done_ = true;
      parse_head(end);
      std::string rest = head_.substr(end + 4);
      return body(rest.data(), rest.size(), at);
    }
    return body(data, n, at);
  }
  int status() const { return status_; }
  std::optional<std::int64_t> stamp() const { return stamp_; }
  Clock::time_point stamp_seen_at() const { return stamp_seen_at_; }
  const std::string& head() const { return head_; }

 private:
  void parse_head(std::size_t end) {
    if (head_.size() > 12) status_ = std::atoi(head_.c_str() + 9);
    std::string lower = head_.substr(0, end);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (auto p = lower.find("\r\ncontent-length:"); p != std::string::npos) {
      length_ = std::strtoull(lower.c_str() + p + 17, nullptr, 10);
    }
    chunked_ = lower.find("transfer-encoding: chunked") != std::string::npos;
  }

  bool body(const char* data, std::size_t n, Clock::time_point at) {
    received_ += n;
    if (!stamp_ && scan_.size() < (1u << 20)) {
      scan_.append(data, n);
      stamp_ = find_stamp(scan_, scan_from_);
      if (stamp_) stamp_seen_at_ = at;
    }
    if (length_) return received_ >= *length_;
    if (chunked_) {
      // Event-stream data never holds "\r", so the last chunk shows as this tail.
      tail_.append(data, n);
      if (tail_.size() > 16) tail_.erase(0, tail_.size() - 16);
      return tail_.ends_with("\r\n0\r\n\r\n") || (received_ == 5 && tail_ == "0\r\n\r\n");
    }
    return false;
  }

  std::string head_;
  bool head_done_ = false;
  int status_ = 0;
  std::optional<std::size_t> length_;
  bool chunked_ = false;
  std::size_t received_ = 0;
  std::string tail_;
  std::string scan_;
  std::size_t scan_from_ = 0;
  std::optional<std::int64_t> stamp_;
  Clock::time_point stamp_seen_at_;
};

int run_stream(const Options& o) {
  auto port = static_cast<std::uint16_t>(o.number("port", 0));
  double upstream_bytes = static_cast<double>(o.number("upstream-bytes", 0));
  long long runs = o.number("runs", 1);
  // A fresh process's first answer is slower to arrive (page faults, cold caches): the warm-up
  // runs are read but not printed.
  long long warmup = o.number("warmup", 1);
  std::string request = request_bytes(o, port);
  std::vector<char> buf(256 * 1024);
  for (long long run = -warmup; run < runs; ++run) {
    Clock::time_point start = Clock::now();
    int fd = connect_to(port);
    if (fd < 0) fail("cannot connect to port " + std::to_string(port));
    if (!send_all(fd, request)) fail("cannot send the request");
    AnswerReader reader;
    bool complete = false;
    while (!complete) {
      ssize_t n = recv(fd, buf.data(), buf.size(), 0);
      if (n <= 0) break;
      complete = reader.take(buf.data(), static_cast<std::size_t>(n), Clock::now());
    }
    Clock::time_point end = Clock::now();
    close(fd);
    if (reader.status() != 200 || !complete) {
      fail("incomplete answer or status " + std::to_string(reader.status()) + ": " +
           reader.head().substr(0, 300));
    }
    if (run < 0) continue;
    double seconds = std::chrono::duration<double>(end - start).count();
    double first_delta_us = -1;
    if (reader.stamp()) {
      first_delta_us = static_cast<double>(nanos(reader.stamp_seen_at()) - *reader.stamp()) / 1e3;
    }
    std::printf("mbps %.3f first_delta_us %.1f\n", upstream_bytes / seconds / 1e6, first_delta_us);
    std::fflush(stdout);
  }
  return 0;
}

long long rss_kb(const std::string& pids) {
  long long total = 0;
  std::stringstream list(pids);
  std::string pid;
  while (std::getline(list, pid, ',')) {
    std::ifstream status("/proc/" + pid + "/status");
    std::string line;
    while (std::getline(status, line)) {
      if (line.starts_with("VmRSS:")) total += std::atoll(line.c_str() + 6);
    }
  }
  return total;
}

int run_idle(const Options& o) {
  auto port = static_cast<std::uint16_t>(o.number("port", 0));
  long long streams = o.number("streams", 1000);
  auto wait = std::chrono::milliseconds(o.number("wait-ms", 10000));
  std::string pids = o.need("pids");
  std::string request = request_bytes(o, port);

  long long before = rss_kb(pids);
  int ep = epoll_create1(EPOLL_CLOEXEC);
  struct Stream {
    int fd;
    AnswerReader reader;
    bool served = false;
  };
  std::vector<std::unique_ptr<Stream>> open;
  for (long long i = 0; i < streams; ++i) {
    int fd = connect_to(port);
    if (fd < 0 || !send_all(fd, request)) fail("cannot open stream " + std::to_string(i));
    auto s = std::make_unique<Stream>();
    s->fd = fd;
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.ptr = s.get();
    epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev);
    open.push_back(std::move(s));
  }
  long long served = 0;
  Clock::time_point until = Clock::now() + wait;
  std::vector<epoll_event> events(256);
  std::vector<char> buf(64 * 1024);
  while (served < streams && Clock::now() < until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    int n = epoll_wait(ep, events.data(), static_cast<int>(events.size()),
                       static_cast<int>(std::max<long long>(1, left.count())));
    for (int i = 0; i < n; ++i) {
      auto* s = static_cast<Stream*>(events[i].data.ptr);
      ssize_t got = recv(s->fd, buf.data(), buf.size(), MSG_DONTWAIT);
      if (got <= 0) {
        epoll_ctl(ep, EPOLL_CTL_DEL, s->fd, nullptr);
        continue;
      }
      s->reader.take(buf.data(), static_cast<std::size_t>(got), Clock::now());
      if (!s->served && s->reader.stamp()) {
        s->served = true;
        ++served;
      }
    }
  }
  // Let the servers finish what the last deltas started before their memory is read.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  long long after = rss_kb(pids);
  for (auto& s : open) close(s->fd);
  close(ep);
  std::printf("served %lld rss_before_kb %lld rss_after_kb %lld per_stream_bytes %.0f\n", served,
              before, after,
              static_cast<double>(after - before) * 1024.0 / static_cast<double>(streams));
  return 0;
}

int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    fail("no free port");
  }
  std::printf("%u\n", ntohs(addr.sin_port));
  close(fd);
  return 0;
}

int sizes(const Options& o) {
  double mb = std::atof(o.need("mb").c_str());
  std::size_t deltas = qiro::bench::deltas_for_megabytes(mb);
  std::printf("deltas %zu bytes %zu\n", deltas, qiro::bench::stream_bytes(deltas));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) fail("usage: bench_stream_client stream|idle|free-port [--option value ...]");
  std::string_view mode = argv[1];
  Options o;
  for (int i = 2; i + 1 < argc; i += 2) {
    std::string_view name = argv[i];
    if (!name.starts_with("--")) fail("unexpected argument " + std::string(name));
    o.values[std::string(name.substr(2))] = argv[i + 1];
  }
  if (mode == "stream") return run_stream(o);
  if (mode == "idle") return run_idle(o);
  if (mode == "free-port") return free_port();
  if (mode == "sizes") return sizes(o);
  fail("unknown mode " + std::string(mode));
}
