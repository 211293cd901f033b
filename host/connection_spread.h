// Which I/O thread a new connection goes to.
//
// Connections fill the threads |packed| at a time, the first threads
// first; once every thread has that many, each new one goes to the thread
// with the fewest (the first of those that tie).  A thread that serves a
// few connections often finds the next request already read when it is
// done with one, where a thread per connection sleeps and is woken for
// every request; many connections still spread over every thread.
#ifndef HOST_CONNECTION_SPREAD_H_
#define HOST_CONNECTION_SPREAD_H_

#include <cstddef>
#include <limits>

namespace orvel {

// |open_of|(i): the connections thread i holds now, for i < |threads|
// (at least one).
template <typename OpenOf>
std::size_t ThreadForNextConnection(std::size_t threads, OpenOf open_of, int packed) {
  std::size_t fewest = 0;
  int fewest_open = std::numeric_limits<int>::max();
  for (std::size_t i = 0; i < threads; ++i) {
    const int open = open_of(i);
    if (open < packed) return i;
    if (open < fewest_open) {
      fewest_open = open;
      fewest = i;
    }
  }
  return fewest;
}

}  // namespace orvel

#endif  // HOST_CONNECTION_SPREAD_H_
