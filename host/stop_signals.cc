#include "host/stop_signals.h"

#include <pthread.h>
#include <signal.h>

namespace orvel {
namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

}  // namespace

void StopSignalWatcher::BlockStopSignals() {
  const sigset_t set = StopSignals();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

StopSignalWatcher::StopSignalWatcher(std::function<void(int)> on_stop)
    : on_stop_(std::move(on_stop)), thread_([this] { Watch(); }) {}

StopSignalWatcher::~StopSignalWatcher() {
  closing_.store(true);
  // Wakes the sigwait; if the thread has already taken a signal and is on
  // its way out, this one stays pending on it and is dropped with it.
  pthread_kill(thread_.native_handle(), SIGTERM);
  thread_.join();
}

void StopSignalWatcher::Watch() {
  const sigset_t set = StopSignals();
  int signal_number = 0;
  while (sigwait(&set, &signal_number) != 0) {
  }
  if (!closing_.load()) on_stop_(signal_number);
}

}  // namespace orvel
