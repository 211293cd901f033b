// Who runs an I/O thread's handlers, and gets served on that thread.
//
// A catalogue get is the call that most requests make, and most gets are
// answered from memory in microseconds.  Handing such a call to a worker
// and its answer back costs two thread wakes, more than the call itself,
// so a get runs on the I/O thread that read it (Connection::Submit).
// Any call may still block, on a catalogue's lock or a slow disk; so the
// thread running an I/O context's handlers is not fixed: it is the
// context's owner, and a call that runs inline for longer than kTakeOver
// loses the context to another owner.
//
// The owners are threads of a fixed set (OwnerThreads), started with the
// server and parked while they own nothing; no thread is ever made for a
// call.  The watch thread looks, every kTakeOver while calls run inline,
// at the call of each I/O thread; one that began at least kTakeOver ago
// is taken over when a thread of the set is parked: that thread becomes
// the context's owner and serves its other connections (RunOwner).  With
// none parked the call keeps its context, as on a server of one thread
// per context, and the watch looks again on its next round.  The thread
// whose call was taken over touches nothing of the context when its call
// returns but the socket of its own connection, as a worker does; it
// leaves the rest of its answer to the new owner (LeaveOwner) and, once
// back in RunOwner, posts it, leaves the context and parks.  The watch
// parks after kIdleLooks looks without a call running inline, so an idle
// server costs nothing.
//
// At most |max_taken| calls taken over run at once; beyond that a get
// goes to the worker pool like every other call (MayRunInline), so that
// gets that all block cost threads of the pool's, within its bounds.
//
// Invariants: each context has one owner at a time, the thread in
// RunOwner whose call (if any) was not taken over; a context is run by at
// most two threads at once, its owner and a thread still inside the one
// handler whose call was taken over.  Each run of RunOwner has an
// OwnerRun of its own, which IoThread::owner_run names while that run
// owns the context (until the next owner's run replaces it).  Its |since|
// is 0 while the owner runs no call inline, the call's start (steady
// ticks, above 0) while it does, and kTakenOver once the watch gave the
// context to a new owner; only its own thread stores a start, only the
// watch stores kTakenOver (by exchange from the start it saw, and only
// once a parked thread is promised to the context), and the call's end
// exchanges 0 in and learns which it was.  A new owner never touches the
// record of the run it replaced.
#ifndef HOST_NET_IO_OWNER_H_
#define HOST_NET_IO_OWNER_H_

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <thread>
#include <vector>

#include "platform/thread_annotations.h"

namespace orvel {

struct IoThread;

// One thread's run as a context's owner: see above.
struct OwnerRun {
  std::atomic<std::int64_t> since{0};
};

class InlineCalls {
 public:
  static constexpr std::chrono::milliseconds kTakeOver{1};
  static constexpr int kIdleLooks = 100;
  static constexpr std::int64_t kTakenOver = -1;

  // |take_over| gives |io|'s context to a new owner that calls
  // RunOwner(io) once |commit| has returned true, and only then (it calls
  // |commit| at most once); it returns whether it gave the context.
  using TakeOver = std::function<bool(IoThread& io, const std::function<bool()>& commit)>;
  InlineCalls(size_t max_taken, TakeOver take_over);
  InlineCalls(const InlineCalls&) = delete;
  InlineCalls& operator=(const InlineCalls&) = delete;
  // Stops the watch; no call may run inline any more.
  ~InlineCalls();

  // The contexts to watch; set once, before any call runs inline.
  void Watch(std::vector<IoThread*> threads);

  // Whether a call may run inline now, on this thread.
  bool MayRunInline() const;

  // Around a call on a context's owner, once MayRunInline() was true:
  // Begin before it, End after it.  End is true when the call was taken
  // over: the thread is no longer the context's owner and must leave it
  // (LeaveOwner).
  void Begin();
  bool End();

 private:
  void Run();

  const long max_taken_;
  const TakeOver take_over_;
  rfe::Mutex mutex_;
  std::vector<IoThread*> threads_ GUARDED_BY(mutex_);  // set before the first Begin
  std::atomic<long> taken_{0};
  rfe::CondVar wake_;
  std::atomic<bool> watching_{false};  // set under mutex_; read by Begin without it
  bool closing_ GUARDED_BY(mutex_) = false;
  std::thread watch_;
};

// The threads that own I/O contexts: a fixed number, started at once, each
// parked until it is given a context to own and parked again once it has
// left it.  Thread-safe.
class OwnerThreads {
 public:
  // Each thread runs |own|(io) for every context it is given.
  explicit OwnerThreads(std::function<void(IoThread&)> own);
  OwnerThreads(const OwnerThreads&) = delete;
  OwnerThreads& operator=(const OwnerThreads&) = delete;
  ~OwnerThreads();  // Stop()

  // Starts |count| threads, parked.  Throws std::system_error when a thread
  // cannot be had (the ones started by then are stopped).
  void Start(size_t count);
  // Gives |io| to a parked thread, if one is parked and |commit| (called
  // under the set's lock) returns true; whether it gave it.
  bool TryGive(IoThread& io, const std::function<bool()>& commit);
  // Lets every thread leave once it owns nothing, and joins them.
  void Stop();

  size_t size() const;

 private:
  void Run();

  const std::function<void(IoThread&)> own_;
  rfe::Mutex mutex_;
  rfe::CondVar given_;
  std::vector<IoThread*> to_own_ GUARDED_BY(mutex_);  // given, not yet taken by a thread
  size_t parked_ GUARDED_BY(mutex_) = 0;             // threads that own nothing and were given nothing
  bool stopping_ GUARDED_BY(mutex_) = false;
  std::vector<std::thread> threads_;  // changed by Start and Stop alone
};

// Runs |io|'s handlers as its owner until its context runs out of work
// (true) or a call of this thread's was taken over (false: the rest of
// that call's answer has been posted to the new owner).
bool RunOwner(IoThread& io);

// Called on a thread whose call was taken over, inside a handler: |rest|
// is posted to the context by RunOwner once the handler has returned
// (so that the new owner's reactor is woken, and no reference of the
// handler outlives the post), and RunOwner then returns.
void LeaveOwner(std::function<void()> rest);

}  // namespace orvel

#endif  // HOST_NET_IO_OWNER_H_
