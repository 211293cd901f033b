// The I/O thread of a new connection: a few to a thread first, then the
// thread with the fewest.
#include "host/connection_spread.h"

#include <gtest/gtest.h>

#include <vector>

namespace orvel {
namespace {

size_t Pick(const std::vector<int>& open, int packed) {
  return ThreadForNextConnection(open.size(), [&open](size_t i) { return open[i]; }, packed);
}

TEST(ConnectionSpreadTest, ConnectionsFillTheFirstThreadsThenGoToTheFewest) {
  struct Case {
    std::vector<int> open;
    size_t thread;
  };
  const Case cases[] = {
      {{0, 0, 0, 0}, 0},  // the first connection, to the first thread
      {{1, 0, 0, 0}, 0},  // the second joins it
      {{2, 0, 0, 0}, 1},  // the third starts the next thread
      {{2, 2, 1, 0}, 2},  // a thread not yet full comes before an empty one after it
      {{2, 1, 2, 2}, 1},  // a connection closed on a full thread makes room there first
      {{2, 2, 2, 2}, 0},  // all full: the fewest, the first of those that tie
      {{5, 3, 4, 3}, 1},
      {{9, 9, 9, 8}, 3},
      {{7}, 0},           // one thread takes them all
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Pick(c.open, 2), c.thread) << ::testing::PrintToString(c.open);
  }
}

// Filled one at a time, 8 connections over 8 threads take 4 of them, and
// 64 take every thread, 8 each.
TEST(ConnectionSpreadTest, FewConnectionsShareThreadsAndManySpreadEvenly) {
  for (const int connections : {8, 64}) {
    std::vector<int> open(8, 0);
    for (int i = 0; i < connections; ++i) ++open[Pick(open, 2)];
    const std::vector<int> expected =
        connections == 8 ? std::vector<int>{2, 2, 2, 2, 0, 0, 0, 0} : std::vector<int>(8, 8);
    EXPECT_EQ(open, expected) << connections;
  }
}

}  // namespace
}  // namespace orvel
