// The catalogue engine's two savings, measured in process on the disk's
// file system (the temporary directory), wall-clock time:
//
//   add on a catalogue of 100k regions, through the plug-in, against the
//   bare dump and durable write of the same document held in memory (no
//   read, no parse): the plug-in's cost over the unavoidable part (aim: at
//   most 1.5 times).  The document stays cached between adds.
//
//   get of a 1 MB catalogue with the cache and with the cache turned off
//   (every get reads and checks the file, as before the cache; aim: the
//   cache at least 1.2 times the rate).
//
// Counters: plugin_us / bare_us and their ratio for add; the gets' own
// times are the benchmark times, and get_cached_vs_read the rate ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "bench/changes/bench_catalogue.h"
#include "platform/file_io.h"
#include "plugin/exports.h"
#include "regions/catalogue_store.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

using Clock = std::chrono::steady_clock;

double Microseconds(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// About 100k regions: folders of ten regions each.
constexpr std::size_t kHundredThousandRegionsBytes = (113u << 20) / 10;

void BM_AddOn100kRegions(benchmark::State& state) {
  BenchCatalogue catalogue(kHundredThousandRegionsBytes);
  BenchJson document = BenchJson::parse(catalogue.original());
  if (!ServeAdd("first")) state.SkipWithError("add failed");  // fills the cache
  Clock::duration plugin_total{}, bare_total{};
  const std::string bare_path = catalogue.path() + ".bare";
  for (auto _ : state) {
    const auto start = Clock::now();
    if (!ServeAdd("new region")) state.SkipWithError("add failed");
    const auto middle = Clock::now();
    const long long id = document["nextId"].get<long long>();
    document["regions"].push_back(BenchJson{{"name", "new region"}, {"dir", 0}, {"id", id}, {"files", BenchJson::array()}});
    document["nextId"] = id + 1;
    if (!platform::WriteFileAtomically(bare_path.c_str(), document.dump())) state.SkipWithError("save failed");
    const auto end = Clock::now();
    plugin_total += middle - start;
    bare_total += end - middle;
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["regions"] = static_cast<double>(catalogue.folders()) * 10;
  state.counters["plugin_us"] = Microseconds(plugin_total) / n;
  state.counters["bare_us"] = Microseconds(bare_total) / n;
  state.counters["plugin_vs_bare"] = Microseconds(plugin_total) / Microseconds(bare_total);
}
BENCHMARK(BM_AddOn100kRegions)->Unit(benchmark::kMillisecond)->Iterations(20)->UseRealTime();

bool ServeGet() {
  TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
  ovProcessRequest(request.block());
  return request.Body().size() > 1000;
}

// Both ways in turn in every iteration, so that they meet the same load.
void BM_Get1MB(benchmark::State& state) {
  BenchCatalogue catalogue(1u << 20);
  CatalogueCache& cache = SharedCatalogueCache();
  // An untouched file: its version is old enough to be kept.
  if (!ServeAdd("aged")) state.SkipWithError("add failed");  // a version this process saved
  Clock::duration cached_total{}, read_total{};
  for (auto _ : state) {
    cache.SetBudget(CatalogueCacheBudget());
    const auto start = Clock::now();
    for (int i = 0; i < 20; ++i) {
      if (!ServeGet()) state.SkipWithError("get failed");
    }
    const auto middle = Clock::now();
    cache.SetBudget(0);
    for (int i = 0; i < 20; ++i) {
      if (!ServeGet()) state.SkipWithError("get failed");
    }
    const auto end = Clock::now();
    cached_total += middle - start;
    read_total += end - middle;
    // The saved version back in the cache for the next round.
    cache.SetBudget(CatalogueCacheBudget());
    if (!ServeAdd("again")) state.SkipWithError("add failed");
  }
  const double gets = 20.0 * static_cast<double>(state.iterations());
  state.counters["cached_us"] = Microseconds(cached_total) / gets;
  state.counters["read_us"] = Microseconds(read_total) / gets;
  state.counters["get_cached_vs_read"] = Microseconds(read_total) / Microseconds(cached_total);
}
BENCHMARK(BM_Get1MB)->Unit(benchmark::kMillisecond)->Iterations(30)->UseRealTime();

}  // namespace
}  // namespace rfe

BENCHMARK_MAIN();
