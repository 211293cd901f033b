// Which I/O thread a new connection goes to.
//
// Connections go to the threads |packed| at a time: a thread's count is
// taken in whole groups of |packed|, and a new connection goes to the
// first of the threads with the fewest whole groups.  So from no
// connections the first two go to the first thread, the next two to the
// second, and so on round the threads; and a burst of connections that
// comes after many others (idle ones, say) is paired in the same way, not
// dealt out one to a thread.  A thread that serves a few connections often
// finds the next request already read when it is done with one, where a
// thread per connection sleeps and is woken for every request; many
// connections still spread evenly over every thread.
#ifndef HOST_NET_CONNECTION_SPREAD_H_
#define HOST_NET_CONNECTION_SPREAD_H_

#include <cstddef>
#include <limits>

namespace orvel {

// |open_of|(i): the connections thread i holds now, for i < |threads|
// (at least one).
template <typename OpenOf>
std::size_t ThreadForNextConnection(std::size_t threads, OpenOf open_of, int packed) {
  std::size_t chosen = 0;
  int fewest_groups = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < threads; ++i) {
    const int groups = open_of(i) / packed;
    if (groups < fewest_groups) {
      fewest_groups = groups;
      chosen = i;
    }
  }
  return chosen;
}

}  // namespace orvel

#endif  // HOST_NET_CONNECTION_SPREAD_H_
