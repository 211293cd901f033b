// CatalogueRegistry: a handle keeps its entry in place while the map grows
// and rehashes under it, an idle entry is kept among the most recent few
// with its State, and Find and the last handle's going race with nothing.
#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "regions/catalogue_registry.h"

namespace rfe {
namespace {

struct Counted {
  int value = 0;                // set by the test through a handle
  std::atomic<int> finds{0};    // bumped by the threads of the race
};

using Registry = CatalogueRegistry<Counted>;
constexpr std::size_t kKept = Registry::kIdleKept;

std::string KeyOf(std::size_t i) { return "/depot/project " + std::to_string(i) + "/Regions.json"; }

TEST(CatalogueRegistry, HandlesStayValidWhileTheMapGrowsAndRehashes) {
  Registry registry;
  std::vector<std::optional<Registry::Handle>> held(5000);
  // Thousands of entries in use force the map through many rehashes; each
  // handle still reaches its own entry.
  for (std::size_t i = 0; i < held.size(); ++i) {
    held[i].emplace(registry.Find(KeyOf(i)));
    (*held[i])->value = static_cast<int>(i);
  }
  ASSERT_EQ(registry.Size(), held.size());
  for (std::size_t i = 0; i < held.size(); ++i) {
    ASSERT_EQ(held[i]->Key(), KeyOf(i));
    ASSERT_EQ((*held[i])->value, static_cast<int>(i));
    ASSERT_EQ(&**held[i], &*registry.Find(KeyOf(i))) << "a second handle of a key reaches the same State";
  }
  // Every other one is let go and its place taken by a new key while the
  // map grows again; the others still reach their own.
  for (std::size_t i = 0; i < held.size(); i += 2) held[i].emplace(registry.Find(KeyOf(10000 + i)));
  for (std::size_t i = 1; i < held.size(); i += 2) ASSERT_EQ((*held[i])->value, static_cast<int>(i));
  held.clear();
  EXPECT_EQ(registry.Size(), kKept);
}

TEST(CatalogueRegistry, KeepsTheMostRecentIdleEntriesWithTheirState) {
  Registry registry;
  for (std::size_t i = 0; i < kKept + 10; ++i) registry.Find(KeyOf(i))->value = static_cast<int>(i) + 1;
  EXPECT_EQ(registry.Size(), kKept);

  struct Case {
    std::size_t key;
    int value;  // what its State holds when found again: 0 for a fresh one
  } cases[] = {
      {kKept + 9, static_cast<int>(kKept) + 10},  // the last one left
      {10, 11},                                   // the oldest kept
      {9, 0},                                     // the newest one let go
      {0, 0},                                     // the first one let go
  };
  for (const Case& c : cases) {
    Registry::Handle handle = registry.Find(KeyOf(c.key));
    EXPECT_EQ(handle->value, c.value) << c.key;
  }

  // Entries in use are never let go, however many idle ones come after.
  Registry::Handle in_use = registry.Find("kept");
  in_use->value = 7;
  for (std::size_t i = 0; i < 3 * kKept; ++i) registry.Find(KeyOf(1000 + i));
  EXPECT_EQ(registry.Size(), kKept + 1);
  EXPECT_EQ(registry.Find("kept")->value, 7);
}

TEST(CatalogueRegistry, MovedHandleLeavesOnce) {
  Registry registry;
  Registry::Handle first = registry.Find("a");
  first->value = 3;
  Registry::Handle moved(std::move(first));
  EXPECT_EQ(moved->value, 3);
  for (std::size_t i = 0; i < 2 * kKept; ++i) registry.Find(KeyOf(i));
  EXPECT_EQ(registry.Find("a")->value, 3) << "the moved handle still holds the entry";
}

// Threads find and leave more keys than are kept, so that entries are made,
// rehashed, let go and made again under them.
TEST(CatalogueRegistry, FindAndLeaveFromManyThreads) {
  Registry registry;
  constexpr int kThreads = 8;
  constexpr int kRounds = 4000;
  constexpr std::size_t kKeys = 3 * kKept;
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds; ++round) {
        const std::string key = KeyOf((static_cast<std::size_t>(round) * 7 + static_cast<std::size_t>(t)) % kKeys);
        Registry::Handle outer = registry.Find(key);
        Registry::Handle inner = registry.Find(KeyOf(static_cast<std::size_t>(round) % kKeys));
        outer->finds.fetch_add(1, std::memory_order_relaxed);
        if (outer.Key() != key) mismatches.fetch_add(1);
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  EXPECT_EQ(registry.Size(), kKept);
  int counted = 0;
  registry.ForEach([&](const Counted& state) { counted += state.finds.load(); });
  EXPECT_GT(counted, 0);
  EXPECT_LE(counted, kThreads * kRounds);
}

}  // namespace
}  // namespace rfe
