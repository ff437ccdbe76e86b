// How reading a site's JSON answer grows with the answer: the time and the peak heap of
//
// - a document that repeats member names, parsed and asked where the repeats are: n names each
//   given twice in an object held under a member whose name is 1 MB long, and n records that each
//   give one name twice in a list;
// - the market built from a /api/pricing answer (parsed from its text) of n pricing groups, every
//   one of them named in usable_group too, in the other order.
//
// Each size runs once untimed, then three times (the time is their mean, the peak the last
// one's): compare the sizes of one run.
//
//   build/bench/bench_site_json --benchmark_counters_tabular=true

#include "alloc_counter.h"
#include "base/json.h"
#include "base/site_status.h"
#include "models/market.h"
#include "models/raw_pricing.h"

#include <benchmark/benchmark.h>

#include <cstddef>
#include <new>
#include <string>

namespace qiro {
namespace {

std::string name_of(std::size_t i) {
  return "k" + std::to_string(i);
}

// {"<1 MB key>":{"k0":0,"k0":1,"k1":0,"k1":1,...}}
std::string long_key_document(std::size_t names) {
  std::string text = "{\"" + std::string(1u << 20, 'a') + "\":{";
  for (std::size_t i = 0; i < names; ++i) {
    const std::string key = "\"" + name_of(i) + "\":";
    text += (i ? "," : "") + key + "0," + key + "1";
  }
  return text + "}}";
}

// {"data":[{"id":0,"a":1,"a":2},...]}
std::string records_document(std::size_t records) {
  std::string text = "{\"data\":[";
  for (std::size_t i = 0; i < records; ++i) {
    text += (i ? ",{\"id\":" : "{\"id\":") + std::to_string(i) + ",\"a\":1,\"a\":2}";
  }
  return text + "]}";
}

// Runs the step; false, with the bench marked failed, when the heap cannot hold it, as the old
// readers ran out of memory on these shapes.
template <typename Step>
bool ran(benchmark::State& state, Step& step) {
  try {
    step();
    return true;
  } catch (const std::bad_alloc&) {
    state.SkipWithError("out of memory");
    return false;
  }
}

// Runs `step` once untimed (the first size measured would otherwise pay for the process's first
// use of that much heap), then once per iteration with the heap's peak above what was live
// before it.
template <typename Step>
void measure(benchmark::State& state, std::size_t text_bytes, Step step) {
  if (!ran(state, step)) return;
  double peak_mb = 0;
  for (auto _ : state) {
    const std::size_t baseline = g_live.load();
    g_peak.store(baseline);
    if (!ran(state, step)) return;
    peak_mb = static_cast<double>(g_peak.load() - baseline) / 1e6;
  }
  state.counters["text_MB"] = static_cast<double>(text_bytes) / 1e6;
  state.counters["heap_peak_MB"] = peak_mb;
}

// Arg: the names given twice under the long key.
void BM_RepeatsUnderLongKey(benchmark::State& state) {
  const auto names = static_cast<std::size_t>(state.range(0));
  const std::string text = long_key_document(names);
  const std::string long_key(1u << 20, 'a');
  measure(state, text.size(), [&] {
    auto doc = parse_json_document(text);
    const JsonPlace inner = doc->root.member(long_key);
    std::size_t found = 0;
    for (std::size_t i = 0; i < names; ++i) found += inner.repeats(name_of(i)) ? 1 : 0;
    if (found != names) state.SkipWithError("a repeat was missed");
  });
}
BENCHMARK(BM_RepeatsUnderLongKey)
    ->Arg(100)
    ->Arg(1000)
    ->Arg(3000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// Arg: the records in the list, each giving "a" twice.
void BM_RepeatsInRecords(benchmark::State& state) {
  const auto records = static_cast<std::size_t>(state.range(0));
  const std::string text = records_document(records);
  measure(state, text.size(), [&] {
    auto doc = parse_json_document(text);
    const JsonPlace list = doc->root.member("data");
    std::size_t found = 0;
    for (std::size_t i = 0; i < records; ++i) found += list.element(i).repeats("a") ? 1 : 0;
    if (found != records) state.SkipWithError("a repeat was missed");
  });
}
BENCHMARK(BM_RepeatsInRecords)
    ->Arg(10'000)
    ->Arg(100'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

// A /api/pricing answer: 100 models, `groups` pricing groups, the same groups in usable_group in
// the other order.
std::string pricing_answer(std::size_t groups) {
  std::string ratios;
  std::string usable;
  for (std::size_t i = 0; i < groups; ++i) {
    ratios += (i ? ",\"" : "\"") + ("g" + std::to_string(i)) + "\":" + std::to_string(i % 7 + 1);
    usable += (i ? ",\"" : "\"") + ("g" + std::to_string(groups - 1 - i)) + "\":\"线路\"";
  }
  std::string models;
  for (int i = 0; i < 100; ++i) {
    models += std::string(i ? "," : "") + R"({"model_name":"gpt-5.)" + std::to_string(i) +
              R"(","vendor_id":1,"quota_type":0,"model_ratio":1.5,"enable_groups":["g0","g1"]})";
  }
  return R"({"data":[)" + models + R"(],"vendors":[{"id":1,"name":"OpenAI"}],"group_ratio":{)" +
         ratios + R"(},"usable_group":{)" + usable + "}}";
}

// Arg: the pricing groups.
void BM_MarketFromPricing(benchmark::State& state) {
  const std::string text = pricing_answer(static_cast<std::size_t>(state.range(0)));
  measure(state, text.size(), [&] {
    auto pricing = parse_raw_pricing(text);
    MarketView view = build_market(*pricing, SiteStatus{});
    if (view.groups.size() != kMaxMarketGroups) state.SkipWithError("groups were lost");
    benchmark::DoNotOptimize(view);
  });
}
BENCHMARK(BM_MarketFromPricing)
    ->Arg(10'000)
    ->Arg(40'000)
    ->Iterations(3)
    ->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace qiro

BENCHMARK_MAIN();
