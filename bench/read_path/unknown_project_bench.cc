// get of a known and of an unknown project on a depot of 3,000 projects,
// through ovProcessRequest and the in-process test host.  A name that is
// not on disk is matched against the depot's entries without regard to
// case; that match reads the depot's listing once per version of the
// directory, so an unknown name should cost about what a known one does.
// The ratio of the two rates is printed after the run (target: at least
// 0.50).
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>

#include "plugin/exports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

constexpr int kProjects = 3000;
constexpr char kNotFound[] = "获取项目路径失败，请检查项目名和仓库名！";

// The depot, made once: projects "Project0000" to "Project2999", each with
// a small catalogue.
class Depot {
 public:
  static Depot& Get() {
    static Depot depot;
    return depot;
  }
  const std::string& Path() const { return dir_.path(); }

 private:
  Depot() {
    char name[32];
    for (int i = 0; i < kProjects; ++i) {
      std::snprintf(name, sizeof(name), "Project%04d", i);
      dir_.WriteFile(std::string(name) + "/Regions.json", R"({"regions":[{"name":"r","dir":0,"id":1}],"nextId":2})");
    }
    // A directory changed within the last two seconds is read at every
    // lookup (platform/directory_listings.h); a real server's depot has
    // settled long before.
    std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  }
  TempDir dir_;
};

// |found|: whether the answer is the catalogue or the not-found error.
void RunGets(benchmark::State& state, const std::string& project, bool found) {
  ResetTestHost();
  SetHostDepot("D1", Depot::Get().Path());
  const std::string query = "prjCode=" + project + "&depot=D1";
  for (auto _ : state) {
    TestRequest request("/cmd.ovx/delivery/regions/get", query);
    ovProcessRequest(request.block());
    const std::string body = request.Body();
    if ((body.find("\"regions\"") != std::string::npos) != found ||
        (!found && body.find(kNotFound) == std::string::npos)) {
      state.SkipWithError(("unexpected answer: " + body).c_str());
      break;
    }
    benchmark::DoNotOptimize(body.data());
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_GetKnownProject(benchmark::State& state) { RunGets(state, "Project1500", true); }
void BM_GetUnknownProject(benchmark::State& state) { RunGets(state, "NoSuchProject", false); }

BENCHMARK(BM_GetKnownProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetUnknownProject)->Unit(benchmark::kMicrosecond);

// The console report, followed by the rate of the unknown project's gets
// against the known one's.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Iteration && !run.error_occurred) times_[run.benchmark_name()] = run.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto known = times_.find("BM_GetKnownProject");
    const auto unknown = times_.find("BM_GetUnknownProject");
    if (known == times_.end() || unknown == times_.end() || unknown->second <= 0) return;
    std::printf("depot of %d projects: known %.0f gets/s, unknown %.0f gets/s, unknown / known %.2f  (target: at least 0.50)\n",
                kProjects, 1e6 / known->second, 1e6 / unknown->second, known->second / unknown->second);
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace rfe

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  rfe::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
