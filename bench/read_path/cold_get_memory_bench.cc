// The plug-in's own memory for eight concurrent gets of a 50 MB catalogue
// that no cache holds yet, through ovProcessRequest and the in-process test
// host, which here keeps only the byte counts of what is written (a server's
// copy of each answer is the host's, not the plug-in's).
//
// Each repetition starts cold: the cache is emptied and the file replaced by
// a fresh copy (a new version, old enough to be kept).  The process's peak
// resident memory (VmHWM, reset first through /proc/self/clear_refs) over
// its memory before the gets, against the file's size, is the counter
// plugin_peak_vs_file; the aim is about 1 (the one shared text that the
// cache keeps), the server's whole aim under 2.  The label names the file
// system, the threads and the cores.

#include <benchmark/benchmark.h>

#include <barrier>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "plugin/exports.h"
#include "regions/catalogue_store.h"
#include "bench/file_system.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

constexpr std::size_t kCatalogueBytes = std::size_t{50} << 20;
constexpr int kGets = 8;

std::string Padded(int n, int width) {
  std::string text = std::to_string(n);
  return std::string(text.size() < static_cast<std::size_t>(width) ? width - text.size() : 0, '0') + text;
}

// Folders of ten regions with two files each, as the server benchmark's
// catalogues are, to about |bytes|.
std::string MakeCatalogue(std::size_t bytes) {
  std::string text = R"({"regions":[)";
  text.reserve(bytes + 512);
  int folder = 0;
  while (text.size() + 40 < bytes) {
    if (folder++ > 0) text += ',';
    text += R"({"name":"片区 )" + Padded(folder, 4) + R"(","dir":1,"id":)" + std::to_string(folder) +
            R"(,"nextId":11,"sub":[)";
    for (int id = 1; id <= 10; ++id) {
      const std::string tile = "Tile_+" + Padded(folder, 3) + "_+" + Padded(id, 3);
      if (id > 1) text += ',';
      text += R"({"name":"区域 )" + Padded(folder, 4) + "-" + Padded(id, 2) + R"(","dir":0,"id":)" +
              std::to_string(id) + R"(,"files":["Data/)" + tile + "/" + tile + R"(.osgb","Data/)" + tile + "/" + tile +
              R"(_L15.osgb"]})";
    }
    text += "]}";
  }
  text += R"(],"nextId":)" + std::to_string(folder + 1) + "}\n";
  return text;
}

long StatusKb(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(field) + ":";
  while (std::getline(status, line)) {
    if (line.rfind(prefix, 0) == 0) return std::stol(line.substr(prefix.size()));
  }
  return -1;
}

bool ResetPeak() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}


void BM_EightColdGets50MB(benchmark::State& state) {
  TempDir dir;
  const std::string catalogue = MakeCatalogue(kCatalogueBytes);
  const std::string file = dir.path() + "/P1/Regions.json";
  dir.MakeDir("P1");
  ResetTestHost();
  SetHostDepot("D1", dir.path());
  double ratio = 0, idle_mb = 0, peak_mb = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Cold: nothing cached, and a new version of the file.
    SharedCatalogueCache().SetBudget(0);
    SharedCatalogueCache().SetBudget(CatalogueCacheBudget());
    dir.WriteFile("P1/next.json", catalogue);
    std::filesystem::last_write_time(PathFromUtf8(dir.path() + "/P1/next.json"),
                                     std::filesystem::file_time_type::clock::now() - std::chrono::hours(1));
    std::filesystem::rename(PathFromUtf8(dir.path() + "/P1/next.json"), PathFromUtf8(file));
    if (!ResetPeak()) {
      state.SkipWithError("the peak memory cannot be reset here");
      break;
    }
    const long idle_kb = StatusKb("VmRSS");
    state.ResumeTiming();

    std::barrier start(kGets);
    std::vector<std::size_t> answered(kGets, 0);
    std::vector<std::thread> getters;
    for (int i = 0; i < kGets; ++i) {
      getters.emplace_back([&, i] {
        TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
        request.keep_written_bytes = false;
        start.arrive_and_wait();
        ovProcessRequest(request.block());
        for (const HostEvent& event : request.events()) {
          if (event.kind == HostEvent::kWrite) answered[i] += event.byte_count;
        }
      });
    }
    for (std::thread& getter : getters) getter.join();

    state.PauseTiming();
    const long peak_kb = StatusKb("VmHWM");
    for (const std::size_t bytes : answered) {
      if (bytes != catalogue.size()) state.SkipWithError("a get did not answer the catalogue");
    }
    idle_mb = static_cast<double>(idle_kb) / 1024;
    peak_mb = static_cast<double>(peak_kb) / 1024;
    ratio = static_cast<double>(peak_kb - idle_kb) * 1024 / static_cast<double>(catalogue.size());
    state.ResumeTiming();
  }
  state.counters["idle_MB"] = idle_mb;
  state.counters["peak_MB"] = peak_mb;
  state.counters["file_MB"] = static_cast<double>(catalogue.size()) / (1 << 20);
  state.counters["plugin_peak_vs_file"] = ratio;
  state.SetLabel("fs=" + bench::FileSystemOf(dir.path()) + " threads=" + std::to_string(kGets) +
                 " cores=" + std::to_string(std::thread::hardware_concurrency()));
}

BENCHMARK(BM_EightColdGets50MB)->Iterations(1)->Repetitions(5)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace rfe

BENCHMARK_MAIN();
