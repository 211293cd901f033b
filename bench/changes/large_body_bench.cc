// add with a body of many small objects ({"k":1}, 1M of them make 8 MiB)
// beside the library's plain parse of that body: the body's parse is linear
// in its length, so the whole add (fetch, decode, parse, log, read the
// catalogue, insert, save durably) stays within a small factor of the
// parse alone; the goal is at most 2.
//
// Each iteration runs both, in turn (which goes first alternates), on the
// same body; the catalogue starts empty every time (put back outside the
// measured time, and so is the plug-in's cache of it: the document of the
// last add would otherwise be freed inside the next, which a server's adds
// never do, since each starts from the document the one before left).  Counters: add_ms and parse_ms, the mean wall-clock time
// of each (the parse's without freeing its document, the add's with all it
// does), add_vs_parse, their ratio, and add_cpu_ms and parse_cpu_ms, the
// CPU time of each (the parse's with the freeing).  The label names the file system
// of the catalogue, the threads (one: the add runs on the calling thread)
// and the cores the machine had.
#include <time.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

#include "bench/file_system.h"
#include "platform/file_io.h"
#include "plugin/exports.h"
#include "regions/catalogue_store.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

using Clock = std::chrono::steady_clock;

constexpr char kEmptyCatalogue[] = R"({"regions":[],"nextId":1})";

std::string Body(long long objects) {
  std::string body = R"({"prjCode":"P1","depot":"D1","parentId":0,"region":{"name":"big","dir":0,"v":[)";
  body.reserve(body.size() + static_cast<size_t>(objects) * 8 + 8);
  for (long long i = 0; i < objects; ++i) body += i == 0 ? R"({"k":1})" : R"(,{"k":1})";
  body += "]}}";
  return body;
}

// CPU time of the calling thread: the wall-clock time less the waits for
// the disk and for other processes.
double ThreadCpuMs() {
  timespec now{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) * 1e3 + static_cast<double>(now.tv_nsec) / 1e6;
}


void BM_AddLargeBody(benchmark::State& state) {
  TempDir dir;
  const std::string catalogue = dir.WriteFile("P1/Regions.json", kEmptyCatalogue);
  const std::string body = Body(state.range(0));
  Clock::duration add_total{}, parse_total{};
  double add_cpu_total = 0, parse_cpu_total = 0;
  int round = 0;
  for (auto _ : state) {
    Clock::duration add{}, parse{};
    bool ok = true;
    for (int side = 0; side < 2; ++side) {
      if ((side + round) % 2 == 0) {
        ResetTestHost();  // drops the log of the last add, which holds its body
        SetHostDepot("D1", dir.path());
        platform::WriteFileAtomically(catalogue.c_str(), kEmptyCatalogue);
        SharedCatalogueCache().SetBudget(0);
        SharedCatalogueCache().SetBudget(CatalogueCacheBudget());
        TestRequest request("/cmd.ovx/delivery/regions/add", std::nullopt, body);
        const auto start = Clock::now();
        const double cpu_start = ThreadCpuMs();
        ovProcessRequest(request.block());
        add_cpu_total += ThreadCpuMs() - cpu_start;
        add = Clock::now() - start;
        ok = request.Body() == R"({"id":1,"name":"big"})" && ok;
      } else {
        const auto start = Clock::now();
        const double cpu_start = ThreadCpuMs();
        {
          const nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(body);
          benchmark::DoNotOptimize(parsed.size());
          parse = Clock::now() - start;
        }
        parse_cpu_total += ThreadCpuMs() - cpu_start;
      }
    }
    if (!ok) {
      state.SkipWithError("the add did not succeed");
      break;
    }
    ++round;
    add_total += add;
    parse_total += parse;
    state.SetIterationTime(std::chrono::duration<double>(add).count());
  }
  if (round == 0) return;
  const double add_ms = std::chrono::duration<double, std::milli>(add_total).count() / round;
  const double parse_ms = std::chrono::duration<double, std::milli>(parse_total).count() / round;
  state.counters["add_ms"] = add_ms;
  state.counters["parse_ms"] = parse_ms;
  state.counters["add_vs_parse"] = add_ms / parse_ms;
  // The same in CPU time; the parse's side also frees its document here.
  state.counters["add_cpu_ms"] = add_cpu_total / round;
  state.counters["parse_cpu_ms"] = parse_cpu_total / round;
  state.counters["body_MiB"] = static_cast<double>(body.size()) / (1 << 20);
  state.SetLabel("fs=" + bench::FileSystemOf(dir.path()) + " threads=1 cores=" +
                 std::to_string(std::thread::hardware_concurrency()));
}

BENCHMARK(BM_AddLargeBody)->Arg(100000)->Arg(1000000)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace rfe

BENCHMARK_MAIN();
