/*
 * With SIGHUP blocked, it stays pending until the watcher's thread takes it with sigwait, so the
 * callback runs as ordinary code, free of a signal handler's limits.
 */
#include "host/hangup_signal.h"

#include <pthread.h>
#include <signal.h>

namespace orvel {
namespace {

sigset_t HangupSet() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void HangupWatcher::BlockHangup() {
  const sigset_t set = HangupSet();
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

HangupWatcher::HangupWatcher(std::function<void()> on_hangup)
    : on_hangup_(std::move(on_hangup)), thread_([this] { Watch(); }) {}

HangupWatcher::~HangupWatcher() {
  // Set before the signal, so the woken thread returns instead of calling on_hangup_.
  closing_.store(true);
  pthread_kill(thread_.native_handle(), SIGHUP);
  thread_.join();
}

void HangupWatcher::Watch() {
  const sigset_t set = HangupSet();
  for (;;) {
    int signal_number = 0;
    if (sigwait(&set, &signal_number) != 0) continue;
    if (closing_.load()) return;
    on_hangup_();
  }
}

}  // namespace orvel
