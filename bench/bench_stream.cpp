// Stream conversion in process: upstream Messages events in, Responses frames out, measured
// against the plain framing work a pass-through would do on the same bytes (decode and cut
// into events, copy them out). Memory per open stream is measured with 64 streams held open.
// The pulled stream (what the connection writes) is measured for throughput, for the time to
// its first piece when the upstream hands over one large chunk, and for the peak heap of a
// 100 MB answer.
//
//   bench_stream --benchmark_counters_tabular=true

#include "alloc_counter.h"
#include "bridge/stream/sse.h"
#include "bridge/stream/stream_driver.h"
#include "bridge/stream/whole_reply.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

namespace {

using namespace qiro::bridge;

constexpr std::size_t kChunk = 16 * 1024;

std::string event(std::string_view name, std::string_view data) {
  return "event: " + std::string(name) + "\ndata: " + std::string(data) + "\n\n";
}

std::string stream_head() {
  return event(
             "message_start",
             R"({"type":"message_start","message":{"id":"msg_01Bench","type":"message","role":"assistant","model":"claude-sonnet-4-5","content":[],"stop_reason":null,"usage":{"input_tokens":1200,"output_tokens":1}}})") +
         event(
             "content_block_start",
             R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":""}})");
}

std::string text_delta() {
  return event(
      "content_block_delta",
      R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"The quick brown fox jumps "}})");
}

std::string stream_tail() {
  return event("content_block_stop", R"({"type":"content_block_stop","index":0})") +
         event(
             "message_delta",
             R"({"type":"message_delta","delta":{"stop_reason":"end_turn"},"usage":{"output_tokens":4000}})") +
         event("message_stop", R"({"type":"message_stop"})");
}

// A text answer of n deltas.
const std::string& text_stream(std::size_t n) {
  static std::string s = [n] {
    std::string out = stream_head();
    std::string d = text_delta();
    for (std::size_t i = 0; i < n; ++i) out += d;
    return out + stream_tail();
  }();
  return s;
}

constexpr std::size_t kDeltas = 20000;

void BM_ConvertTextDeltas(benchmark::State& state) {
  const std::string& upstream = text_stream(kDeltas);
  std::size_t frames = 0;
  for (auto _ : state) {
    StreamDriver driver{qiro::bridge::ToolContext{}};
    SseFrames out;
    for (std::size_t pos = 0; pos < upstream.size(); pos += kChunk) {
      driver.push(std::string_view(upstream).substr(pos, kChunk), out);
      frames += out.size();
      std::string bytes = out.take();
      benchmark::DoNotOptimize(bytes.data());
    }
    driver.finish(out);
    frames += out.size();
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upstream.size()));
  state.counters["frames_per_iter"] =
      static_cast<double>(frames) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConvertTextDeltas)->Unit(benchmark::kMillisecond);

// The framing a pass-through of the same stream would at most do: decode, cut into events and
// copy each event out.
void BM_PassThroughFraming(benchmark::State& state) {
  const std::string& upstream = text_stream(kDeltas);
  for (auto _ : state) {
    SseDecoder d;
    std::vector<std::string> out;
    for (std::size_t pos = 0; pos < upstream.size(); pos += kChunk) {
      d.text.erase(0, d.consumed);
      d.scan = d.scan > d.consumed ? d.scan - d.consumed : 0;
      d.consumed = 0;
      decode_utf8_chunk(d.text, d.carry, std::string_view(upstream).substr(pos, kChunk));
      while (auto e = find_sse_event_end(d.text, d.scan)) {
        out.emplace_back(d.text, d.consumed, e->consumed_end - d.consumed);
        d.consumed = d.scan = e->consumed_end;
      }
      d.scan = d.text.size() >= 2 ? std::max(d.consumed, d.text.size() - 2) : d.consumed;
      benchmark::DoNotOptimize(out.data());
      out.clear();
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upstream.size()));
}
BENCHMARK(BM_PassThroughFraming)->Unit(benchmark::kMillisecond);

void BM_AggregateWholeReply(benchmark::State& state) {
  const std::string& upstream = text_stream(kDeltas);
  for (auto _ : state) {
    auto message = aggregate_anthropic_sse(upstream);
    benchmark::DoNotOptimize(message);
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * kDeltas));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upstream.size()));
}
BENCHMARK(BM_AggregateWholeReply)->Unit(benchmark::kMillisecond);

// Heap held by 64 open streams that have started a text block and wait for more, per stream.
void BM_MemoryPerOpenStream(benchmark::State& state) {
  constexpr int kStreams = 64;
  const std::string head = stream_head() + text_delta();
  double per_stream = 0;
  for (auto _ : state) {
    malloc_trim(0);
    std::size_t before = mallinfo2().uordblks;
    std::vector<std::unique_ptr<StreamDriver>> drivers;
    for (int i = 0; i < kStreams; ++i) {
      auto d = std::make_unique<StreamDriver>(qiro::bridge::ToolContext{});
      SseFrames out;
      d->push(head, out);
      drivers.push_back(std::move(d));
    }
    std::size_t after = mallinfo2().uordblks;
    per_stream = static_cast<double>(after - before) / kStreams;
    benchmark::DoNotOptimize(drivers.data());
  }
  state.counters["bytes_per_stream"] = per_stream;
}
BENCHMARK(BM_MemoryPerOpenStream)->Iterations(5);

// --- The pulled stream the connection writes ---

// Hands out a prepared upstream stream in pieces of a fixed size, or generates a long text
// answer piece by piece so that the upstream bytes themselves are not held.
class BenchUpstream final : public BodyStream {
 public:
  BenchUpstream(const std::string* whole, std::size_t piece) : whole_(whole), piece_(piece) {}
  BenchUpstream(std::size_t generated_bytes, std::size_t piece, std::size_t text_per_delta)
      : piece_(piece), left_(generated_bytes) {
    std::string text;
    for (std::size_t i = 0; text.size() < text_per_delta; ++i) text += "lorem ipsum dolor ";
    text.resize(text_per_delta);
    delta_ =
        event("content_block_delta",
              R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":")" +
                  text + R"("}})");
  }
  boost::asio::awaitable<BodyPiece> next() override {
    if (whole_ != nullptr) {
      if (pos_ >= whole_->size()) co_return BodyPiece::end();
      std::string out = whole_->substr(pos_, piece_);
      pos_ += out.size();
      co_return BodyPiece::data(std::move(out));
    }
    if (stage_ == 2) co_return BodyPiece::end();
    std::string out;
    if (stage_ == 0) {
      out = stream_head();
      stage_ = 1;
    }
    while (out.size() + delta_.size() <= piece_ && left_ >= delta_.size()) {
      out += delta_;
      left_ -= delta_.size();
    }
    if (left_ < delta_.size()) {
      out += stream_tail();
      stage_ = 2;
    }
    co_return BodyPiece::data(std::move(out));
  }

 private:
  const std::string* whole_ = nullptr;
  std::size_t pos_ = 0;
  std::size_t piece_;
  std::size_t left_ = 0;
  std::string delta_;
  int stage_ = 0;
};

// Pulls the stream to its end; answers the bytes and the number of pieces it handed out.
struct Pulled {
  std::size_t bytes = 0;
  std::size_t pieces = 0;
  std::size_t largest = 0;
};
Pulled pull_all(BodyStream& s) {
  boost::asio::io_context io;
  auto run = [&s]() -> boost::asio::awaitable<Pulled> {
    Pulled p;
    for (;;) {
      BodyPiece piece = co_await s.next();
      if (piece.kind != BodyPiece::Kind::data) break;
      p.bytes += piece.bytes.size();
      p.largest = std::max(p.largest, piece.bytes.size());
      ++p.pieces;
    }
    co_return p;
  };
  auto fut = boost::asio::co_spawn(io, run(), boost::asio::use_future);
  io.run();
  return fut.get();
}

// The converted stream as the connection pulls it, upstream pieces of 64 KiB.
void BM_PulledStream(benchmark::State& state) {
  const std::string& upstream = text_stream(kDeltas);
  Pulled last;
  for (auto _ : state) {
    auto s = convert_anthropic_stream(std::make_unique<BenchUpstream>(&upstream, 65536),
                                      qiro::bridge::ToolContext{});
    last = pull_all(*s);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * upstream.size()));
  state.counters["pieces"] = static_cast<double>(last.pieces);
  state.counters["largest_piece"] = static_cast<double>(last.largest);
}
BENCHMARK(BM_PulledStream)->Unit(benchmark::kMillisecond);

// Time to the first piece when the upstream's first piece is one chunk of 1 MiB (the answer
// head and thousands of deltas): what the client waits for its first delta.
void BM_FirstPieceOfLargeChunk(benchmark::State& state) {
  std::string chunk = stream_head();
  std::string d = text_delta();
  while (chunk.size() + d.size() < (1u << 20)) chunk += d;
  std::vector<double> micros;
  for (auto _ : state) {
    auto s = convert_anthropic_stream(std::make_unique<BenchUpstream>(&chunk, chunk.size()),
                                      qiro::bridge::ToolContext{});
    boost::asio::io_context io;
    auto started = std::chrono::steady_clock::now();
    std::chrono::steady_clock::time_point got;
    auto first = [&]() -> boost::asio::awaitable<void> {
      BodyPiece p = co_await s->next();
      got = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(p.bytes.data());
    };
    auto fut = boost::asio::co_spawn(io, first(), boost::asio::use_future);
    io.run();
    fut.get();
    micros.push_back(std::chrono::duration<double, std::micro>(got - started).count());
  }
  std::sort(micros.begin(), micros.end());
  state.counters["first_piece_us_median"] = micros[micros.size() / 2];
  state.counters["first_piece_us_max"] = micros.back();
}
BENCHMARK(BM_FirstPieceOfLargeChunk)->Iterations(20)->Unit(benchmark::kMillisecond);

// Peak heap while a 100 MB answer (text deltas of 1 KiB, upstream pieces of 64 KiB) is
// converted and pulled; the upstream bytes are generated piece by piece and not held.
void BM_MemoryLongAnswer(benchmark::State& state) {
  constexpr std::size_t kAnswer = 100u * 1000 * 1000;
  double peak_mb = 0;
  for (auto _ : state) {
    std::size_t baseline = g_live.load();
    g_peak.store(baseline);
    auto s = convert_anthropic_stream(std::make_unique<BenchUpstream>(kAnswer, 65536, 1024),
                                      qiro::bridge::ToolContext{});
    Pulled p = pull_all(*s);
    benchmark::DoNotOptimize(p.bytes);
    s.reset();
    peak_mb = static_cast<double>(g_peak.load() - baseline) / 1e6;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kAnswer));
  state.counters["heap_peak_MB"] = peak_mb;
  state.counters["answer_MB"] = static_cast<double>(kAnswer) / 1e6;
}
BENCHMARK(BM_MemoryLongAnswer)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
