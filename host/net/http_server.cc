/*
 * Accepts connections on the first I/O context, hands each to a chosen context, and runs the
 * contexts until a stop. DoAccept and OnAccepted form a loop with at most one accept pending; at
 * the connection limit it pauses, and MakeRoom asks the contexts for their longest waiting
 * connections and has one closed. While the server runs, the acceptor, its timers and the room
 * round are used on the first context alone and need no lock. Counters shared between threads are
 * atomic; client shares and the run state have a mutex each.
 */
#include "host/net/http_server.h"

#include <algorithm>
#include <boost/asio/post.hpp>
#include <boost/asio/write.hpp>
#include <list>
#include <system_error>
#include <thread>

#include "host/net/client_share.h"
#include "host/net/connection.h"
#include "host/net/connection_spread.h"
#include "host/http/html_pages.h"
#include "host/ops/metrics.h"
#include "host/bridge/request_router.h"
#include "host/ops/server_log.h"

namespace orvel {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using boost::system::error_code;

constexpr int kListenBacklog = 1024;
// How long accepting pauses when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetry{100};

// Tells a shortage that waiting can cure from one failed connection attempt. ENFILE is the
// system-wide file limit, no_descriptors the limit of the process.
bool IsOutOfDescriptors(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error.value() == ENFILE;
}

std::vector<std::unique_ptr<IoThread>> MakeIoThreads(int count) {
  std::vector<std::unique_ptr<IoThread>> threads;
  for (int i = 0; i < count; ++i) threads.push_back(std::make_unique<IoThread>());
  return threads;
}

// The refusal of a client over its share of the connections: short enough
// for any socket buffer, written once without waiting.
void RefuseClient(tcp::socket& socket) {
  static const std::string kRefusal = [] {
    const std::string page = StatusPage(503, "This client has too many connections open.");
    return "HTTP/1.1 503 Service Unavailable\r\nContent-Type: " + std::string(kStatusPageType) +
           "\r\nCache-Control: no-store\r\nRetry-After: 1\r\nContent-Length: " +
           std::to_string(page.size()) + "\r\nConnection: close\r\n\r\n" + page;
  }();
  error_code ignored;
  // Non-blocking, so that a client whose socket takes nothing cannot hold up accepting. Errors are
  // dropped because the socket is closed either way.
  socket.non_blocking(true, ignored);
  socket.write_some(asio::buffer(kRefusal), ignored);
  socket.shutdown(tcp::socket::shutdown_send, ignored);
  socket.close(ignored);
}

}  // namespace

// Members are initialised in the order the struct declares them, so io must be declared ahead of
// all that read it here. With 4 contexts owner_thread_count is 9: 4 threads own a context and 5
// are parked to take one over.
HttpServer::State::State(const RequestRouter& router_in, ServerLog& log_in, const AccessLog& access_in,
                         Metrics* metrics_in, int workers, int io_threads, const ServerLimits& limits_in)
    : router(router_in),
      log(log_in),
      access(access_in),
      metrics(metrics_in),
      limits(limits_in),
      body_budget(limits_in.max_buffered_body_bytes),
      send_budget(limits_in.max_send_bytes),
      spill_budget(limits_in.max_spill_bytes),
      io(MakeIoThreads(io_threads)),
      pool(workers, limits_in.queue_capacity, limits_in.max_threads),
      // As many calls taken over at once as there are contexts: beyond
      // that, gets wait for the pool's threads, whose number is bounded.
      owner_thread_count(2 * io.size() + 1),
      owners([this](IoThread& thread) { Own(thread); }),
      inline_calls(io.size(), [this](IoThread& thread, const std::function<bool()>& commit) {
        return TakeOver(thread, commit);
      }),
      acceptor(io[0]->context),
      accept_retry(io[0]->context),
      room_retry(io[0]->context) {
  std::vector<IoThread*> watched;
  for (auto& thread : io) watched.push_back(thread.get());
  inline_calls.Watch(std::move(watched));
}

bool HttpServer::State::TakeOver(IoThread& thread, const std::function<bool()>& commit) {
  return owners.TryGive(thread, commit);
}

// One owner thread's turn with a context. False from RunOwner means that another thread has the
// context now, so only the thread that sees it run out of work counts it as ended.
void HttpServer::State::Own(IoThread& thread) {
  if (!RunOwner(thread)) return;
  rfe::MutexLock lock(mutex);
  ++contexts_ended;
  context_ended.NotifyAll();
}

// Whoever turns accept_paused from true to false posts the next DoAccept, which keeps two accept
// loops from running side by side.
void HttpServer::State::DoAccept() {
  if (io[0]->stopping || !acceptor.is_open()) return;
  if (open_connections.load() >= limits.max_connections) {
    // Paused until a connection closes; the check is repeated after the
    // flag is set, so that a close in between is not missed.  Closing the
    // connection idle the longest makes room.
    accept_paused.store(true);
    if (open_connections.load() >= limits.max_connections) {
      MakeRoom();
      return;
    }
    if (!accept_paused.exchange(false)) return;  // a close in between posted the next DoAccept
  }
  IoThread& target = PickIoThread();
  // The new socket belongs to the target's context, but the handler runs on the acceptor's own, so
  // OnAccepted may use the acceptor and timers without a lock.
  acceptor.async_accept(target.context, [this, &target](const error_code& error, tcp::socket socket) {
    OnAccepted(target, error, std::move(socket));
  });
}

// The counts are read relaxed: they only steer the choice, and a stale one costs balance, nothing
// else.
IoThread& HttpServer::State::PickIoThread() const {
  const std::size_t at = ThreadForNextConnection(
      io.size(), [this](std::size_t i) { return io[i]->open.load(std::memory_order_relaxed); }, kPackedConnections);
  return *io[at];
}

namespace {

using Clock = std::chrono::steady_clock;

// Since when the front of |list| has waited; RoomRound::kNone when empty.
// Each list is kept longest waiting first.
std::int64_t FrontSince(const std::list<IdleEntry>& list) {
  return list.empty() ? RoomRound::kNone : list.front().since;
}

// On |thread|'s own thread: closes the longest waiting of its heads if it
// has waited since |late_before| or longer (|head|), else the longest idle
// of its connections, if it is idle still.
void CloseOwnLongestWaiting(IoThread& thread, bool head, std::int64_t late_before) {
  const std::list<IdleEntry>& list = head ? thread.heads : thread.idle;
  if (list.empty()) return;
  const std::shared_ptr<Connection> connection = list.front().connection.lock();
  if (connection == nullptr) return;
  if (head) {
    connection->CloseIfHeadLate(late_before);
  } else {
    connection->CloseIfIdle();
  }
}

}  // namespace

// Starts a round: each context reports since when its longest waiting head and idle connection
// have waited, and TakeRoomOffer decides when the last report is in. A call during a round only
// sets again, so that the offers of two rounds do not mix.
void HttpServer::State::MakeRoom() {
  if (room.on) {
    room.again = true;
    return;
  }
  room = RoomRound{};
  room.on = true;
  room.due = io.size();
  for (const auto& thread : io) {
    IoThread* const from = thread.get();
    // Each thread reads its own lists, on its own thread.
    asio::post(from->context, [this, from] {
      const std::int64_t head_since = FrontSince(from->heads);
      const std::int64_t idle_since = FrontSince(from->idle);
      asio::post(io[0]->context,
                 [this, from, head_since, idle_since] { TakeRoomOffer(*from, head_since, idle_since); });
    });
  }
}

// Keeps the oldest offers and acts on the last report. With a grace of 500 ms and now at 10000,
// late_before is 9500: a head waiting since 9400 is closed, but if the oldest waits since 9600,
// the longest idle connection goes instead.
void HttpServer::State::TakeRoomOffer(IoThread& from, std::int64_t head_since, std::int64_t idle_since) {
  if (head_since < room.head_since) {
    room.head_since = head_since;
    room.head = &from;
  }
  if (idle_since < room.idle_since) {
    room.idle_since = idle_since;
    room.idle = &from;
  }
  if (--room.due > 0) return;
  const std::int64_t now = Clock::now().time_since_epoch().count();
  const std::int64_t grace = std::chrono::duration_cast<Clock::duration>(limits.head_grace).count();
  const std::int64_t late_before = now - grace;
  const bool head_late = room.head != nullptr && room.head_since <= late_before;
  IoThread* const target = head_late ? room.head : room.idle;
  if (target == nullptr) {
    // Only heads within their grace: look again once the oldest is past it.
    if (room.head != nullptr && !room_retry_armed) {
      // In the same example without an idle connection, the timer is set for 9600 + 500 = 10100.
      // The flag keeps a later round from cancelling a wait already under way.
      room_retry_armed = true;
      room_retry.expires_at(Clock::time_point(Clock::duration(room.head_since + grace)));
      room_retry.async_wait([this](const error_code& error) {
        room_retry_armed = false;
        if (!error) ResumeAccepting();
      });
    }
    // The argument is copied before EndRoomRound resets room. If it is false, accepting stays
    // paused until ResumeAccepting or ConnectionIdle is called.
    return EndRoomRound(room.again);
  }
  // The close happens on the context that owns the lists, and the round ends back on the first,
  // where room is kept. Resuming repeats the limit check, which starts another round if there is
  // still no place.
  asio::post(target->context, [this, target, head_late, late_before] {
    // Only while the room is still wanted: a connection that closed
    // meanwhile has made it.
    if (open_connections.load() >= limits.max_connections) CloseOwnLongestWaiting(*target, head_late, late_before);
    asio::post(io[0]->context, [this] { EndRoomRound(true); });
  });
}

void HttpServer::State::EndRoomRound(bool resume) {
  room = RoomRound{};
  if (resume) ResumeAccepting();
}

// Counts the connection against its client's share. Each true needs one ConnectionClosing with the
// same address, or the client loses that place for good.
bool HttpServer::State::AdmitClient(const std::string& address, bool loopback) {
  const int share = loopback ? limits.max_loopback_connections : limits.max_client_connections;
  const std::string key = ClientShareKey(address, limits.ipv6_client_prefix_bits);
  rfe::MutexLock lock(clients_mutex);
  int& count = clients[key];
  if (count >= share) {
    // With a share of zero or less, the lookup above has just created this entry; erasing it keeps
    // refused clients out of the map.
    if (count == 0) clients.erase(key);
    return false;
  }
  ++count;
  return true;
}

void HttpServer::State::OnAccepted(IoThread& target, const error_code& error, tcp::socket socket) {
  if (error == asio::error::operation_aborted || io[0]->stopping) return;
  if (error) {
    if (IsOutOfDescriptors(error)) {
      // Logged once for a whole shortage: a successful accept clears the flag, a retry does not.
      if (!out_of_descriptors) log.Write("out of file descriptors: accepting pauses until connections close");
      out_of_descriptors = true;
      accept_retry.expires_after(kAcceptRetry);
      accept_retry.async_wait([this](const error_code& wait_error) {
        if (!wait_error) DoAccept();
      });
      return;
    }
    DoAccept();  // one failed connection attempt
    return;
  }
  out_of_descriptors = false;
  error_code peer_error;
  const tcp::endpoint peer = socket.remote_endpoint(peer_error);
  std::string address = peer_error ? "-" : peer.address().to_string();
  if (!AdmitClient(address, !peer_error && peer.address().is_loopback())) {
    RefuseClient(socket);
    DoAccept();
    return;
  }
  // Counted before the post, so that the next limit check and PickIoThread already include a
  // connection that is not set up yet.
  open_connections.fetch_add(1);
  target.open.fetch_add(1, std::memory_order_relaxed);
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::post(target.context, [this, &target, socket = std::move(socket), address = std::move(address)]() mutable {
    // StopOn may have gone through the context's connections before this handler ran. No
    // Connection exists yet to undo the counts, so it is done here.
    if (target.stopping) {
      ConnectionClosing(address);
      target.open.fetch_sub(1, std::memory_order_relaxed);
      error_code close_error;
      socket.close(close_error);
      ResumeAccepting();
      return;
    }
    auto connection = std::make_shared<Connection>(*this, target, std::move(socket), std::move(address));
    // The set holds bare pointers and owns nothing. When this handler returns, its shared_ptr
    // goes, and only a reference taken during Start keeps the connection alive.
    target.connections.insert(connection.get());
    connection->Start();
  });
  DoAccept();
}

// Undoes AdmitClient and the count of open connections, but neither lowers the context's own count
// nor resumes accepting. ResumeAccepting must come afterwards, so that DoAccept sees the lower
// number.
void HttpServer::State::ConnectionClosing(const std::string& address) {
  {
    const std::string key = ClientShareKey(address, limits.ipv6_client_prefix_bits);
    rfe::MutexLock lock(clients_mutex);
    auto found = clients.find(key);
    if (found != clients.end() && --found->second <= 0) clients.erase(found);
  }
  open_connections.fetch_sub(1);
}

void HttpServer::State::ResumeAccepting() {
  if (accept_paused.exchange(false)) asio::post(io[0]->context, [this] { DoAccept(); });
}

// A connection gone idle can be closed to make room, so a paused DoAccept gets another try
// although no place is free yet.
void HttpServer::State::ConnectionIdle() {
  if (accept_paused.exchange(false)) asio::post(io[0]->context, [this] { DoAccept(); });
}

void HttpServer::State::StopOn(IoThread& thread) {
  thread.stopping = true;
  if (&thread == io[0].get()) {
    error_code ignored;
    // Ends a pending accept with operation_aborted, on which OnAccepted returns without starting
    // another.
    acceptor.close(ignored);
    accept_retry.cancel();
    room_retry.cancel();
  }
  // A copy, so that the loop stays valid if OnStop takes connections out of the set.
  const std::vector<Connection*> connections(thread.connections.begin(), thread.connections.end());
  for (Connection* connection : connections) connection->OnStop();
  // Without the guard the context ends once its handlers and pending operations are done, which
  // lets RunOwner return true.
  thread.guard.reset();
  if (thread.connections.empty()) return;
  // What is still being read or sent when the grace is over is closed.
  thread.grace.expires_after(limits.stop_grace);
  thread.grace.async_wait([&thread](const error_code& error) {
    if (error) return;
    thread.grace_over = true;
    const std::vector<Connection*> left(thread.connections.begin(), thread.connections.end());
    for (Connection* connection : left) connection->OnGraceOver();
  });
}

// At least one context is made, since the acceptor and timers live on io[0]. The gauges read the
// state through a bare pointer, so the destructor has to withdraw them before the state goes.
HttpServer::HttpServer(const RequestRouter& router, ServerLog& log, const AccessLog& access, int worker_threads,
                       int io_threads, const ServerLimits& limits, Metrics* metrics)
    : state_(std::make_unique<State>(router, log, access, metrics, worker_threads, io_threads < 1 ? 1 : io_threads,
                                     limits)) {
  if (metrics == nullptr) return;
  metrics->SetGauges([state = state_.get()] {
    return ServerGauges{state->open_connections.load(), state->idle_connections.load(),
                        static_cast<std::int64_t>(state->pool.queued())};
  });
}

HttpServer::~HttpServer() {
  if (state_->metrics != nullptr) state_->metrics->SetGauges(nullptr);
}

// Tries only the first address that the host resolves to. Each step runs only while failure is
// clear, so the message names the first error.
bool HttpServer::Bind(const std::string& host, int port, int* bound_port, std::string* error) {
  error_code failure;
  tcp::resolver resolver(state_->io[0]->context);
  const auto endpoints = resolver.resolve(host, std::to_string(port), tcp::resolver::passive, failure);
  if (!failure && endpoints.empty()) failure = asio::error::host_not_found;
  if (!failure) {
    const tcp::endpoint endpoint = endpoints.begin()->endpoint();
    tcp::acceptor& acceptor = state_->acceptor;
    error_code ignored;
    acceptor.close(ignored);
    // SO_REUSEADDR alone: a restart may reuse a port left in TIME_WAIT, but
    // a port that another server listens on stays refused.
    acceptor.open(endpoint.protocol(), failure);
    if (!failure) acceptor.set_option(tcp::acceptor::reuse_address(true), failure);
    if (!failure) acceptor.bind(endpoint, failure);
    if (!failure) acceptor.listen(kListenBacklog, failure);
    if (!failure) {
      *bound_port = acceptor.local_endpoint(failure).port();
      if (!failure) return true;
    }
    acceptor.close(ignored);
  }
  *error = "cannot listen on " + host + ":" + std::to_string(port) + ": " + failure.message();
  if (failure == asio::error::address_in_use) {
    *error += "; another program listens there: stop it, or choose another port with --listen HOST:PORT "
              "(port 0 takes a free one, which the listening line names)";
  }
  return false;
}

// Run and Stop meet under the mutex: either Run sees stop_requested and returns at once, or Stop
// sees running and posts StopOn to contexts whose guards are in place.
bool HttpServer::Run() {
  State& state = *state_;
  {
    rfe::MutexLock lock(state.mutex);
    if (state.stop_requested) return true;
    state.running = true;
    for (auto& thread : state.io) thread->guard.emplace(asio::make_work_guard(thread->context));
  }
  asio::post(state.io[0]->context, [&state] { state.DoAccept(); });
  state.owners.Start(state.owner_thread_count);
  // Every thread of the set is counted as parked now: each of these is given.
  for (auto& thread : state.io) state.owners.TryGive(*thread, [] { return true; });
  // Each context ends on whichever thread owns it last.
  rfe::MutexLock lock(state.mutex);
  state.context_ended.Wait(state.mutex,
                           [&state]() REQUIRES(state.mutex) { return state.contexts_ended == state.io.size(); });
  // Released for the join, so that another thread calling Stop does not have to wait for it.
  lock.Unlock();
  state.owners.Stop();
  lock.Lock();
  state.running = false;
  return state.stop_requested;
}

// Later calls do nothing. Before Run the flag is enough; during it, StopOn is posted because a
// context's connections are handled on that context only.
void HttpServer::Stop() {
  State& state = *state_;
  rfe::MutexLock lock(state.mutex);
  if (state.stop_requested) return;
  state.stop_requested = true;
  state.stopping.store(true);
  if (!state.running) return;
  for (auto& thread : state.io) {
    IoThread* target = thread.get();
    asio::post(target->context, [&state, target] { state.StopOn(*target); });
  }
}

}  // namespace orvel
