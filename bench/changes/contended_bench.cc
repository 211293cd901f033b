// Contended writes: adds on one catalogue of about 100 KB from one thread
// back to back and from eight threads at once.  Every run starts from the
// same file and makes the same number of adds in all (160), so the file
// grows alike; compare items_per_second of the 8-thread run with the
// 1-thread run.
//
// Two kinds of run:
// - the add command through ovProcessRequest, with the plug-in's lock;
// - the cycle the command makes under the write lock (lock, read, parse,
//   add a node, dump, atomic write, unlock), once with the spin lock and
//   once with the timed lock, to compare the two locks on the same work.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/changes/bench_catalogue.h"
#include "common/spin_rw_lock.h"
#include "common/timed_rw_lock.h"

namespace {

constexpr std::size_t kCatalogueBytes = 100 << 10;
constexpr int kTotalAdds = 160;

// The catalogue of one run, made by thread 0 before the timed loop (every
// thread waits for the others at the loop's start) and removed by it after.
std::unique_ptr<BenchCatalogue> g_catalogue;

void SetUp(const benchmark::State& state) {
  if (state.thread_index() == 0) g_catalogue = std::make_unique<BenchCatalogue>(kCatalogueBytes);
}

void TearDown(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations());
  if (state.thread_index() == 0) g_catalogue.reset();
}

void BM_ContendedAddPlugin(benchmark::State& state) {
  SetUp(state);
  const std::string name = "thread " + std::to_string(state.thread_index());
  for (auto _ : state) {
    if (!ServeAdd(name)) {
      state.SkipWithError("add did not answer a node");
      break;
    }
  }
  TearDown(state);
}

template <typename Lock>
Lock& CycleLock() {
  static Lock lock;
  return lock;
}

template <typename Lock>
void BM_ContendedAddCycle(benchmark::State& state) {
  SetUp(state);
  Lock& lock = CycleLock<Lock>();
  const std::string name = "thread " + std::to_string(state.thread_index());
  for (auto _ : state) {
    if (lock.LockWrite(5000) != 0) {
      state.SkipWithError("the write lock timed out");
      break;
    }
    const bool added = BareAdd(g_catalogue->path(), name);
    lock.UnlockWrite();
    if (!added) {
      state.SkipWithError("the add failed");
      break;
    }
  }
  TearDown(state);
}

// Each thread runs the given number of iterations; the totals are equal.
void OneThread(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->Threads(1)->Iterations(kTotalAdds);
}

void EightThreads(benchmark::internal::Benchmark* b) {
  b->UseRealTime()->Unit(benchmark::kMicrosecond)->Repetitions(5)->Threads(8)->Iterations(kTotalAdds / 8);
}

BENCHMARK(BM_ContendedAddPlugin)->Apply(OneThread);
BENCHMARK(BM_ContendedAddPlugin)->Apply(EightThreads);
BENCHMARK_TEMPLATE(BM_ContendedAddCycle, CSpinRWLock)->Apply(OneThread);
BENCHMARK_TEMPLATE(BM_ContendedAddCycle, CSpinRWLock)->Apply(EightThreads);
BENCHMARK_TEMPLATE(BM_ContendedAddCycle, CTimedRWLock)->Apply(OneThread);
BENCHMARK_TEMPLATE(BM_ContendedAddCycle, CTimedRWLock)->Apply(EightThreads);

}  // namespace

BENCHMARK_MAIN();
