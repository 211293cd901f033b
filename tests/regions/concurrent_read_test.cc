// Requests on several threads at once, as the host's workers send them:
// gets share the catalogue lock, a writer under the write lock is never
// seen half done, and the shared pools and conversions stay correct.
#include <algorithm>
#include <atomic>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/lock_holders.h"
#include "common/utf8_to_ansi.h"
#include "platform/orvelfc/fixed_alloc.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/string_utils.h"
#include "regions/regions_lock.h"
#include "tests/support/answer_checks.h"
#include "tests/support/plugin_entry.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_host.h"

namespace rfe {

namespace {

// Each test starts its workers, joins them, and only then compares an atomic count of wrong
// results with zero; the workers assert nothing themselves. In the first test the main thread also
// acts as the writer and ends the readers through a stop flag, while the other two run a fixed
// number of rounds per thread.
constexpr int kThreads = 6;

// Two generations differ only in "nextId", so a whole body identifies the version it came from.
// Answers are compared byte for byte, so key order and spacing matter here.
std::string Catalogue(int generation) {
  std::string regions;
  for (int i = 1; i <= 50; ++i) {
    if (i > 1) regions += ",";
    regions += R"({"name":"区域)" + std::to_string(i) + R"(","dir":0,"id":)" + std::to_string(i) +
               R"(,"files":[]})";
  }
  return R"({"regions":[)" + regions + R"(],"nextId":)" + std::to_string(generation) + "}";
}

TEST(ConcurrentRequests, GetsShareAndNeverSeeAHalfWrittenCatalogue) {
  ResetTestHost();
  TempDir dir;
  const std::string path = dir.WriteFile("depot/P1/Regions.json", Catalogue(1));
  SetHostDepot("D1", dir.path() + "/depot");

  std::atomic<bool> stop{false};
  std::atomic<int> wrong{0}, answered{0};
  std::set<std::string> valid;
  // Filled before the readers start and only read afterwards, so the threads can share it without
  // a lock.
  for (int g = 1; g <= 20; ++g) valid.insert(Catalogue(g));

  std::vector<std::thread> readers;
  for (int t = 0; t < kThreads; ++t) {
    readers.emplace_back([&] {
      while (!stop) {
        TestRequest request("/cmd.ovx/delivery/regions/get", "prjCode=P1&depot=D1");
        ovProcessRequest(request.block());
        if (!IsJsonAnswer(request, request.Body()) || valid.count(request.Body()) == 0) ++wrong;
        ++answered;
      }
    });
  }
  // A writer that rewrites the catalogue under the write lock, as the
  // changing commands do.
  for (int g = 2; g <= 20; ++g) {
    CMyJsonObj next;
    // EXPECT and not ASSERT: an early return would destroy joinable threads, which terminates the
    // process.
    EXPECT_TRUE(next.LoadUtf8(Catalogue(g)));
    auto held = g_RegionsLock.For(Cp(path).c_str());
    // Declared after held, so it is destroyed first, at the end of each round; readers can get in
    // between two generations.
    WriteLockHolder lock(held->lock);
    EXPECT_TRUE(lock.Take(kRegionsLockTries));
    EXPECT_TRUE(OVJsonUtils::SaveJsonFile(Cp(path).c_str(), next, nullptr));
  }
  while (answered < 200) std::this_thread::yield();
  stop = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(wrong, 0);
  EXPECT_EQ(g_RegionsLock.Readers(), 0u);
  EXPECT_EQ(g_RegionsLock.Writers(), 0u);
}

TEST(ConcurrentRequests, ConversionsOnManyThreads) {
  const std::string texts[] = {"plain", "中文区域名称", "한국어 😀", std::string(600, 'x'), std::string(2000, 'y')};
  std::vector<std::string> expected;
  for (const std::string& t : texts) expected.push_back(OVStringUtils::Utf8ToAnsi(t));
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 300; ++i) {
        const size_t k = static_cast<size_t>(i) % std::size(texts);
        CUtf8ToAnsi converted(texts[k].c_str());
        // The null test must come first, since comparing a std::string with a null pointer is
        // undefined.
        if (converted.Text() == nullptr || expected[k] != converted.Text()) ++wrong;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

TEST(ConcurrentRequests, SharedPoolHandsEachBlockToOneThreadAtATime) {
  COVFixedAlloc* pool = _TempData256B();
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // t is copied because the loop goes on changing it while the thread runs.
    threads.emplace_back([&, t] {
      std::vector<unsigned char*> held;
      for (int round = 0; round < 200; ++round) {
        // Eight blocks are held together, so up to 48 are out at once across six threads.
        for (int k = 0; k < 8; ++k) {
          auto* block = static_cast<unsigned char*>(pool->Alloc());
          std::fill(block, block + 256, static_cast<unsigned char>(t));
          held.push_back(block);
        }
        for (unsigned char* block : held) {
          for (int b = 0; b < 256; ++b) {
            if (block[b] != static_cast<unsigned char>(t)) {
              ++wrong;
              break;
            }
          }
          pool->Free(block);
        }
        // Without this the next round would check and free the returned blocks again.
        held.clear();
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace

}  // namespace rfe
