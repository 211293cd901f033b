// add, mod and del through the plug-in beside the bare cost of the same
// change done directly on the file, on catalogues of about 10 KB, 100 KB
// and 1 MB.  Both sides pay the same durable atomic save, so their ratio
// is the plug-in's own overhead; the goal is at most 1.3 at 100 KB and 1 MB.
//
// Every iteration makes the change once through the plug-in and once
// directly, in turn (which goes first alternates), each on the same file,
// so that both meet the same load of the machine.  The reported time is
// the plug-in's; the counters give both sides' mean wall-clock time per
// change (plugin_us, bare_us) and their ratio (plugin_vs_bare).  Wall-clock
// time, because the save's flushes to disk are part of the cost.
//
// add and del put the original file back before every change, outside the
// measured time; mod renames a region back and forth between two names of
// one length, which keeps the size.
#include <benchmark/benchmark.h>

#include <chrono>
#include <string>

#include "bench/changes/bench_catalogue.h"

namespace rfe {

namespace {

using Clock = std::chrono::steady_clock;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The region in the middle of the catalogue: region 5 of the middle folder.
int MiddleFolder(const BenchCatalogue& catalogue) { return (catalogue.folders() + 1) / 2; }
std::string MiddleReference(const BenchCatalogue& catalogue) { return std::to_string(MiddleFolder(catalogue)) + "-5"; }

struct Add {
  bool restore = true;
  bool Plugin(const BenchCatalogue&, int) { return ServeAdd("new region"); }
  bool Bare(const BenchCatalogue& catalogue, int) { return BareAdd(catalogue.path(), "new region"); }
};

struct Del {
  bool restore = true;
  bool Plugin(const BenchCatalogue& catalogue, int) { return ServeDel(MiddleReference(catalogue)); }
  bool Bare(const BenchCatalogue& catalogue, int) { return BareDel(catalogue.path(), MiddleFolder(catalogue), 5); }
};

struct Mod {
  bool restore = false;
  static const char* Name(int round) { return round % 2 == 0 ? "renamed A" : "renamed B"; }
  bool Plugin(const BenchCatalogue& catalogue, int round) { return ServeMod(MiddleReference(catalogue), Name(round)); }
  bool Bare(const BenchCatalogue& catalogue, int round) {
    return BareMod(catalogue.path(), MiddleFolder(catalogue), 5, Name(round));
  }
};

template <typename Change>
void BM_Change(benchmark::State& state) {
  BenchCatalogue catalogue(static_cast<std::size_t>(state.range(0)));
  Change change;
  Clock::duration plugin_total{}, bare_total{};
  int round = 0;
  for (auto _ : state) {
    Clock::duration plugin{}, bare{};
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      const bool plugin_side = (side + round) % 2 == 0;
      if (change.restore) catalogue.Restore();
      const auto start = Clock::now();
      ok = (plugin_side ? change.Plugin(catalogue, round) : change.Bare(catalogue, round)) && ok;
      (plugin_side ? plugin : bare) = Clock::now() - start;
    }
    if (!ok) {
      state.SkipWithError("a change did not succeed");
      break;
    }
    ++round;
    plugin_total += plugin;
    bare_total += bare;
    state.SetIterationTime(Seconds(plugin));
  }
  const double rounds = static_cast<double>(state.iterations());
  state.counters["bytes"] = static_cast<double>(catalogue.original().size());
  state.counters["plugin_us"] = 1e6 * Seconds(plugin_total) / rounds;
  state.counters["bare_us"] = 1e6 * Seconds(bare_total) / rounds;
  state.counters["plugin_vs_bare"] = Seconds(plugin_total) / Seconds(bare_total);
}

void Sizes(benchmark::internal::Benchmark* b) {
  b->Arg(10 << 10)->Arg(100 << 10)->Arg(1 << 20)->UseManualTime()->MinTime(2)->Unit(benchmark::kMicrosecond);
}

BENCHMARK_TEMPLATE(BM_Change, Add)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Change, Mod)->Apply(Sizes);
BENCHMARK_TEMPLATE(BM_Change, Del)->Apply(Sizes);

}  // namespace

}  // namespace rfe

BENCHMARK_MAIN();
