// The I/O thread of a new connection: two to a thread, round the threads,
// whatever they hold already.
#include "host/net/connection_spread.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvel {
namespace {

size_t Pick(const std::vector<int>& open, int packed) {
  return ThreadForNextConnection(open.size(), [&open](size_t i) { return open[i]; }, packed);
}

TEST(ConnectionSpreadTest, ANewConnectionGoesToTheFirstThreadWithTheFewestPairs) {
  struct Case {
    std::vector<int> open;
    size_t thread;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},  // the first connection, to the first thread
      {{1, 0, 0, 0}, 0},  // the second joins it
      {{2, 0, 0, 0}, 1},  // the third starts the next thread
      {{2, 2, 1, 0}, 2},  // a thread not yet full comes before an empty one after it
      {{2, 1, 2, 2}, 1},  // a thread left with half a pair is made whole first
      {{3, 2, 2, 2}, 0},  // the first thread's second of a new pair
      {{2, 2, 2, 2}, 0},  // all even: the next pair starts on the first
      {{5, 3, 4, 3}, 1},
      {{9, 9, 9, 8}, 0},
      {{12, 12, 12, 8}, 3},
      {{7}, 0},           // one thread takes them all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pick(c.open, 2), c.thread) << ::testing::PrintToString(c.open);
  }
}

// Made one after another, 8 connections over 8 threads take 4 of them, two
// each, and 64 take every thread, 8 each; 8 that come after 2,000 held
// open are paired as well.
TEST(ConnectionSpreadTest, FewConnectionsShareThreadsAndManySpreadEvenly) {
  struct Case {
    int held_before;  // connections already open, spread as these rules spread them
    int connections;
    std::vector<int> added;  // the new ones each thread took
  };
  const Case cases[] = {
      {0, 8, {2, 2, 2, 2, 0, 0, 0, 0}},
      {0, 64, std::vector<int>(8, 8)},
      {2000, 8, {2, 2, 2, 2, 0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    std::vector<int> open(8, 0);
    for (int i = 0; i < c.held_before; ++i) ++open[Pick(open, 2)];
    const std::vector<int> before = open;
    for (int i = 0; i < c.connections; ++i) ++open[Pick(open, 2)];
    std::vector<int> added(open.size());
    for (size_t i = 0; i < open.size(); ++i) added[i] = open[i] - before[i];
    EXPECT_EQ(added, c.added) << c.held_before << " held, " << c.connections << " new";
  }
}

}  // namespace
}  // namespace orvel
