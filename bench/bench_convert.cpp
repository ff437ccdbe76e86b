// Request conversion throughput and memory: Responses bodies of 1 MB, 10 MB and 90 MB of
// realistic history (turns with reasoning, tool calls and outputs) converted into a Messages
// request. Reports MB/s of request body and the peak heap in use as a multiple of the body.

#include "alloc_counter.h"
#include "base/json.h"
#include "bridge/convert/json_ops.h"
#include "bridge/convert/output_items.h"
#include "bridge/convert/request_conversion.h"
#include "bridge/handler.h"

#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>

namespace qiro::bridge {
namespace {

std::string log_output(int turn) {
  std::string out = "Exit code: 0\nWall time: 0.4 seconds\nOutput:\n";
  for (int i = 0; i < 40; ++i) {
    out += "src/module_" + std::to_string(turn) + "/file_" + std::to_string(i) +
           ".rs:12:5: warning: unused variable `value_" + std::to_string(i) + "`\n";
  }
  return out;
}

// One turn: user text, a replayable thinking block, a tool call with JSON arguments and its
// output, sometimes a patch through the custom tool, and the assistant's answer.
void append_turn(json::array& input, int turn) {
  input.push_back(json::object{
      {"type", "message"},
      {"role", "user"},
      {"content",
       json::array{json::object{{"type", "input_text"},
                                {"text", "Please look at module " + std::to_string(turn) +
                                             " and fix the warnings you find there."}}}}});
  json::object thinking{{"type", "thinking"},
                        {"thinking", "The user wants warnings fixed in module " +
                                         std::to_string(turn) + "; I will run the linter first."},
                        {"signature", std::string(120, 'S')}};
  input.push_back(json::object{{"type", "reasoning"},
                               {"summary", json::array()},
                               {"encrypted_content", *encode_thinking_marker(thinking)}});
  std::string id = "call_" + std::to_string(turn);
  input.push_back(json::object{
      {"type", "function_call"},
      {"name", "shell"},
      {"call_id", id},
      {"arguments", "{\"command\":[\"cargo\",\"clippy\",\"-p\",\"module_" + std::to_string(turn) +
                        "\"],\"workdir\":\"/repo\",\"timeout_ms\":120000}"}});
  input.push_back(json::object{
      {"type", "function_call_output"}, {"call_id", id}, {"output", log_output(turn)}});
  if (turn % 3 == 0) {
    std::string pid = "patch_" + std::to_string(turn);
    std::string patch = "*** Begin Patch\n*** Update File: src/module_" + std::to_string(turn) +
                        "/file_1.rs\n@@\n-    let value_1 = compute();\n+    let _value_1 = "
                        "compute();\n*** End Patch\n";
    input.push_back(json::object{
        {"type", "custom_tool_call"}, {"name", "apply_patch"}, {"call_id", pid}, {"input", patch}});
    input.push_back(json::object{{"type", "custom_tool_call_output"},
                                 {"call_id", pid},
                                 {"output",
                                  "{\"output\":\"Success. Updated the following files:\\nM "
                                  "src/file_1.rs\\n\",\"metadata\":{\"exit_code\":0}}"}});
  }
  input.push_back(json::object{
      {"type", "message"},
      {"role", "assistant"},
      {"content", json::array{json::object{
                      {"type", "output_text"},
                      {"text", "I fixed the unused variables in module " + std::to_string(turn) +
                                   " by prefixing them with an underscore."}}}}});
}

std::string make_body(std::size_t target_bytes) {
  json::object body;
  body["model"] = "claude-opus-4-7";
  body["instructions"] = std::string(12000, 'I');
  json::array tools;
  tools.push_back(json::object{
      {"type", "function"},
      {"name", "shell"},
      {"description", "Runs a shell command."},
      {"parameters",
       json::object{
           {"type", "object"},
           {"properties", json::object{{"command", json::object{{"type", "array"},
                                                                {"items", {{"type", "string"}}}}},
                                       {"workdir", {{"type", "string"}}},
                                       {"timeout_ms", {{"type", "number"}}}}},
           {"required", json::array{"command"}}}}});
  tools.push_back(json::object{{"type", "custom"}, {"name", "apply_patch"}});
  body["tools"] = std::move(tools);
  body["tool_choice"] = "auto";
  body["parallel_tool_calls"] = false;
  body["reasoning"] = json::object{{"effort", "high"}};
  body["stream"] = true;
  json::array input;
  std::size_t approx = 13000;
  for (int turn = 0; approx < target_bytes; ++turn) {
    std::size_t before = input.size();
    append_turn(input, turn);
    for (std::size_t i = before; i < input.size(); ++i)
      approx += json::serialize(input[i]).size() + 1;
  }
  input.push_back(json::object{
      {"type", "message"}, {"role", "user"}, {"content", "Now run the whole test suite."}});
  body["input"] = std::move(input);
  return json::serialize(body);
}

// A body of many small items: short user and assistant messages, 96 MiB in all.
std::string make_small_items_body(std::size_t target_bytes) {
  std::string out = R"({"model":"claude-opus-4-7","stream":true,"input":[)";
  for (std::size_t i = 0; out.size() < target_bytes; ++i) {
    if (i != 0) out += ',';
    out += R"({"type":"message","role":")";
    out += i % 2 == 0 ? "user" : "assistant";
    out += R"(","content":[{"type":")";
    out += i % 2 == 0 ? "input_text" : "output_text";
    out += R"(","text":"item )" + std::to_string(i) + R"( says hello"}]})";
  }
  out += "]}";
  return out;
}

const std::string& small_items_body() {
  static std::string body = make_small_items_body(96u << 20);
  return body;
}

const std::string& body_of(std::size_t mb) {
  static std::string bodies[3];
  std::size_t slot = mb <= 1 ? 0 : mb <= 10 ? 1 : 2;
  if (bodies[slot].empty()) bodies[slot] = make_body(mb * 1000 * 1000);
  return bodies[slot];
}

json::value parse_body(const std::string& text, json::storage_ptr sp) {
  json::parse_options po;
  po.max_depth = kJsonMaxDepth;
  return json::parse(text, std::move(sp), po);
}

long minor_faults() {
  struct rusage ru {};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_minflt;
}

// Minor page faults per iteration: on a virtual machine whose faults are slow, first touches
// of fresh arena memory dominate the largest bodies.
void report(benchmark::State& state, std::size_t body, std::size_t baseline, long faults) {
  state.counters["faults_per_iter"] =
      static_cast<double>(minor_faults() - faults) / static_cast<double>(state.iterations());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body));
  state.counters["body_MB"] = static_cast<double>(body) / 1e6;
  state.counters["heap_peak_x_body"] = static_cast<double>(g_peak.load() - baseline) / body;
}

// The whole request side once: parse the body text into the request's arena, convert, and
// serialise the upstream body onto `wire`. Answers the conversion's error, if any.
std::optional<std::string> request_side(const std::string& text, std::string& wire) {
  json::value body = parse_body(text, make_request_storage());
  ToolContext ctx = build_tool_context(body.get_object());
  auto converted = convert_responses_request(std::move(body.get_object()), ctx, true);
  if (!converted.ok()) return converted.error().to_string();
  finish_messages_request(converted.value());
  append_compact_json(wire, converted.value());
  return std::nullopt;
}

long status_kb(const char* key) {
  FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  long v = 0;
  std::size_t n = std::strlen(key);
  while (std::fgets(line, sizeof line, f)) {
    if (std::strncmp(line, key, n) == 0) v = std::atol(line + n);
  }
  std::fclose(f);
  return v;
}

// Resident memory the whole request side adds on top of the body text: one run of parse,
// conversion and serialisation between a reset of the high-water mark and its reading. Unlike
// the heap counter this leaves out arena space that was reserved but never touched.
double rss_peak_x_body(const std::string& text) {
  FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return 0;
  std::fputs("5", f);
  std::fclose(f);
  long start = status_kb("VmRSS:");
  {
    std::string wire;
    wire.reserve(text.size() + text.size() / 4);
    if (request_side(text, wire)) return 0;
    benchmark::DoNotOptimize(wire);
  }
  return static_cast<double>(status_kb("VmHWM:") - start) * 1000.0 / text.size();
}

// Conversion alone, as the handler runs it on a body parsed into the request's arena:
// catalogue, conversion taking the body's texts over, schema repair and cache breakpoints.
void BM_Convert(benchmark::State& state) {
  const std::string& text = body_of(static_cast<std::size_t>(state.range(0)));
  std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  long faults = minor_faults();
  for (auto _ : state) {
    state.PauseTiming();
    json::value body = parse_body(text, make_request_storage());
    state.ResumeTiming();
    ToolContext ctx = build_tool_context(body.get_object());
    auto converted = convert_responses_request(std::move(body.get_object()), ctx, true);
    if (!converted.ok()) {
      state.SkipWithError(converted.error().to_string().c_str());
      return;
    }
    finish_messages_request(converted.value());
    benchmark::DoNotOptimize(converted);
    state.PauseTiming();
    body = nullptr;
    converted = json::object();
    state.ResumeTiming();
  }
  report(state, text.size(), baseline, faults);
  state.counters["rss_peak_x_body"] = rss_peak_x_body(text);
}

// Conversion of a body that stays untouched: everything kept is first copied into a fresh
// arena.
void BM_ConvertCopy(benchmark::State& state) {
  const std::string& text = body_of(static_cast<std::size_t>(state.range(0)));
  json::value body = parse_body(text, make_request_storage());
  std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  long faults = minor_faults();
  for (auto _ : state) {
    ToolContext ctx = build_tool_context(body.get_object());
    auto converted = convert_responses_request(body.get_object(), ctx, true);
    if (!converted.ok()) {
      state.SkipWithError(converted.error().to_string().c_str());
      return;
    }
    finish_messages_request(converted.value());
    benchmark::DoNotOptimize(converted);
  }
  report(state, text.size(), baseline, faults);
}

// The whole request side: parse the body text into the request's arena, convert, and
// serialise the upstream body.
void BM_ConvertPipeline(benchmark::State& state) {
  const std::string& text = body_of(static_cast<std::size_t>(state.range(0)));
  std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  long faults = minor_faults();
  for (auto _ : state) {
    std::string wire;
    wire.reserve(text.size() + text.size() / 4);
    if (auto error = request_side(text, wire)) {
      state.SkipWithError(error->c_str());
      return;
    }
    benchmark::DoNotOptimize(wire);
  }
  report(state, text.size(), baseline, faults);
}

// The request side as the handler runs it on a 96 MiB body of many small items: parse, convert
// and serialise the upstream body, the request text held throughout.
void BM_ConvertSmallItems(benchmark::State& state) {
  const std::string& text = small_items_body();
  std::size_t baseline = g_live.load();
  g_peak.store(baseline);
  long faults = minor_faults();
  for (auto _ : state) {
    std::string wire;
    if (auto error = request_side(text, wire)) {
      state.SkipWithError(error->c_str());
      return;
    }
    benchmark::DoNotOptimize(wire);
  }
  report(state, text.size(), baseline, faults);
  state.counters["heap_peak_MB"] = static_cast<double>(g_peak.load() - baseline) / 1e6;
}
BENCHMARK(BM_ConvertSmallItems)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The handler's whole request side on the 96 MiB body of small items, the request's own body
// text included in the peak: Arg(0) repeats the steps the handler took before the request side
// was reshaped (body parsed onto the heap and held, converted JSON held next to its text),
// Arg(1) runs the handler's prepare_request.
void BM_HandlerRequestSide(benchmark::State& state) {
  const std::string& text = small_items_body();
  double peak_mb = 0;
  for (auto _ : state) {
    std::size_t baseline = g_live.load();
    g_peak.store(baseline);
    BridgeRequest request;
    request.method = "POST";
    request.target = "/v1/responses";
    request.headers = {{"Authorization", "Bearer k"}};
    request.body = text;
    std::string wire;
    if (state.range(0) == 0) {
      auto parsed = parse_json(request.body);
      json::object body = std::move(parsed->get_object());
      ToolContext ctx = build_tool_context(body);
      auto converted = convert_responses_request(std::move(body), ctx, true);
      json::object messages = std::move(converted).value();
      finish_messages_request(messages);
      wire = json::serialize(messages);
      benchmark::DoNotOptimize(wire);
    } else {
      BridgeState bridge;
      PreparedRequest prepared = prepare_request(bridge, request);
      wire = std::move(prepared.call.body);
      benchmark::DoNotOptimize(wire);
    }
    peak_mb = static_cast<double>(g_peak.load() - baseline) / 1e6;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["heap_peak_MB"] = peak_mb;
  state.counters["body_MB"] = static_cast<double>(text.size()) / 1e6;
  state.SetLabel(state.range(0) == 0 ? "before" : "prepare_request");
}
BENCHMARK(BM_HandlerRequestSide)
    ->Arg(0)
    ->Arg(1)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

// The bridge's first read of a request body, as its gate runs it: strict parse with repeated
// members refused, a stop flag looked at between slices for bodies the handler takes off the
// loop. Arg is the body in KB (20: a short conversation, parsed on the loop).
void BM_ParseRequestBody(benchmark::State& state) {
  static std::string small = make_body(20 * 1000);
  const auto kb = static_cast<std::size_t>(state.range(0));
  const std::string& text = kb < 1000 ? small : body_of(kb / 1000);
  std::atomic<bool> stop{false};
  JsonParseOptions options{kJsonMaxDepth, true, text.size() > kOffLoopBodyBytes ? &stop : nullptr};
  for (auto _ : state) {
    auto parsed = parse_json(text, options);
    if (!parsed) {
      state.SkipWithError("the body did not parse");
      return;
    }
    benchmark::DoNotOptimize(parsed);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ParseRequestBody)
    ->Arg(20)
    ->Arg(1000)
    ->Arg(10000)
    ->Arg(90000)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

#define QIRO_SIZES ->Arg(1)->Arg(10)->Arg(90)->Unit(benchmark::kMillisecond)->UseRealTime()
BENCHMARK(BM_Convert) QIRO_SIZES;
BENCHMARK(BM_ConvertCopy) QIRO_SIZES;
BENCHMARK(BM_ConvertPipeline) QIRO_SIZES;

}  // namespace
}  // namespace qiro::bridge

BENCHMARK_MAIN();
