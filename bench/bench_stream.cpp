// Stream conversion in process: upstream Messages events in, Responses frames out, measured
// against the plain framing work a pass-through would do on the same bytes (decode and cut
// into events, copy them out). Memory per open stream is measured with 64 streams held open.
//
//   bench_stream --benchmark_counters_tabular=true

#include "bridge/stream/sse.h"
#include "bridge/stream/stream_driver.h"
#include "bridge/stream/whole_reply.h"

#include <benchmark/benchmark.h>
#include <malloc.h>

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
    out.reserve(64);
    for (std::size_t pos = 0; pos < upstream.size(); pos += kChunk) {
      driver.push(std::string_view(upstream).substr(pos, kChunk), out);
      frames += out.size();
      benchmark::DoNotOptimize(out.data());
      out.clear();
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

}  // namespace

BENCHMARK_MAIN();
