/*
 * Takes blocked signals one at a time with sigwait on a single thread; the mask and the wait both
 * use WatchedSignals(), so they cover the same set.
 */
#include "host/ops/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace orvel {
namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void SignalWatcher::BlockSignals() {
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

// thread_ is declared last, so the functions and closing_ exist before Watch() reads them.
SignalWatcher::SignalWatcher(std::function<void(int)> on_stop, std::function<void()> on_hangup)
    : on_stop_(std::move(on_stop)), on_hangup_(std::move(on_hangup)), thread_([this] { Watch(); }) {}

SignalWatcher::~SignalWatcher() {
  // Set before the signal goes out, or Watch() could take this SIGTERM for a real stop and call
  // on_stop_.
  closing_.store(true);
  // Wakes the sigwait; the thread sees |closing_| and leaves.
  pthread_kill(thread_.native_handle(), SIGTERM);
  // Waits for a function still running, so neither may destroy the watcher.
  thread_.join();
}

void SignalWatcher::Watch() {
  const sigset_t set = WatchedSignals();
  bool stopped = false;
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (closing_.load()) return;
    if (signal_number == SIGHUP) {
      on_hangup_();
    } else if (!stopped) {
      stopped = true;
      on_stop_(signal_number);
    }
  }
}

}  // namespace orvel
