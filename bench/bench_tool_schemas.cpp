// Time of the tool-schema merge on requests whose schemas multiply its work: a schema that refers
// to itself from many branches, and references that branch at every level without a cycle (the
// merge runs until its budget is spent), against a request of ordinary tools. Each iteration
// normalises a fresh copy of the converted request's tools.

#include "base/json.h"
#include "bridge/convert/tool_schemas.h"

#include <benchmark/benchmark.h>

#include <string>

namespace qiro::bridge {
namespace {

std::string refs(const std::string& target, int n) {
  std::string out = "[";
  for (int i = 0; i < n; ++i) {
    out += std::string(i ? "," : "") + R"({"$ref":"#/$defs/)" + target + R"("})";
  }
  return out + "]";
}

std::string self_referencing() {
  return R"({"allOf":)" + refs("s", 12) +
         R"(,"$defs":{"s":{"type":"object","properties":{"a":{"type":"string"}},"required":["a"],)"
         R"("allOf":)" +
         refs("s", 12) + R"(,"anyOf":)" + refs("s", 2) + "}}}";
}

std::string branching(bool alternatives) {
  const char* combine = alternatives ? "anyOf" : "allOf";
  std::string defs;
  for (int i = 0; i < 8; ++i) {
    defs += R"("d)" + std::to_string(i) + R"(":{"type":"object","properties":{"p)" +
            std::to_string(i) + R"(":{"type":"integer"}},")" + combine + R"(":)" +
            refs("d" + std::to_string(i + 1), 10) + "},";
  }
  defs += R"("d8":{"type":"object","properties":{"p8":{"type":"integer"}}})";
  return std::string(R"({")") + combine + R"(":)" + refs("d0", 10) + R"(,"$defs":{)" + defs + "}}";
}

// Forty tools of a usual shape: a few typed properties, some behind "anyOf".
std::string ordinary() {
  return R"({"type":"object","properties":{"path":{"type":"string"},"limit":{"type":"integer"}},)"
         R"("anyOf":[{"type":"object","properties":{"query":{"type":"string"}},"required":["query"]},)"
         R"({"type":"object","properties":{"id":{"type":"string"}},"required":["id"]}]})";
}

json::value request_with(const std::string& schema, int tools) {
  std::string text = R"({"model":"m","tools":[)";
  for (int i = 0; i < tools; ++i) {
    text += std::string(i ? "," : "") + R"({"name":"t)" + std::to_string(i) +
            R"(","input_schema":)" + schema + "}";
  }
  return json::parse(text + "]}");
}

void run(benchmark::State& state, const json::value& request) {
  for (auto _ : state) {
    json::value copy = request;
    auto names = normalize_tool_schemas(copy);
    benchmark::DoNotOptimize(names);
  }
}

void BM_SelfReferencingSchema(benchmark::State& state) {
  run(state, request_with(self_referencing(), 1));
}
void BM_BranchingReferences(benchmark::State& state) {
  run(state, request_with(branching(false), 1));
}
void BM_BranchingAlternatives(benchmark::State& state) {
  run(state, request_with(branching(true), 1));
}
void BM_OrdinaryTools(benchmark::State& state) {
  run(state, request_with(ordinary(), 40));
}

BENCHMARK(BM_SelfReferencingSchema)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchingReferences)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BranchingAlternatives)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrdinaryTools)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qiro::bridge

BENCHMARK_MAIN();
