// The cost of catalogue histories, side by side in one run:
// - durable adds at 10 KB and 1 MB, from 1 and 8 threads, with the history
//   off and on (each cell the median of three rounds, the two settings
//   alternating, each round from the original catalogue): adds per second
//   and the 99th percentile of an add's time, and on/off (aim: at least
//   0.8, p99 under 20 ms at 10 KB);
// - regions/history of 1,000 records (aim: under 20 ms), and
//   regions/version of a 1 MB catalogue 500 changes back (aim: under
//   100 ms), the medians of 20 reads;
// - the bytes of the history after 10,000 one-region adds on a 1 MB
//   catalogue against the bytes of those requests (aim: the log at most 3x
//   them, the whole copies counted apart).
// Usage: changes_history_bench [adds-of-the-bytes-row | adds]
// ("adds": the rows of durable adds alone, to compare two builds).
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <latch>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/changes/bench_catalogue.h"
#include "common/plugin_settings.h"
#include "plugin/exports.h"
#include "tests/support/test_host.h"

namespace rfe {
namespace {

using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void UseSettings(bool history, std::uint64_t keep_changes = kDefaultHistoryKeepChanges) {
  static PluginSettings settings;
  settings = PluginSettings{};
  settings.history = history;
  settings.history_keep_changes = keep_changes;
  SetPluginSettingsForTesting(&settings);
}

fs::path HistoryFolder(const BenchCatalogue& catalogue) { return fs::path(catalogue.path()).parent_path() / "Regions.history"; }

struct Cell {
  double adds_per_s = 0;
  double p99_ms = 0;
};

// |adds| adds shared out among |threads| threads that start together.
Cell RunAdds(const BenchCatalogue& catalogue, int threads, int adds) {
  catalogue.Restore();
  std::error_code ignored;
  fs::remove_all(HistoryFolder(catalogue), ignored);
  std::vector<double> times;
  std::mutex mutex;
  std::latch start(threads + 1);
  std::vector<std::thread> workers;
  std::atomic<int> failed{0};
  for (int t = 0; t < threads; ++t) {
    workers.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = t; i < adds; i += threads) {
        const auto begin = Clock::now();
        if (!ServeAdd("bench " + std::to_string(i))) ++failed;
        const double ms = Ms(Clock::now() - begin);
        std::lock_guard<std::mutex> hold(mutex);
        times.push_back(ms);
      }
    });
  }
  const auto begin = Clock::now();
  start.arrive_and_wait();
  for (auto& worker : workers) worker.join();
  const double seconds = Ms(Clock::now() - begin) / 1000;
  if (failed != 0) std::fprintf(stderr, "%d adds failed\n", failed.load());
  std::sort(times.begin(), times.end());
  return Cell{adds / seconds, times[times.size() * 99 / 100]};
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void AddRows() {
  std::printf("%-8s %-5s %14s %14s %12s %12s %8s\n", "catalog", "thr", "off adds/s", "on adds/s", "off p99 ms",
              "on p99 ms", "on/off");
  struct Size {
    const char* name;
    std::size_t bytes;
    int adds;
  };
  for (const Size size : {Size{"10KB", 10 << 10, 400}, Size{"1MB", 1 << 20, 120}}) {
    const BenchCatalogue catalogue(size.bytes);
    for (const int threads : {1, 8}) {
      std::vector<double> rate[2], p99[2];
      for (int round = 0; round < 3; ++round) {
        for (const bool history : {false, true}) {
          UseSettings(history);
          const Cell cell = RunAdds(catalogue, threads, size.adds);
          rate[history].push_back(cell.adds_per_s);
          p99[history].push_back(cell.p99_ms);
        }
      }
      const double off = Median(rate[0]), on = Median(rate[1]);
      std::printf("%-8s %-5d %14.0f %14.0f %12.2f %12.2f %8.2f\n", size.name, threads, off, on, Median(p99[0]),
                  Median(p99[1]), on / off);
    }
  }
}

std::string Answer(const std::string& command, const std::string& query) {
  TestRequest request(("/cmd.ovx/delivery/regions/" + command).c_str(), query, std::nullopt);
  ovProcessRequest(request.block());
  return request.Body();
}

double MedianReadMs(const std::string& command, const std::string& query, std::size_t* bytes) {
  std::vector<double> times;
  for (int i = 0; i < 20; ++i) {
    const auto begin = Clock::now();
    *bytes = Answer(command, query).size();
    times.push_back(Ms(Clock::now() - begin));
  }
  return Median(times);
}

void ReadRows() {
  UseSettings(true, 100000);
  {
    const BenchCatalogue catalogue(10 << 10);
    for (int i = 0; i < 1000; ++i) ServeAdd("bench " + std::to_string(i));
    std::size_t bytes = 0;
    const double ms = MedianReadMs("history", "prjCode=P1&depot=D1&limit=1000", &bytes);
    std::printf("regions/history, 1,000 records (%zu bytes): %.2f ms (aim < 20)\n", bytes, ms);
  }
  {
    const BenchCatalogue catalogue(1 << 20);
    for (int i = 0; i < 600; ++i) ServeAdd("bench " + std::to_string(i));
    const BenchJson history = BenchJson::parse(Answer("history", "prjCode=P1&depot=D1&limit=1000"));
    const std::string tag = history["records"][500]["tag"];
    std::size_t bytes = 0;
    const double ms = MedianReadMs("version", "prjCode=P1&depot=D1&tag=" + tag, &bytes);
    std::printf("regions/version, 1 MB catalogue 500 changes back (%zu bytes): %.2f ms (aim < 100)\n", bytes, ms);
  }
}

void BytesRow(int adds) {
  UseSettings(true, static_cast<std::uint64_t>(adds) * 2);
  const BenchCatalogue catalogue(1 << 20);
  std::uint64_t request_bytes = 0;
  for (int i = 0; i < adds; ++i) {
    const BenchJson body = {{"prjCode", "P1"}, {"depot", "D1"}, {"parentId", 0},
                            {"region", {{"name", "bench " + std::to_string(i)}, {"dir", 0}}}};
    request_bytes += body.dump().size();
    ServeAdd("bench " + std::to_string(i));
  }
  std::uint64_t log = 0, copies = 0;
  int copy_count = 0;
  for (const auto& entry : fs::directory_iterator(HistoryFolder(catalogue))) {
    if (entry.path().filename() == "journal.log") {
      log += entry.file_size();
    } else {
      copies += entry.file_size();
      ++copy_count;
    }
  }
  std::printf("history of %d one-region adds on a 1 MB catalogue: requests %llu bytes, log %llu bytes (%.2fx, aim <= 3x), "
              "%d whole copies %llu bytes\n",
              adds, static_cast<unsigned long long>(request_bytes), static_cast<unsigned long long>(log),
              static_cast<double>(log) / static_cast<double>(request_bytes), copy_count,
              static_cast<unsigned long long>(copies));
}

}  // namespace
}  // namespace rfe

int main(int argc, char** argv) {
  const bool adds_only = argc > 1 && std::string(argv[1]) == "adds";
  const int adds = argc > 1 && !adds_only ? std::atoi(argv[1]) : 10000;
  rfe::AddRows();
  if (!adds_only) {
    rfe::ReadRows();
    rfe::BytesRow(adds);
  }
  rfe::SetPluginSettingsForTesting(nullptr);
  return 0;
}
