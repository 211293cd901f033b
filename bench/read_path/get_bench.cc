// get of catalogues of about 10 KB, 100 KB and 1 MB through ovProcessRequest
// and the in-process test host, beside a bare parse and dump of the same file
// with nlohmann::ordered_json.  Both read the file from disk every time, as
// the plug-in does for every request.  The plug-in's get should cost at most
// 1.5 times the bare parse and dump at 100 KB and 1 MB; the ratios are
// printed after the run.
#include <cstdio>
#include <map>
#include <string>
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

BENCHMARK(BM_PluginGet)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BareParseAndDump)->Arg(kSizes[0])->Arg(kSizes[1])->Arg(kSizes[2])->Unit(benchmark::kMicrosecond);

// The console report, followed by the ratio of get to the bare parse and
// dump for each size.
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
