// get of catalogues of about 10 KB, 100 KB and 1 MB through ovProcessRequest
// and the in-process test host, beside a bare parse and dump of the same file
// with nlohmann::ordered_json.  Both read the file from disk every time, as
// the plug-in does for every request.  The plug-in's get should cost at most
// 1.5 times the bare parse and dump at 100 KB and 1 MB.
//
// And get of a known and of an unknown project on a depot of 3,000
// projects.  A name that is not on disk is matched against the depot's
// entries without regard to case; that match reads the depot's listing once
// per version of the directory, so an unknown name should run at least half
// the rate of a known one.  The ratios are printed after the run.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "plugin/exports.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

constexpr long kSizes[] = {10 * 1024, 100 * 1024, 1024 * 1024};

// A catalogue of folders with regions, some of them with Chinese names, each
// region with a few attached files, grown until its text reaches |bytes|.
std::string MakeCatalogue(long bytes) {
  using Json = nlohmann::ordered_json;
  Json regions = Json::array();
  std::string text;
  int folder_id = 0;
  while (true) {
    ++folder_id;
    Json sub = Json::array();
    for (int r = 1; r <= 6; ++r) {
      Json files = Json::array();
      for (int f = 1; f <= 3; ++f) {
        files.push_back({{"name", "tile_" + std::to_string(folder_id) + "_" + std::to_string(r) + "_" +
                                      std::to_string(f) + ".qzp"},
                         {"size", 1048576 + folder_id * 37 + f},
                         {"type", "qzp"}});
      }
      const std::string name = r % 2 == 0 ? "区域" + std::to_string(folder_id) + "-" + std::to_string(r) + " 北段"
                                          : "Region " + std::to_string(folder_id) + "-" + std::to_string(r);
      sub.push_back({{"name", name}, {"dir", 0}, {"id", r}, {"files", files}});
    }
    regions.push_back({{"name", "文件夹 " + std::to_string(folder_id)},
                       {"dir", 1},
                       {"id", folder_id},
                       {"nextId", 7},
                       {"sub", sub}});
    Json catalogue = {{"regions", regions}, {"nextId", folder_id + 1}};
    text = catalogue.dump();
    if (static_cast<long>(text.size()) >= bytes) return text;
  }
}

std::string ReadFile(const std::string& path) {
  std::string bytes;
  if (std::FILE* file = std::fopen(path.c_str(), "rb")) {
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof(chunk), file)) > 0) bytes.append(chunk, n);
    std::fclose(file);
  }
  return bytes;
}

// The depot with one project per size, made once.
class Catalogues {
 public:
  static Catalogues& Get() {
    static Catalogues catalogues;
    return catalogues;
  }
  const std::string& Depot() const { return dir_.path(); }
  std::string Project(long bytes) const { return "P" + std::to_string(bytes); }
  std::string File(long bytes) const { return dir_.path() + "/" + Project(bytes) + "/Regions.json"; }
  long FileSize(long bytes) const { return sizes_.at(bytes); }

 private:
  Catalogues() {
    for (const long bytes : kSizes) {
      const std::string text = MakeCatalogue(bytes);
      dir_.WriteFile(Project(bytes) + "/Regions.json", text);
      sizes_[bytes] = static_cast<long>(text.size());
    }
  }
  TempDir dir_;
  std::map<long, long> sizes_;
};

void BM_PluginGet(benchmark::State& state) {
  const long bytes = state.range(0);
  const Catalogues& catalogues = Catalogues::Get();
  ResetTestHost();
  SetHostDepot("D1", catalogues.Depot());
  const std::string query = "prjCode=" + catalogues.Project(bytes) + "&depot=D1";
  for (auto _ : state) {
    TestRequest request("/cmd.ovx/delivery/regions/get", query);
    ovProcessRequest(request.block());
    if (request.events().size() != 3 || request.events()[1].text.size() < static_cast<size_t>(bytes)) {
      state.SkipWithError("get did not answer the catalogue");
      break;
    }
    benchmark::DoNotOptimize(request.events().data());
  }
  state.SetBytesProcessed(state.iterations() * catalogues.FileSize(bytes));
}

void BM_BareParseAndDump(benchmark::State& state) {
  const long bytes = state.range(0);
  const std::string path = Catalogues::Get().File(bytes);
  for (auto _ : state) {
    const std::string text = ReadFile(path);
    const nlohmann::ordered_json document = nlohmann::ordered_json::parse(text);
    std::string out = document.dump();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(state.iterations() * Catalogues::Get().FileSize(bytes));
}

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

BENCHMARK(BM_PluginGet)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseAndDump)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetKnownProject)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_GetUnknownProject)->Unit(benchmark::kMicrosecond);

// The console report, followed by the ratio of get to the bare parse and
// dump for each size, and of the unknown project's gets to the known one's.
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
    for (const long bytes : kSizes) {
      const auto get = times_.find("BM_PluginGet/" + std::to_string(bytes));
      const auto bare = times_.find("BM_BareParseAndDump/" + std::to_string(bytes));
      if (get == times_.end() || bare == times_.end() || bare->second <= 0) continue;
      std::printf("get / bare parse and dump, %7ld bytes: %.2f%s\n", bytes, get->second / bare->second,
                  bytes >= kSizes[1] ? "  (target: at most 1.50)" : "");
    }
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
