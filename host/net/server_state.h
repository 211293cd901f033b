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
#include <cstddef>
#include <functional>
#include <cstdint>
#include <limits>
#include <list>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "host/http/body_budget.h"
#include "host/net/http_server.h"
#include "host/net/io_owner.h"
#include "host/net/worker_pool.h"
#include "platform/thread_annotations.h"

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
  // Connections waiting for a request head, the longest waiting first,
  // each since it began to wait (steady clock ticks).
  std::list<IdleEntry> heads;
  bool stopping = false;
  bool grace_over = false;  // the stop grace has passed: what is left closes
  boost::asio::steady_timer grace{context};
  // The run of the context's owner now: see io_owner.h.
  rfe::Mutex owner_mutex;
  std::shared_ptr<OwnerRun> owner_run GUARDED_BY(owner_mutex);
};

// One round of making room at the connection limit (connection.h): what
// the I/O threads have offered so far, kept on io[0].
struct RoomRound {
  static constexpr std::int64_t kNone = std::numeric_limits<std::int64_t>::max();
  bool on = false;        // a round is on its way
  bool again = false;     // a pause at the limit came meanwhile: ask again after it
  std::size_t due = 0;    // offers still to come
  IoThread* head = nullptr;  // the thread whose head has waited longest, since |head_since|
  std::int64_t head_since = kNone;
  IoThread* idle = nullptr;  // the thread whose idle connection has waited longest
  std::int64_t idle_since = kNone;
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
  // At the connection limit, on io[0]: asks every I/O thread for its
  // offer (connection.h), or, while a round is on its way, marks that the
  // next is wanted once it ends.
  void MakeRoom();
  // On io[0]: |from|'s offer, the longest waiting of its heads and of its
  // idle connections (RoomRound::kNone when it has none).  The last offer
  // of a round chooses the thread that closes one of its own: the one with
  // the head that has waited longest, when that is over limits.head_grace
  // (a client that holds a slot without asking anything), else the one
  // with the connection idle the longest.  With neither, the round ends,
  // and while only heads younger than the grace wait, the accept is tried
  // again once the oldest of them is past it.
  void TakeRoomOffer(IoThread& from, std::int64_t head_since, std::int64_t idle_since);
  // On io[0]: the round is over; a paused accept is tried again when
  // |resume| (a connection was closed, or the room was asked for meanwhile).
  void EndRoomRound(bool resume);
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
  RoomRound room;                           // on io[0]
  bool out_of_descriptors = false;          // on io[0]
  std::atomic<int> open_connections{0};
  std::atomic<int> idle_connections{0};  // kept alive, waiting between requests: for the metrics
  std::atomic<bool> accept_paused{false};

  rfe::Mutex clients_mutex;
  std::unordered_map<std::string, int> clients GUARDED_BY(clients_mutex);  // open connections by address

  rfe::Mutex mutex;
  bool stop_requested GUARDED_BY(mutex) = false;
  bool running GUARDED_BY(mutex) = false;
  size_t contexts_ended GUARDED_BY(mutex) = 0;  // contexts whose owner ran out of work
  rfe::CondVar context_ended;
};

}  // namespace orvel

#endif  // HOST_NET_SERVER_STATE_H_
