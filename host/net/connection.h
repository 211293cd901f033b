// One client connection of the HTTP server, from accept to close.
//
// Its life reads top to bottom in three files:
//   connection_read.cc  reading a request: the first byte, the head, the body;
//   connection_work.cc  running the plug-in's call (a get inline, the others
//                       on a worker) and building the whole answer (head
//                       and body pieces);
//   connection_send.cc  sending the answer, then the next request or the close.
//
// The threading model of the server.
//   - I/O threads.  The server has a fixed number of I/O contexts
//     (--io-threads); each connection belongs to one from accept to close
//     and never moves to another.  A context's handlers run on its owner,
//     one thread at a time (io_owner.h), so everything of a connection and
//     of its context is touched without a lock.  A context changes owner
//     only when a call that runs inline on it (a get) takes longer than
//     InlineCalls::kTakeOver: a parked owner thread then runs the context's
//     other connections, and the thread of the slow call, once the call
//     returns, hands the rest of its answer to the new owner and parks.
//     Owner threads are a fixed set, started with the server: one per
//     context, one per call that may be taken over at once (one per
//     context) and one more (server_state.h); the thread of Run only waits
//     for the contexts to end.  When none is parked, a slow call keeps its
//     context.  A context is thus run by
//     at most two threads at once, which is its concurrency hint.
//   - Workers.  Every call but a get, and gets beyond the calls that may be
//     taken over at once, runs on the worker pool (worker_pool.h): --threads
//     threads, grown up to --max-threads for calls that wait, each grown
//     one leaving after a while without a job.
//   - Others: the watch of inline calls, the metrics listener's thread, the
//     signal thread, and the one thread that makes the strong encoded forms
//     (background_queue.h: its queue is bounded, work beyond it is
//     dropped).  No thread is ever made for a request.
//   - Room at the connection limit: each I/O thread decides for its own
//     connections, and no thread reads another's.  The accepting context
//     (io[0]) asks every context for its offer; each, on its own thread,
//     answers with the times of the longest waiting of its heads and of
//     its idle connections.  With every offer in, io[0] picks the thread
//     whose head has waited longest, if that head is past its grace (a
//     client holding a slot without asking anything), else the thread
//     whose idle connection has waited longest; that thread closes its
//     own connection if the server is still at the limit.  One round at a
//     time, its state on io[0]: a pause at the limit during a round asks
//     again when it ends, and a timer on io[0] looks again when only
//     heads within their grace wait.
//   - A request ends (its access line and metrics) on the connection's
//     owner: after its last byte, or at the close that cut it.
//   - Per-thread state (the metrics' shards, metrics.h) is folded in when
//     its thread ends.
//
// Threads of one connection.  Every member below is read and changed only
// on the connection's owner, with exceptions that a worker (or the thread
// of a call taken over) reads: |remote_| (set in the constructor, never
// changed) and |request_complete_| and |keep_alive_|, written on the I/O
// thread before the call starts and not again until its answer has been
// posted back (the queue and the post order them).  The call's thread
// runs the plug-in, builds the answer in memory, in a spill file or as
// file ranges (or a 503 in its place when its spill would pass the spill
// limit: nothing of it has gone out), writes of it what the socket takes
// at once without waiting (in kWorking the I/O thread starts nothing on
// the socket and never closes it, so the socket is the call's), and posts
// the rest to the owner.  So a worker's part of an answer ends when the
// plug-in returns, and a slow client costs its own connection, its buffers
// (within the send budget) and never a worker.
//
// Invariants, by phase:
//   kIdle      between requests: a read of the first byte is in flight, the
//              connection is on its thread's idle list, the idle deadline runs;
//   kHead      a read of the head is in flight, the head deadline runs, the
//              connection is on its thread's list of heads awaited;
//   kBody      a read of the body is in flight, the body deadline runs
//              (no pause over body_timeout, whole arrival at body_min_rate);
//   kWorking   a job holds the request and the socket; no read, write or
//              deadline of the I/O thread is in flight, and nothing closes it;
//   kSending   |out_| holds what is left of the answer, one write or wait
//              for the socket is in flight, the send deadline runs: the
//              end of a window of send_timeout, over which the client must
//              have taken (acknowledged) send_min_rate bytes a second, and
//              at least one byte, for the next window to start;
//   kLingering the sending side is shut, what the client still sends is dropped;
//   kClosed    the socket is closed, nothing is in flight that acts.
// Every handler starts by checking that the phase is still its own, so that
// a handler that lost a race with a deadline or a close does nothing.
#ifndef HOST_NET_CONNECTION_H_
#define HOST_NET_CONNECTION_H_

#include <array>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <chrono>
#include <list>
#include <memory>
#include <optional>
#include <string>

#include "host/http/answer_body.h"
#include "host/net/answer_writer.h"
#include "host/http/call_outcome.h"
#include "host/ops/metrics.h"
#include "host/http/request_parser.h"
#include "host/bridge/request_router.h"
#include "host/net/server_state.h"

namespace orvel {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using Clock = std::chrono::steady_clock;
  using error_code = boost::system::error_code;

  Connection(HttpServer::State& server, IoThread& io, boost::asio::ip::tcp::socket socket, std::string remote);
  ~Connection();

  // The calls below run on the connection's I/O thread.
  void Start();
  // The server stops: a connection between requests closes now, the others
  // after their answer.
  void OnStop();
  // The stop grace has passed: the connection closes unless a worker holds
  // it (its answer then gets a grace of its own, and the close after it).
  void OnGraceOver();
  // Closed at the connection limit to make room, when it is idle.
  void CloseIfIdle();
  // The same, when it waits for a request head since |before| (steady
  // clock ticks) or earlier.
  void CloseIfHeadLate(std::int64_t before);

 private:
  enum class Phase { kIdle, kHead, kBody, kWorking, kSending, kLingering, kClosed };

  // An answer ready to go: its head and body pieces, and whether the
  // connection goes on after it.
  struct Outgoing {
    AnswerBody body;
    std::uint64_t sent_in_piece = 0;  // of body.front(), already written
    bool keep_alive = false;
    // When its last byte went to the socket (by a worker or the I/O
    // thread); unset until then.  The connection is idle from that time.
    Clock::time_point done_at{};
    // What the request's end tells (EndRequest): the request, without its
    // body, the answer's status, the request's family, the bytes of the
    // head and of head and body together.  |request| is null once told.
    std::shared_ptr<const ParsedRequest> request;
    int status = 0;
    MetricsFamily family = MetricsFamily::kOther;
    CallOutcome outcome;
    std::uint64_t head_bytes = 0;
    std::uint64_t total_bytes = 0;
  };

  // connection_read.cc
  void BeginRequest(bool first);
  void ReadFirstBytes();
  void OnFirstBytes(const error_code& error, size_t bytes);
  void ReadHead();
  void OnHeadDone();
  void ReadBody();
  void OnBodyRead(const error_code& error);
  void OnReadFailed(const error_code& error);
  void ArmBodyDeadline();
  void Refuse(int status, std::string_view detail);
  std::string BodyLimitText() const;

  // connection_work.cc
  void Dispatch();
  void Submit(std::shared_ptr<ParsedRequest> request);
  // A get, on the I/O thread (see io_owner.h).
  void ServeInline(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family);
  // Off the I/O thread, or inline: the plug-in's call and the whole
  // answer, and as much of it written as the socket takes now.
  struct Served {
    Outgoing answer;
    WriteOutcome written;
  };
  Served Work(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family, bool shed);
  // Back on the I/O thread: the rest of a served answer.
  void Resume(Served served);
  // The plug-in's call and the whole answer.
  // |family|: the request's, as MetricsFamilyOf finds it.
  Outgoing Serve(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family, bool shed);
  // The answer's head and body pieces; |request| loses its body, and the
  // answer keeps it for its end.  With |spill_budget|, a body whose spill
  // does not fit it is not made: |refused| is set and the answer is empty.
  Outgoing MakeOutgoing(std::shared_ptr<ParsedRequest> request, HostAnswer answer, bool keep_alive,
                        MetricsFamily family, BodyBudget* spill_budget = nullptr, bool* refused = nullptr);
  // Sends the host's own |answer| to |request|.
  void Finish(std::shared_ptr<ParsedRequest> request, HostAnswer answer, bool keep_alive);
  // 503 with "Retry-After: 1"; SpillFull's when the spill limit is reached.
  HostAnswer RetryLater(const ParsedRequest& request, std::string_view detail) const;
  HostAnswer SpillFull(const ParsedRequest& request) const;

  // connection_send.cc
  void Send(Outgoing answer);
  void SendSome();
  // A send window starts: its deadline is send_timeout from now, and never
  // past send_cutoff_.
  void StartSendWindow();
  // A send window's end: the next starts if the client took enough of it.
  void OnSendWindowOver();
  void AnswerSent();
  // The request of |out_| ends, once: after its last byte or at the close
  // that cut it.  Its access line and metrics tell the status and the body
  // bytes the client was sent, and the time to its last byte.
  void EndRequest();
  void Linger();
  void Drain();
  void Close();
  void EnterIdle();
  void LeaveIdle();
  // The list of connections waiting for a head, from the start of a wait
  // for one (a new connection's, or after a kept-alive one's first bytes)
  // to the head's end, an answer or the close.
  void EnterHead();
  void LeaveHead();
  void Arm(std::chrono::milliseconds after);
  void ArmAt(Clock::time_point deadline);
  void Disarm();
  void WaitUntilDeadline();
  void OnTimeout();

  HttpServer::State& server_;
  IoThread& io_;
  boost::asio::ip::tcp::socket socket_;
  const std::string remote_;
  Phase phase_ = Phase::kIdle;
  bool stopping_ = false;  // the server stops: no keep-alive after this answer
  bool keep_alive_ = false;

  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Clock::time_point body_started_;
  Clock::time_point request_complete_;

  Outgoing out_;
  Clock::time_point send_cutoff_ = Clock::time_point::max();
  // At the start of the send window: the bytes the client had acknowledged
  // (none when the kernel does not say); whether a write took bytes since.
  std::optional<std::uint64_t> window_acknowledged_;
  bool wrote_in_window_ = false;

  // One timer; the deadline is a stored value, and the timer, when it
  // fires, waits again until the stored deadline.  Only an earlier
  // deadline restarts it, which keeps its system calls off the request path.
  boost::asio::steady_timer timer_;
  Clock::time_point deadline_ = Clock::time_point::max();  // none when max
  Clock::time_point timer_expiry_;
  bool timer_waiting_ = false;
  unsigned timer_generation_ = 0;

  std::optional<std::list<IdleEntry>::iterator> idle_entry_;
  std::optional<std::list<IdleEntry>::iterator> head_entry_;
  std::array<char, 4096> drain_;
};

}  // namespace orvel

#endif  // HOST_NET_CONNECTION_H_
