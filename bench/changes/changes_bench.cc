// add, mod and del through the plug-in beside the bare cost of the same
// change done directly on the file, on catalogues of about 10 KB, 100 KB
// and 1 MB.  Both sides pay the same durable atomic save, so the ratio of
// the two is the plug-in's own overhead.  Times are wall-clock: the save's
// flushes to disk are most of the cost.
//
// add and del restore the catalogue before every change, outside the timed
// part, so every change meets the same file; mod renames a region back and
// forth between two names of one length, which keeps the size.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/changes/bench_catalogue.h"

namespace {

void BM_AddPlugin(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    catalogue.Restore();
    state.ResumeTiming();
    if (!ServeAdd("new region")) {
      state.SkipWithError("add did not answer a node");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

void BM_AddBare(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    state.PauseTiming();
    catalogue.Restore();
    state.ResumeTiming();
    if (!BareAdd(catalogue.path(), "new region")) {
      state.SkipWithError("the bare add failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

// The region in the middle of the catalogue.
int MiddleFolder(const BenchCatalogue& catalogue) { return (catalogue.folders() + 1) / 2; }

void BM_DelPlugin(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  const std::string reference = std::to_string(MiddleFolder(catalogue)) + "-5";
  for (auto _ : state) {
    state.PauseTiming();
    catalogue.Restore();
    state.ResumeTiming();
    if (!ServeDel(reference)) {
      state.SkipWithError("del did not answer a node");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

void BM_DelBare(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  const int folder = MiddleFolder(catalogue);
  for (auto _ : state) {
    state.PauseTiming();
    catalogue.Restore();
    state.ResumeTiming();
    if (!BareDel(catalogue.path(), folder, 5)) {
      state.SkipWithError("the bare del failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

void BM_ModPlugin(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  const std::string reference = std::to_string(MiddleFolder(catalogue)) + "-5";
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (!ServeMod(reference, flip ? "renamed A" : "renamed B")) {
      state.SkipWithError("mod did not answer a node");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

void BM_ModBare(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  const int folder = MiddleFolder(catalogue);
  bool flip = false;
  for (auto _ : state) {
    flip = !flip;
    if (!BareMod(catalogue.path(), folder, 5, flip ? "renamed A" : "renamed B")) {
      state.SkipWithError("the bare mod failed");
      break;
    }
  }
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->UseRealTime()->Unit(benchmark::kMicrosecond);
}

BENCHMARK(BM_AddPlugin)->Apply(Sizes);
BENCHMARK(BM_AddBare)->Apply(Sizes);
BENCHMARK(BM_ModPlugin)->Apply(Sizes);
BENCHMARK(BM_ModBare)->Apply(Sizes);
BENCHMARK(BM_DelPlugin)->Apply(Sizes);
BENCHMARK(BM_DelBare)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
