// What counting one answer in the metrics costs on the request path (the
// method and family taken from the request, then the counts), one thread
// and eight at once, and what a scrape costs.
#include <benchmark/benchmark.h>

#include "host/http/request_parser.h"
#include "host/ops/metrics.h"

namespace {

orvel::Metrics& Shared() {
  static orvel::Metrics metrics;
  return metrics;
}

void BM_CountAnswer(benchmark::State& state) {
  orvel::Metrics& metrics = Shared();
  orvel::ParsedRequest request;
  request.SetTarget("/cmd.ovx/delivery/regions/get?prjCode=project-42&depot=bench");
  for (auto _ : state) {
    const auto method = orvel::MetricsMethodOf("GET");
    const auto family = orvel::MetricsFamilyOf(request);
    metrics.CountAnswer(method, family, 200, 10240, 0.00012);
  }
}
BENCHMARK(BM_CountAnswer)->Threads(1)->Threads(8);

void BM_Scrape(benchmark::State& state) {
  orvel::Metrics& metrics = Shared();
  for (auto _ : state) benchmark::DoNotOptimize(metrics.Text());
}
BENCHMARK(BM_Scrape);

}  // namespace

BENCHMARK_MAIN();
