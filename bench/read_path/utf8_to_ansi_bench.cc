// CUtf8ToAnsi of a 40-byte ASCII text and of a 900-byte text (300 Chinese
// characters): after warm-up, the only heap allocation of a conversion is
// the holder of its result; the scratch and result blocks come from the
// pools.  The counter "allocs_per_iter" counts calls of the global
// operator new, which this program replaces; it must read exactly 1 for
// those two.  A 900-byte ASCII text needs a 1802-byte wide buffer, beyond
// the largest pool block, and shows the counter catching a heap buffer (2).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>

#include <benchmark/benchmark.h>

#include "common/utf8_to_ansi.h"
#include "platform/orvelfc/string_utils.h"

namespace {
std::atomic<long> g_allocations{0};
}  // namespace

// The replacements pair malloc with free by design; the compiler cannot see
// that every pointer freed here came from the malloc above.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
  throw std::bad_alloc();
}
void* operator new(std::size_t size, std::align_val_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const std::size_t align = static_cast<std::size_t>(alignment);
  if (void* block = std::aligned_alloc(align, (size + align - 1) / align * align)) return block;
  throw std::bad_alloc();
}
void operator delete(void* block) noexcept { std::free(block); }
void operator delete(void* block, std::size_t) noexcept { std::free(block); }
void operator delete(void* block, std::align_val_t) noexcept { std::free(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { std::free(block); }
#pragma GCC diagnostic pop

namespace rfe {
namespace {

std::string Repeat(const std::string& unit, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += unit;
  return out;
}

void Convert(benchmark::State& state, const std::string& text) {
  const std::string expected = OVStringUtils::Utf8ToAnsi(text);
  for (int i = 0; i < 100; ++i) {  // warm-up: the thread's converters, the pools' first blocks
    CUtf8ToAnsi converted(text.c_str());
    if (expected != converted.Text()) {
      state.SkipWithError("wrong conversion");
      return;
    }
  }
  const long before = g_allocations.load();
  for (auto _ : state) {
    CUtf8ToAnsi converted(text.c_str());
    benchmark::DoNotOptimize(converted.Text());
  }
  const long allocations = g_allocations.load() - before;
  state.counters["allocs_per_iter"] = benchmark::Counter(static_cast<double>(allocations),
                                                         benchmark::Counter::kAvgIterations);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(text.size()));
}

void BM_Utf8ToAnsi_Ascii40(benchmark::State& state) { Convert(state, "prjCode=P1&depot=D1&region=abcdefghij123"); }
void BM_Utf8ToAnsi_Chinese900(benchmark::State& state) { Convert(state, Repeat("区", 300)); }
void BM_Utf8ToAnsi_Ascii900_HeapWideBuffer(benchmark::State& state) { Convert(state, std::string(900, 'a')); }

BENCHMARK(BM_Utf8ToAnsi_Ascii40);
BENCHMARK(BM_Utf8ToAnsi_Chinese900);
BENCHMARK(BM_Utf8ToAnsi_Ascii900_HeapWideBuffer);

}  // namespace

}  // namespace rfe

BENCHMARK_MAIN();
