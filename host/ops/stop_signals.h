// SIGINT, SIGTERM and SIGHUP, turned into calls of functions on a thread of
// their own, where a function may lock and wait as a signal handler may not.
//
// BlockSignals() must run in main() before any other thread starts: every
// thread then inherits the blocked signals, and they stay pending until the
// watcher takes them with sigwait.  The first SIGINT or SIGTERM calls the
// stop function once; later ones are ignored.  Each SIGHUP calls the hangup
// function (the server reopens its log files there, after a rotation), also
// while a stop is under way.  Destroying the watcher ends its thread,
// whether or not a signal came.
#ifndef HOST_OPS_STOP_SIGNALS_H_
#define HOST_OPS_STOP_SIGNALS_H_

#include <atomic>
#include <functional>
#include <thread>

namespace orvel {

class SignalWatcher {
 public:
  static void BlockSignals();

  // |on_stop| receives the signal's number.
  SignalWatcher(std::function<void(int)> on_stop, std::function<void()> on_hangup);
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;
  ~SignalWatcher();

 private:
  void Watch();

  std::function<void(int)> on_stop_;
  std::function<void()> on_hangup_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace orvel

#endif  // HOST_OPS_STOP_SIGNALS_H_
