// SIGINT and SIGTERM, turned into a call of a stop function on a thread of
// its own, where the function may lock and wait as a signal handler may not.
//
// BlockStopSignals() must run in main() before any other thread starts:
// every thread then inherits the blocked signals, and they stay pending
// until the watcher takes them with sigwait.  The first signal calls the
// stop function once; later ones are ignored.  Destroying the watcher ends
// its thread, whether or not a signal came.
#ifndef HOST_STOP_SIGNALS_H_
#define HOST_STOP_SIGNALS_H_

#include <atomic>
#include <functional>
#include <thread>

namespace orvel {

class StopSignalWatcher {
 public:
  static void BlockStopSignals();

  // |on_stop| receives the signal's number.
  explicit StopSignalWatcher(std::function<void(int)> on_stop);

  StopSignalWatcher(const StopSignalWatcher&) = delete;
  StopSignalWatcher& operator=(const StopSignalWatcher&) = delete;
  ~StopSignalWatcher();

 private:
  void Watch();

  std::function<void(int)> on_stop_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace orvel

#endif  // HOST_STOP_SIGNALS_H_
