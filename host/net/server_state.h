// What the connections of one HttpServer share: its settings, budgets,
// worker pool and I/O threads.  Used only inside the server's files.
//
// The threading model is stated in connection.h.  What lives on an I/O
// context (its connections, its idle list, its grace timer) is touched
// only by the context's owner (io_owner.h) and needs no lock: every field
// of IoThread below is its owner's, except the atomics and those under
// owner_mutex.  Members are declared so that they are destroyed in a safe
// order: the watch of inline calls stops before the owner threads and the
// worker pool are joined, and all of them before the I/O contexts go.
#ifndef HOST_NET_SERVER_STATE_H_
#define HOST_NET_SERVER_STATE_H_

#include <atomic>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/http/body_budget.h"
#include "host/net/http_server.h"
#include "host/net/io_owner.h"
#include "host/net/worker_pool.h"

namespace orvel {

class AccessLog;
class Connection;
class Metrics;
class RequestRouter;
class ServerLog;

// A kept-alive connection waiting between requests, and since when
// (steady clock ticks).
struct IdleEntry {
  std::weak_ptr<Connection> connection;
  std::int64_t since;
};

struct IoThread {
  // At most two threads run the context at once (io_owner.h), and the
  // hint says so: a post from inside a handler goes to the shared queue and
  // wakes the owner, never to a queue private to the thread that posts.
  static constexpr int kConcurrency = 2;
  boost::asio::io_context context{kConcurrency};
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> guard;
  std::unordered_set<Connection*> connections;
  // Connections given to this thread and not yet closed: the acceptor
  // reads it to choose the thread of the next one.
  std::atomic<int> open{0};
  // Kept-alive connections waiting between requests, the longest waiting
  // first, with shared ownership so that one can be closed from the list.
  std::list<IdleEntry> idle;
  // When the front of |idle| went idle (steady clock ticks); max when none.
  // Sequentially consistent, like the accept pause: an accept that paused
  // at the limit either sees a connection that went idle since, or that
  // connection sees the pause and tries the accept again.
  std::atomic<std::int64_t> oldest_idle{std::numeric_limits<std::int64_t>::max()};
  // Connections waiting for a request head, the longest waiting first,
  // each since it began to wait (steady clock ticks); the front's time in
  // |oldest_head| (max when none), as for |idle|.
  std::list<IdleEntry> heads;
  std::atomic<std::int64_t> oldest_head{std::numeric_limits<std::int64_t>::max()};
  bool stopping = false;
  bool grace_over = false;  // the stop grace has passed: what is left closes
  boost::asio::steady_timer grace{context};
  // The run of the context's owner now: see io_owner.h.
  std::mutex owner_mutex;
  std::shared_ptr<OwnerRun> owner_run;  // guarded by owner_mutex

  void UpdateOldestIdle();
  void UpdateOldestHead();
};

struct HttpServer::State {
  State(const RequestRouter& router, ServerLog& log, const AccessLog& access, Metrics* metrics, int workers,
        int io_threads, const ServerLimits& limits);

  void DoAccept();
  // The thread for the next connection: see connection_spread.h.
  IoThread& PickIoThread() const;
  static constexpr int kPackedConnections = 2;
  void OnAccepted(IoThread& target, const boost::system::error_code& error, boost::asio::ip::tcp::socket socket);
  // A connection of |address| gives back its slot, just before its socket
  // closes: a client that sees the close and connects again finds the slot
  // free.  Then, once the socket is closed, ResumeAccepting().
  void ConnectionClosing(const std::string& address);
  // A connection has closed: accepting paused at the limit goes on.
  void ResumeAccepting();
  // A connection went idle: while accepting is paused at the limit, the
  // next accept is tried again, so that this connection can make room.
  void ConnectionIdle();
  void StopOn(IoThread& thread);
  // Runs |thread|'s context as its owner until the context ends or a call
  // of the owner's is taken over.
  void Own(IoThread& thread);
  // Gives |thread|'s context, whose owner's call is being taken over, to a
  // parked owner thread once |commit| holds; false when none is parked.
  bool TakeOver(IoThread& thread, const std::function<bool()>& commit);
  // At the connection limit, room is made: first by closing the
  // connection of any thread that has waited longest for its request head,
  // when it has waited over limits.head_grace (a client that holds a slot
  // without asking anything), else the longest idle kept-alive connection
  // of any thread; false when there is neither.  While only heads younger
  // than the grace wait, the accept is tried again once the oldest of them
  // is past it.  One close at a time:
  // while one is on its way, another pause at the limit waits for it
  // instead of closing a second connection for the same room, and the
  // close is made only if the server is still at the limit when it runs.
  // When it has run (whether or not it closed one) a paused accept is
  // tried again.
  bool MakeRoom();
  // Whether |address| may open one more connection; counts it when so.
  bool AdmitClient(const std::string& address, bool loopback);

  const RequestRouter& router;
  ServerLog& log;
  const AccessLog& access;
  Metrics* const metrics;  // null: none counted
  const ServerLimits limits;
  BodyBudget body_budget;
  BodyBudget send_budget;
  BodyBudget spill_budget;  // the bytes of all spill files of answers but changes'
  std::atomic<std::uint64_t> spill_refusals{0};       // answers refused at the spill limit
  std::atomic<std::int64_t> spill_refusal_logged{0};  // the second of the last log line of them
  std::atomic<bool> stopping{false};  // set once by Stop, read by the workers
  std::vector<std::unique_ptr<IoThread>> io;
  WorkerPool pool;  // after |io|: joined before the contexts are destroyed
  // The threads that own the contexts and take them over: one per context,
  // one for each call that may be taken over at once (one per context), and
  // one for a take-over made while the count of calls taken over has not
  // yet been raised (a new owner may start a call inline meanwhile).  A
  // thread whose call was taken over parks again once the call returns.
  const size_t owner_thread_count;
  OwnerThreads owners;       // after |io|
  InlineCalls inline_calls;  // after |owners|: its watch gives contexts to them
  boost::asio::ip::tcp::acceptor acceptor;  // on io[0]
  boost::asio::steady_timer accept_retry;   // on io[0]
  boost::asio::steady_timer room_retry;     // on io[0]: a head passes the grace
  bool room_retry_armed = false;            // on io[0]
  bool out_of_descriptors = false;          // on io[0]
  std::atomic<int> open_connections{0};
  std::atomic<int> idle_connections{0};  // kept alive, waiting between requests: for the metrics
  std::atomic<bool> accept_paused{false};
  std::atomic<bool> closing_idle{false};  // a close of MakeRoom is on its way

  std::mutex clients_mutex;
  std::unordered_map<std::string, int> clients;  // guarded by clients_mutex: open connections by address

  std::mutex mutex;
  bool stop_requested = false;  // guarded by mutex
  bool running = false;         // guarded by mutex
  size_t contexts_ended = 0;    // guarded by mutex: contexts whose owner ran out of work
  std::condition_variable context_ended;
};

}  // namespace orvel

#endif  // HOST_NET_SERVER_STATE_H_
