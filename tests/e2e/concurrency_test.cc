// Many clients at once: adds to one project from many connections lose
// nothing, and reads that run beside them always see a whole catalogue.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <thread>

#include "tests/e2e/served_plugin.h"
#include "tests/support/wait_until.h"

namespace e2e {
namespace {

using nlohmann::json;

TEST(ConcurrencyTest, ManyClientsAddingToOneProjectLoseNothing) {
  constexpr int kWriters = 16;
  constexpr int kAddsPerWriter = 20;
  constexpr int kReaders = 4;
  constexpr int kTotal = kWriters * kAddsPerWriter;

  ServedPlugin served;
  served.AddProject("P");
  ASSERT_EQ(served.Start({"--threads", std::to_string(kWriters + kReaders)}), "");

  std::mutex mutex;
  std::map<int, std::string> name_of_id;  // guarded by mutex
  std::vector<std::string> failures;      // guarded by mutex
  auto fail = [&](std::string what) {
    std::lock_guard<std::mutex> lock(mutex);
    failures.push_back(std::move(what));
  };

  std::atomic<int> writers_left{kWriters};
  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      auto client = served.Client();
      for (int i = 0; i < kAddsPerWriter; ++i) {
        const std::string name = "w" + std::to_string(w) + "-" + std::to_string(i);
        const nlohmann::ordered_json body = {{"prjCode", "P"}, {"depot", "tiles"}, {"parentId", 0}, {"region", {{"name", name}, {"dir", 0}}}};
        Result result = client->Post(Delivery("/regions/add"), body.dump(), "application/json");
        if (!result || result->status != 200) {
          fail("add " + name + " got no 200 answer");
          continue;
        }
        const json answer = json::parse(result->body, nullptr, false);
        if (!answer.is_object() || !answer.contains("id") || answer.value("name", "") != name) {
          fail("add " + name + " answered " + result->body);
          continue;
        }
        std::lock_guard<std::mutex> lock(mutex);
        if (!name_of_id.emplace(answer["id"].get<int>(), name).second) failures.push_back("id given twice: " + result->body);
      }
      writers_left.fetch_sub(1);
    });
  }
  std::atomic<int> reads{0};
  for (int r = 0; r < kReaders; ++r) {
    threads.emplace_back([&] {
      auto client = served.Client();
      do {
        Result result = client->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
        if (!result || result->status != 200) {
          fail("get got no 200 answer");
          continue;
        }
        const json catalogue = json::parse(result->body, nullptr, false);
        // Writers go before readers, so a read may wait out its time and
        // answer so; any other answer is a whole catalogue.
        const bool lock_timeout = catalogue.is_object() && catalogue.contains("Error") &&
                                  catalogue["Error"].value("DisplayText", "") == "打开数据挂接数据库超时！";
        const bool whole = catalogue.is_object() && catalogue.contains("regions") && catalogue["regions"].is_array() &&
                           catalogue.value("nextId", 0) == static_cast<int>(catalogue["regions"].size()) + 1;
        if (!lock_timeout && !whole) fail("get answered a torn catalogue: " + result->body.substr(0, 200));
        reads.fetch_add(1);
      } while (writers_left.load() > 0);
    });
  }
  for (std::thread& thread : threads) thread.join();

  EXPECT_TRUE(failures.empty()) << failures.size() << " failures, the first: " << (failures.empty() ? "" : failures.front());
  EXPECT_GE(reads.load(), kReaders);
  ASSERT_EQ(name_of_id.size(), static_cast<size_t>(kTotal));
  EXPECT_EQ(name_of_id.begin()->first, 1);
  EXPECT_EQ(name_of_id.rbegin()->first, kTotal);

  Result result = served.Client()->Get(Delivery("/regions/get?prjCode=P&depot=tiles"));
  ASSERT_TRUE(result);
  const json catalogue = json::parse(result->body);
  EXPECT_EQ(catalogue["nextId"], kTotal + 1);
  ASSERT_EQ(catalogue["regions"].size(), static_cast<size_t>(kTotal));
  std::map<int, std::string> stored;
  for (const json& node : catalogue["regions"]) stored.emplace(node["id"].get<int>(), node["name"].get<std::string>());
  EXPECT_EQ(stored, name_of_id);
  EXPECT_EQ(served.Stop(), 0);
}

}  // namespace
}  // namespace e2e

namespace e2e {
namespace {

// Calls that wait (here the probe's sleep, as calls wait for a busy
// catalogue's lock) take every base worker; a call of another kind behind
// them gets a thread of its own and is answered without waiting for them.
TEST(ConcurrencyTest, CallsThatWaitLeaveWorkersForOthers) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--threads", "2"}), "");
  std::vector<std::thread> sleepers;
  for (int i = 0; i < 6; ++i) {
    sleepers.emplace_back([&served] { served.Client()->Get("/probe/sleep?3000"); });
  }
  // The sleepers' calls are under way: the log has no line of theirs yet,
  // but a call sent now finds every base worker taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  const auto asked = std::chrono::steady_clock::now();
  Result other = served.Client()->Get("/probe/target/other");
  const auto answered = std::chrono::steady_clock::now();
  ASSERT_TRUE(other) << other.error();
  EXPECT_EQ(other->status, 200);
  EXPECT_LT(answered - asked, std::chrono::milliseconds(1500));
  EXPECT_EQ(served.Log().find("/probe/sleep?3000 200"), std::string::npos) << "the sleepers finished first";
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(served.Stop(), 0);
}

// Gets run on the I/O thread that read them.  One that waits loses that
// thread's connections to another thread, and beyond one such get per
// I/O thread, gets wait on workers: with one I/O thread, three slow gets
// leave the others, gets and calls of other kinds, answered at once, and
// the server still stops cleanly with them under way.
TEST(ConcurrencyTest, GetsThatWaitLeaveTheirIoThreadToOthers) {
  ServedPlugin served;
  ASSERT_EQ(served.Start({"--plugin", ProbePluginFile(), "--io-threads", "1", "--threads", "2"}), "");
  constexpr const char* kSlow = "/cmd.ovx/delivery/regions/get?2000";
  std::vector<std::thread> sleepers;
  std::atomic<int> slept{0};
  for (int i = 0; i < 3; ++i) {
    sleepers.emplace_back([&served, &slept, kSlow] {
      Result slow = served.Client()->Get(kSlow);
      if (slow && slow->status == 200 && slow->body == "slept") slept.fetch_add(1);
    });
  }
  ASSERT_TRUE(testwait::WaitUntil([&served] {
    const std::string log = served.Log();
    size_t count = 0;
    for (size_t at = log.find("sleeping 2000"); at != std::string::npos; at = log.find("sleeping 2000", at + 1)) ++count;
    return count == 3;
  })) << served.Log();
  for (const char* path : {"/cmd.ovx/delivery/regions/get?0", "/probe/target/other"}) {
    const auto asked = std::chrono::steady_clock::now();
    Result other = served.Client()->Get(path);
    ASSERT_TRUE(other) << path << ": " << other.error();
    EXPECT_EQ(other->status, 200) << path;
    EXPECT_LT(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(1000)) << path;
  }
  EXPECT_EQ(served.Log().find("get?2000 200"), std::string::npos) << "the slow gets finished first";
  EXPECT_EQ(served.Stop(), 0);
  for (std::thread& sleeper : sleepers) sleeper.join();
  EXPECT_EQ(slept.load(), 3);
}

}  // namespace
}  // namespace e2e
