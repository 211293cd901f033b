// The server's threads are a fixed set: gets slow enough to lose their I/O
// thread to another owner make no thread, and the server's memory does not
// grow with them.
#include <gtest/gtest.h>

#include <dirent.h>

#include <atomic>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/e2e/served_plugin.h"

namespace e2e {
namespace {

// The ids of |pid|'s threads now.
std::set<long> ThreadsOf(pid_t pid) {
  std::set<long> ids;
  const std::string dir = "/proc/" + std::to_string(pid) + "/task";
  DIR* tasks = opendir(dir.c_str());
  if (tasks == nullptr) return ids;
  while (const dirent* entry = readdir(tasks)) {
    if (entry->d_name[0] != '.') ids.insert(std::stol(entry->d_name));
  }
  closedir(tasks);
  return ids;
}

// A field of /proc/PID/status ("VmRSS", "Threads") as its number.
long StatusField(pid_t pid, const std::string& name) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(name + ":", 0) != 0) continue;
    std::istringstream value(line.substr(name.size() + 1));
    long number = -1;
    value >> number;
    return number;
  }
  return -1;
}

// The probe sleeps |ms| in a get: past the take-over time, so that each
// get loses its I/O thread to another owner.
std::string SlowGet(int ms) { return Delivery("/regions/get?" + std::to_string(ms)); }

// Runs |count| slow gets from |clients| connections at once; the gets
// answered "slept".
int RunSlowGets(const ServedPlugin& served, int clients, int count, int ms) {
  std::atomic<int> next{0};
  std::atomic<int> slept{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&] {
      auto client = served.Client();
      while (next.fetch_add(1) < count) {
        Result got = client->Get(SlowGet(ms));
        if (got && got->status == 200 && got->body == "slept") slept.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  return slept.load();
}

// Worker threads that never grow: every thread the server may have runs
// from its start.
const std::vector<std::string> kFixedThreads = {"--plugin", ProbePluginFile(), "--io-threads", "2",
                                                "--threads", "2", "--max-threads", "2"};

TEST(ServerThreadsTest, SlowGetsRunOnTheThreadsTheServerStartedWith) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(kFixedThreads), "");
  ASSERT_TRUE(served.Client()->Get("/healthz"));
  const std::set<long> at_start = ThreadsOf(served.pid());
  ASSERT_FALSE(at_start.empty());

  // Every thread seen while the gets run, looked at as often as the
  // machine lets: a thread made for a take-over lives at least as long as
  // a get's sleep.
  std::atomic<bool> done{false};
  std::set<long> seen;
  std::thread watcher([&] {
    while (!done.load()) {
      const std::set<long> now = ThreadsOf(served.pid());
      seen.insert(now.begin(), now.end());
      std::this_thread::yield();
    }
  });
  const int slept = RunSlowGets(served, 1, 300, 3);
  done.store(true);
  watcher.join();
  EXPECT_EQ(slept, 300);
  std::vector<long> made;
  for (long id : seen) {
    if (at_start.count(id) == 0) made.push_back(id);
  }
  EXPECT_TRUE(made.empty()) << made.size() << " threads made by 300 slow gets, beside " << at_start.size();
  EXPECT_EQ(served.Stop(), 0);
}

TEST(ServerThreadsTest, ThousandsOfSlowGetsLeaveThreadsAndMemoryAsTheyWere) {
  ServedPlugin served;
  ASSERT_EQ(served.Start(kFixedThreads), "");
  // A first round warms what the server keeps (its buffers, the log's).
  ASSERT_EQ(RunSlowGets(served, 4, 200, 2), 200);
  const long threads = StatusField(served.pid(), "Threads");
  const long rss_kib = StatusField(served.pid(), "VmRSS");
  ASSERT_GT(threads, 0);
  ASSERT_GT(rss_kib, 0);
  EXPECT_EQ(RunSlowGets(served, 4, 5000, 2), 5000);
  EXPECT_EQ(StatusField(served.pid(), "Threads"), threads);
#if !defined(__SANITIZE_ADDRESS__)
  // AddressSanitizer holds freed memory back for a while (its quarantine):
  // there the resident memory tells nothing of what the server keeps.
  EXPECT_LT(StatusField(served.pid(), "VmRSS") - rss_kib, 10 * 1024) << "KiB grown";
#endif
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e
