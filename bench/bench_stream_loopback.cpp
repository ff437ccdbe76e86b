// The converted stream through the running bridge over loopback, each figure measured against
// pass-through of the same upstream stream through the same bridge in the same run:
//   - MB/s of a long text stream (upstream bytes per second of wall time);
//   - time from the upstream writing its first text delta to the client receiving it;
//   - heap per open stream with 64 streams held open at once.
// A fake Messages upstream on 127.0.0.1 serves both roads: a converted Responses request
// reaches it as POST /v1/messages, and so does a passed-through POST /v1/messages.
//
//   bench_stream_loopback --benchmark_counters_tabular=true

#include "bridge/server.h"
#include "support/wait.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::string event(std::string_view data) {
  // The name is read from the JSON itself: it skips the first 9 characters, which are `{"type":"`,
  // and takes everything up to the next quote. So `{"type":"message_stop"}` becomes "event:
  // message_stop\ndata: {...}\n\n". Any data that does not begin with exactly those 9 characters
  // gets a wrong name.
  std::string name(data.substr(9, data.find('"', 9) - 9));
  return "event: " + name + "\ndata: " + std::string(data) + "\n\n";
}

// The opening events, sent once before any text delta: message_start, then content_block_start for
// text block 0.
const std::string kHead =
    event(
        R"({"type":"message_start","message":{"id":"msg_01Loop","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"usage":{"input_tokens":1200,"output_tokens":1}}})") +
    event(R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
// One text delta. The long stream repeats it kLongDeltas times, and the other scenarios send it
// once.
const std::string kDelta = event(
    R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The quick brown fox jumps "}})");
// The closing events: content_block_stop, message_delta with end_turn, and message_stop.
const std::string kTail =
    event(R"({"type":"content_block_stop","index":0})") +
    event(
        R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4000}})") +
    event(R"({"type":"message_stop"})");

// Fake Messages upstream: reads one request per connection, then lets the scenario write the
// body of a close-delimited event-stream answer.
class FakeUpstream {
 public:
  using Scenario = std::function<void(tcp::socket&)>;

  // Binding to port 0 on loopback lets the system pick a free port, which origin() then reports.
  // The accept thread starts only after every member is built, so stopping_ is already false when
  // it runs.
  FakeUpstream() : acceptor_(io_, tcp::endpoint(asio::ip::address_v4::loopback(), 0)) {
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~FakeUpstream() {
    // stopping_ must be set before the throwaway connection. The connection wakes the blocking
    // accept, and the loop then sees the flag and exits. The worker joins wait for every scenario
    // still writing.
    stopping_ = true;
    boost::system::error_code ec;
    tcp::socket poke(io_);
    poke.connect(acceptor_.local_endpoint(), ec);
    thread_.join();
    for (auto& t : workers_) t.join();
  }
  void set_scenario(Scenario s) {
    // Only connections accepted after this call see the new scenario. Each connection copies the
    // scenario when it is accepted, so workers that are already serving keep their old copy.
    std::lock_guard lock(m_);
    scenario_ = std::move(s);
  }
  std::string origin() const {
    return "http://127.0.0.1:" + std::to_string(acceptor_.local_endpoint().port());
  }

 private:
  void accept_loop() {
    while (!stopping_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stopping_) break;
      Scenario scenario;
      {
        std::lock_guard lock(m_);
        scenario = scenario_;
      }
      // Each connection gets its own worker thread. The lambda is mutable because serve() takes
      // the socket as a non-const reference.
      workers_.emplace_back([sock = std::move(s), scenario]() mutable { serve(sock, scenario); });
    }
  }

  static void serve(tcp::socket& s, const Scenario& scenario) {
    boost::system::error_code ec;
    asio::streambuf buf;
    // read_until can buffer bytes past the blank line. head_len includes the "\r\n\r\n", so the
    // head string ends exactly at the blank line.
    std::size_t head_len = asio::read_until(s, buf, "\r\n\r\n", ec);
    if (ec) return;
    std::string head(asio::buffers_begin(buf.data()), asio::buffers_begin(buf.data()) + head_len);
    std::string lower = head;
    std::transform(lower.begin(), lower.end(), lower.begin(), ::tolower);
    std::size_t body_len = 0;
    if (auto p = lower.find("content-length:"); p != std::string::npos) {
      // 15 is the length of "content-length:", and strtoul skips the spaces after it. When the
      // header is missing, body_len stays 0 and no body is read.
      body_len = std::strtoul(lower.c_str() + p + 15, nullptr, 10);
    }
    buf.consume(head_len);
    // Body bytes that arrived along with the head count toward the body. For example, with a body
    // of 120 and 80 bytes already buffered, only 40 more are read.
    if (buf.size() < body_len)
      asio::read(s, buf, asio::transfer_exactly(body_len - buf.size()), ec);
    std::string reply_head =
        "HTTP/1.1 200 OK\r\nContent-Type: text/event-stream\r\nCache-Control: no-cache\r\n"
        "Connection: close\r\n\r\n";
    asio::write(s, asio::buffer(reply_head), ec);
    if (!ec && scenario) scenario(s);
    // The answer has neither Content-Length nor chunking, so shutting the socket down is what
    // marks the end of the body for the bridge.
    s.shutdown(tcp::socket::shutdown_both, ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::thread thread_;
  std::vector<std::thread> workers_;
  std::mutex m_;
  Scenario scenario_;
  std::atomic<bool> stopping_{false};
};

struct Bridge {
  // The work guard keeps the four run() calls from returning while nothing is queued. upstream is
  // declared first, so origin() is valid here, and it is destroyed after the bridge threads are
  // joined.
  Bridge() : work(asio::make_work_guard(io)) {
    for (int i = 0; i < 4; ++i) threads.emplace_back([this] { io.run(); });
    qiro::bridge::BridgeConfig c;
    c.site_origin = upstream.origin();
    c.version = "bench";
    c.candidate_ports = {0};
    c.executor = io.get_executor();
    c.log_sink = [](std::string) {};
    auto started = qiro::bridge::start_bridge_server(c);
    if (!started.ok()) {
      std::cerr << "bridge did not start: " << started.error().message << "\n";
      std::exit(1);
    }
    handle = std::move(started).value();
  }
  ~Bridge() {
    // The order matters: stop accepting, wait up to 5 s for the server to stop, cut any open
    // transfers, then release the guard and stop io so that the run() threads can return and be
    // joined.
    handle.stop();
    handle.wait_stopped(std::chrono::seconds(5));
    handle.abort_transfers();
    work.reset();
    io.stop();
    for (auto& t : threads) t.join();
  }

  FakeUpstream upstream;
  asio::io_context io;
  asio::executor_work_guard<asio::io_context::executor_type> work;
  std::vector<std::thread> threads;
  qiro::bridge::BridgeHandle handle;
};

Bridge& bridge() {
  // A single bridge and fake upstream serve every benchmark. They are started the first time a
  // Client asks for the port, and each benchmark only swaps the upstream scenario.
  static Bridge b;
  return b;
}

enum class Road { converted, pass_through };

std::string request_for(Road road, std::uint16_t port) {
  std::string target;
  std::string body;
  if (road == Road::converted) {
    target = "/v1/responses";
    body =
        R"({"model":"claude-sonnet-4-5","stream":true,"input":[{"type":"message","role":"user","content":[{"type":"input_text","text":"hi"}]}]})";
  } else {
    target = "/v1/messages";
    body =
        R"({"model":"claude-sonnet-4-5","stream":true,"max_tokens":1024,"messages":[{"role":"user","content":"hi"}]})";
  }
  // Both roads send the same "hi" prompt with the same headers. Only the path and the body shape
  // differ.
  return "POST " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nAuthorization: Bearer bench-key\r\nContent-Type: application/json\r\n"
         "Connection: close\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The bytes that show the first text delta in each road's answer.
std::string_view delta_marker(Road road) {
  return road == Road::converted ? "response.output_text.delta" : "content_block_delta";
}

// A client of the bridge reading one streamed answer.
class Client {
 public:
  // The client has its own io_context and uses blocking calls. The whole request is written here,
  // so the upstream scenario may already be running once the constructor returns.
  explicit Client(Road road) : road_(road), socket_(io_) {
    std::uint16_t port = bridge().handle.port();
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
    asio::write(socket_, asio::buffer(request_for(road, port)));
  }
  // Reads until the marker shows up; returns when it arrived (or the answer ended).
  Clock::time_point read_until_marker() {
    std::string_view marker = delta_marker(road_);
    // This stops either on the marker or when read_some reports the end. The returned time does
    // not say which one happened, so callers use saw_marker() to check.
    while (received_.find(marker) == std::string::npos) {
      if (!read_some()) break;
    }
    return Clock::now();
  }
  // Reads to the end of the answer; returns the bytes received.
  std::size_t read_to_end() {
    while (read_some()) {
    }
    return total_;
  }
  bool saw_marker() const { return received_.find(delta_marker(road_)) != std::string::npos; }

 private:
  // Returns false on any socket error, including end of file, or once the last-chunk terminator
  // "\r\n0\r\n\r\n" is seen. Keeping the last 16 bytes in tail_ lets a terminator split across two
  // reads still match.
  bool read_some() {
    char buf[65536];
    boost::system::error_code ec;
    std::size_t n = socket_.read_some(asio::buffer(buf), ec);
    if (n > 0) {
      total_ += n;
      // Keep only the start of the answer for marker checks; the rest is counted.
      if (received_.size() < 65536) received_.append(buf, n);
      tail_.append(buf, n);
      if (tail_.size() > 16) tail_.erase(0, tail_.size() - 16);
      if (tail_.ends_with("\r\n0\r\n\r\n")) return false;
    }
    return !ec;
  }

  Road road_;
  asio::io_context io_;
  tcp::socket socket_;
  std::string received_;
  std::string tail_;
  std::size_t total_ = 0;
};

constexpr int kLongDeltas = 50000;

void long_stream(tcp::socket& s) {
  boost::system::error_code ec;
  std::string body = kHead;
  for (int i = 0; i < kLongDeltas; ++i) body += kDelta;
  body += kTail;
  // The body is written in 64 KiB slices and writing stops at the first error. It is built inside
  // the connection's worker, so building it falls within the measured wall time for both roads
  // alike.
  for (std::size_t pos = 0; pos < body.size() && !ec; pos += 65536) {
    asio::write(s, asio::buffer(body.data() + pos, std::min<std::size_t>(65536, body.size() - pos)),
                ec);
  }
}

std::size_t long_stream_bytes() {
  // This gives the same size as the body long_stream builds. It is the upstream's byte count, not
  // what the client receives.
  return kHead.size() + kLongDeltas * kDelta.size() + kTail.size();
}

void BM_LoopbackLongStream(benchmark::State& state) {
  // Arg 0 is converted and Arg 1 is pass_through, following the enum order.
  Road road = static_cast<Road>(state.range(0));
  bridge().upstream.set_scenario(long_stream);
  std::size_t received = 0;
  for (auto _ : state) {
    Client c(road);
    received = c.read_to_end();
    if (!c.saw_marker()) state.SkipWithError("no text delta in the answer");
  }
  // The rate uses upstream bytes, so both roads are compared on the same figure. received_bytes
  // shows the client's byte count from the last iteration, HTTP framing included.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * long_stream_bytes()));
  state.counters["received_bytes"] = static_cast<double>(received);
  state.SetLabel(road == Road::converted ? "converted" : "pass-through");
}
BENCHMARK(BM_LoopbackLongStream)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Time from the upstream writing the first text delta to the client holding it.
void BM_LoopbackFirstDelta(benchmark::State& state) {
  Road road = static_cast<Road>(state.range(0));
  // The value is an atomic steady-clock tick count because the upstream worker writes it and this
  // thread reads it.
  std::atomic<std::int64_t> written_at{0};
  bridge().upstream.set_scenario([&](tcp::socket& s) {
    boost::system::error_code ec;
    asio::write(s, asio::buffer(kHead), ec);
    // The 5 ms pauses separate the delta from the events around it, so the time measured belongs
    // to the delta alone. The clock is read just before the delta is written.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    written_at = Clock::now().time_since_epoch().count();
    asio::write(s, asio::buffer(kDelta), ec);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    asio::write(s, asio::buffer(kTail), ec);
  });
  std::vector<double> micros;
  for (auto _ : state) {
    Client c(road);
    Clock::time_point got = c.read_until_marker();
    auto written = Clock::time_point(Clock::duration(written_at.load()));
    micros.push_back(std::chrono::duration<double, std::micro>(got - written).count());
    // The answer is drained so that each iteration's connection ends before the next one starts.
    c.read_to_end();
  }
  std::sort(micros.begin(), micros.end());
  // With 50 iterations, the median is element 25 and p90 is element 45 of the sorted times.
  state.counters["first_delta_us_median"] = micros[micros.size() / 2];
  state.counters["first_delta_us_p90"] = micros[micros.size() * 9 / 10];
  state.SetLabel(road == Road::converted ? "converted" : "pass-through");
}
BENCHMARK(BM_LoopbackFirstDelta)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(50)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// Heap held by the process per open, idle stream with 64 streams open.
void BM_LoopbackMemory64Streams(benchmark::State& state) {
  Road road = static_cast<Road>(state.range(0));
  constexpr int kStreams = 64;
  double per_stream = 0;
  for (auto _ : state) {
    qiro::test::Gate release;
    // Each stream gets the head and one delta, then its worker holds in release.wait for up to 60
    // s, so all 64 streams stay open and idle at the same moment.
    bridge().upstream.set_scenario([&](tcp::socket& s) {
      boost::system::error_code ec;
      asio::write(s, asio::buffer(kHead + kDelta), ec);
      release.wait(std::chrono::seconds(60));
      asio::write(s, asio::buffer(kTail), ec);
    });
    malloc_trim(0);
    // uordblks counts malloc's in-use bytes for the whole process, so the clients' buffers and the
    // fake upstream count along with the bridge. For example, a growth of 3,200,000 bytes gives
    // 50,000 per stream.
    std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kStreams; ++i) clients.push_back(std::make_unique<Client>(road));
    for (auto& c : clients) c->read_until_marker();
    std::size_t during = mallinfo2().uordblks;
    per_stream = (static_cast<double>(during) - static_cast<double>(before)) / kStreams;
    // Opening the gate lets each worker send the tail. Draining every client then ends all the
    // streams before the next iteration.
    release.open();
    for (auto& c : clients) c->read_to_end();
  }
  // The figure comes from the last of the 3 iterations only.
  state.counters["heap_bytes_per_stream"] = per_stream;
  state.SetLabel(road == Road::converted ? "converted" : "pass-through");
}
BENCHMARK(BM_LoopbackMemory64Streams)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
