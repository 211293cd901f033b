// SIGHUP, turned into a call of a function on a thread of its own, once per
// signal: the server reopens its log files there, after a rotation.
//
// BlockHangup() must run in main() before any other thread starts, as
// StopSignalWatcher::BlockStopSignals() does.  Destroying the watcher ends
// its thread.
#ifndef HOST_HANGUP_SIGNAL_H_
#define HOST_HANGUP_SIGNAL_H_

#include <atomic>
#include <functional>
#include <thread>

namespace orvel {

class HangupWatcher {
 public:
  static void BlockHangup();

  explicit HangupWatcher(std::function<void()> on_hangup);

  HangupWatcher(const HangupWatcher&) = delete;
  HangupWatcher& operator=(const HangupWatcher&) = delete;
  ~HangupWatcher();

 private:
  void Watch();

  std::function<void()> on_hangup_;
  std::atomic<bool> closing_{false};
  std::thread thread_;
};

}  // namespace orvel

#endif  // HOST_HANGUP_SIGNAL_H_
