// Contended writes: adds on one catalogue of about 100 KB made by one thread
// back to back, and the same number made by eight threads at once.
//
// Every iteration runs both phases one right after the other, each from
// the same 100 KB file, so that both meet the same load of the machine;
// the counters sum the phases over all iterations:
// - one_thread_adds_per_s, eight_threads_adds_per_s and their ratio
//   (eight_vs_one; the goal is at least 0.8);
// - for the bare cycles, lock_busy: the share of the 8-thread phase's wall
//   time during which the lock was held.  A lock that hands over at once
//   keeps it near 1; every gap between one holder and the next lowers it;
// - eight_threads_cpu_ms_per_add: the processor time of all threads of the
//   process per add in the 8-thread phase, waiting included.
//
// Two kinds of add:
// - the add command through ovProcessRequest, with the plug-in's lock;
// - the cycle that the command makes under the write lock (lock, read,
//   parse, add a node, dump, atomic write, unlock) done directly, with the
//   timed lock that the catalogue lock is built on.
#include <benchmark/benchmark.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <latch>
#include <string>
#include <thread>
#include <vector>

#include "bench/changes/bench_catalogue.h"
#include "common/timed_rw_lock.h"

namespace rfe {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kCatalogueBytes = 100 << 10;
constexpr int kAddsPerPhase = 48;
constexpr int kThreads = 8;

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// An add through the plug-in; the lock's hold time is not visible here.
struct PluginAdd {
  bool operator()(const BenchCatalogue&, const std::string& name, Clock::duration&) { return ServeAdd(name); }
};

// The command's locked cycle done directly, under |Lock|.
template <typename Lock>
struct LockedCycleAdd {
  Lock lock;
  bool operator()(const BenchCatalogue& catalogue, const std::string& name, Clock::duration& held) {
    if (lock.LockWrite(5000) != 0) return false;
    const auto start = Clock::now();
    const bool added = BareAdd(catalogue.path(), name);
    held += Clock::now() - start;
    lock.UnlockWrite();
    return added;
  }
};

struct PhaseResult {
  Clock::duration wall{};
  Clock::duration held{};
  double cpu_seconds = 0;  // of the whole process
  bool ok = true;
};

// kAddsPerPhase adds shared out among |threads| threads that start together.
template <typename Add>
PhaseResult RunPhase(Add& add, const BenchCatalogue& catalogue, int threads) {
  std::latch start(threads + 1);
  std::atomic<bool> ok{true};
  std::vector<Clock::duration> held(static_cast<size_t>(threads));
  std::vector<std::thread> workers;
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      const std::string name = "thread " + std::to_string(t);
      start.arrive_and_wait();
      for (int i = t; i < kAddsPerPhase; i += threads) {
        if (!add(catalogue, name, held[static_cast<size_t>(t)])) ok = false;
      }
    });
  }
  const std::clock_t cpu_begin = std::clock();
  const auto begin = Clock::now();
  start.arrive_and_wait();
  for (std::thread& worker : workers) worker.join();
  PhaseResult result;
  result.wall = Clock::now() - begin;
  result.cpu_seconds = static_cast<double>(std::clock() - cpu_begin) / CLOCKS_PER_SEC;
  for (const Clock::duration& d : held) result.held += d;
  result.ok = ok.load();
  return result;
}

template <typename Add>
void BM_ContendedAdd(benchmark::State& state) {
  BenchCatalogue catalogue(kCatalogueBytes);
  Add add;
  PhaseResult one_total, eight_total;
  for (auto _ : state) {
    catalogue.Restore();
    const PhaseResult one = RunPhase(add, catalogue, 1);
    catalogue.Restore();
    const PhaseResult eight = RunPhase(add, catalogue, kThreads);
    if (!one.ok || !eight.ok) {
      state.SkipWithError("an add failed");
      break;
    }
    one_total.wall += one.wall;
    eight_total.wall += eight.wall;
    eight_total.held += eight.held;
    eight_total.cpu_seconds += eight.cpu_seconds;
    state.SetIterationTime(Seconds(one.wall + eight.wall));
  }
  const double adds = static_cast<double>(state.iterations()) * kAddsPerPhase;
  state.counters["one_thread_adds_per_s"] = adds / Seconds(one_total.wall);
  state.counters["eight_threads_adds_per_s"] = adds / Seconds(eight_total.wall);
  state.counters["eight_vs_one"] = Seconds(one_total.wall) / Seconds(eight_total.wall);
  state.counters["eight_threads_cpu_ms_per_add"] = 1000 * eight_total.cpu_seconds / adds;
  if (eight_total.held != Clock::duration::zero())
    state.counters["lock_busy"] = Seconds(eight_total.held) / Seconds(eight_total.wall);
}

void Pairs(benchmark::internal::Benchmark* b) { b->UseManualTime()->Iterations(12)->Unit(benchmark::kMillisecond); }

BENCHMARK_TEMPLATE(BM_ContendedAdd, PluginAdd)->Apply(Pairs);
BENCHMARK_TEMPLATE(BM_ContendedAdd, LockedCycleAdd<CTimedRWLock>)->Apply(Pairs);

}  // namespace

}  // namespace rfe

BENCHMARK_MAIN();
