#include "host/http_server.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_suffix.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/read_size.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/read.hpp>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_set>
#include <vector>

#include "host/answer_stream.h"
#include "host/html_pages.h"
#include "host/request_router.h"
#include "host/access_log.h"
#include "host/metrics.h"
#include "host/server_log.h"
#include "host/worker_pool.h"

namespace orvel {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;
using Clock = std::chrono::steady_clock;

constexpr int kListenBacklog = 1024;
// How long a closing connection keeps reading (and dropping) what the
// client still sends, so that its last answer is not lost to a reset.
constexpr std::chrono::milliseconds kLingerTime{2000};
// How long accepting pauses when the process is out of descriptors.
constexpr std::chrono::milliseconds kAcceptRetry{100};
// A connection's buffer that grew past this for a large request is given
// back once it is empty.
constexpr size_t kKeptBufferBytes = 64u << 10;
// At most this much is read at once while waiting for the next request.
constexpr size_t kFirstReadBytes = 16u << 10;

// A header name or value without the bytes that would end its line.
void AppendHeaderText(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out->push_back(c);
  }
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// How an answer's body is delimited.
enum class Framing { kLength, kChunked, kClose };

std::string AnswerHead(int status, const HeaderFields& headers, Framing framing, size_t length, bool keep_alive,
                       std::chrono::milliseconds idle) {
  std::string head;
  head.reserve(256);
  head.append("HTTP/1.1 ").append(std::to_string(status)).append(" ");
  head.append(ReasonPhrase(status)).append("\r\n");
  for (const auto& [name, value] : headers) {
    AppendHeaderText(&head, name);
    head.append(": ");
    AppendHeaderText(&head, value);
    head.append("\r\n");
  }
  if (StatusHasBody(status)) {
    if (framing == Framing::kLength) head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
    if (framing == Framing::kChunked) head.append("Transfer-Encoding: chunked\r\n");
  }
  if (keep_alive) {
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(idle).count();
    head.append("Connection: keep-alive\r\nKeep-Alive: timeout=").append(std::to_string(seconds)).append("\r\n");
  } else {
    head.append("Connection: close\r\n");
  }
  head.append("\r\n");
  return head;
}

bool IsOutOfDescriptors(const error_code& error) {
  return error == asio::error::no_descriptors || error == asio::error::no_buffer_space ||
         error == asio::error::no_memory || error.value() == ENFILE;
}

class Connection;

// Runs |context| until it stops.  With a |watch| time, a thread that finds
// nothing to do looks again without sleeping for that long after its last
// handler, so that the next request of a busy connection does not pay for
// waking a sleeping thread; then it sleeps until there is work.  Between
// looks it yields, giving its processor to any thread waiting for one.
void RunIoThread(asio::io_context& context, std::chrono::microseconds watch) {
  if (watch.count() <= 0) {
    context.run();
    return;
  }
  Clock::time_point last_work = Clock::now();
  while (true) {
    if (context.poll_one() > 0) {
      last_work = Clock::now();
      continue;
    }
    if (context.stopped()) return;
    if (Clock::now() - last_work < watch) {
      std::this_thread::yield();
      continue;
    }
    if (context.run_one() == 0) return;
    last_work = Clock::now();
  }
}

// One I/O thread and what lives on it.  |connections| and |stopping| are
// touched only on the thread itself.
struct IoThread {
  asio::io_context context{1};
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> guard;
  std::unordered_set<Connection*> connections;
  bool stopping = false;
  std::thread thread;
};

}  // namespace

struct HttpServer::State {
  State(const RequestRouter& router_in, ServerLog& log_in, const AccessLog& access_in, Metrics* metrics_in,
        int workers, int io_threads, const ServerLimits& limits_in)
      : router(router_in),
        log(log_in),
        access(access_in),
        metrics(metrics_in),
        limits(limits_in),
        budget(limits_in.max_buffered_body_bytes),
        pool(workers, limits_in.queue_capacity, limits_in.spinning_workers),
        io(MakeIoThreads(io_threads)),
        acceptor(io[0]->context),
        accept_retry(io[0]->context) {}

  static std::vector<std::unique_ptr<IoThread>> MakeIoThreads(int count) {
    std::vector<std::unique_ptr<IoThread>> threads;
    for (int i = 0; i < count; ++i) threads.push_back(std::make_unique<IoThread>());
    return threads;
  }

  void DoAccept();
  void OnAccepted(IoThread& target, const error_code& error, tcp::socket socket);
  void ConnectionClosed();
  void StopOn(IoThread& thread);

  const RequestRouter& router;
  ServerLog& log;
  const AccessLog& access;
  Metrics* const metrics;  // null: none counted
  const ServerLimits limits;
  BodyBudget budget;
  WorkerPool pool;
  std::vector<std::unique_ptr<IoThread>> io;
  tcp::acceptor acceptor;          // on io[0]
  asio::steady_timer accept_retry;  // on io[0]
  size_t next_io = 0;               // on io[0]
  bool out_of_descriptors = false;  // on io[0]
  std::atomic<int> open_connections{0};
  std::atomic<int> idle_connections{0};  // in Phase::kIdle, for the metrics
  std::atomic<bool> accept_paused{false};

  std::mutex mutex;
  bool stop_requested = false;  // guarded by mutex
  bool running = false;         // guarded by mutex
};

namespace {

// One client connection.  Its handlers run on its I/O thread; the worker
// that serves its request finishes the request itself: it writes the
// answer, and starts the reads of the next request, so that a request
// costs one hand-off to a worker and none back.  mutex_ guards the
// connection's state against the two meeting: every handler takes it, and
// so does the worker when the plug-in has returned.  While the plug-in
// runs (kWorking) the I/O thread leaves the socket alone, so that the
// worker can stream a large answer into it without the mutex.
class Connection : public std::enable_shared_from_this<Connection> {
 public:
  using State = HttpServer::State;

  Connection(State& server, IoThread& io, tcp::socket socket)
      : server_(server), io_(io), socket_(std::move(socket)), timer_(io.context) {
    error_code ignored;
    const tcp::endpoint peer = socket_.remote_endpoint(ignored);
    remote_ = ignored ? "-" : peer.address().to_string();
    // Writes are tried at once and must never block the thread that tries.
    socket_.non_blocking(true, ignored);
  }

  void Start() {
    std::lock_guard<std::mutex> lock(mutex_);
    BeginRequest(true);
  }

  // The server stops: a connection between requests closes now, the others
  // after their answer.
  void OnStop() {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    const bool between_requests =
        (phase_ == Phase::kIdle || phase_ == Phase::kHead) && buffer_.size() == 0 && !parser_->got_some();
    if (between_requests) Close();
  }

 private:
  enum class Phase { kIdle, kHead, kBody, kWorking, kWriting, kLingering, kClosed };

  // A large answer of the plug-in, written to the client while the plug-in
  // writes it: chunked to an HTTP/1.1 client, which may keep the
  // connection, and ended by the close to an HTTP/1.0 one.  HEAD gets the
  // head alone.  The head goes out with the first bytes, and each chunk's
  // closing line with what follows it, so that an answer written at once
  // costs two writes: its head and body, then its end.  A file the plug-in
  // transmits goes from the file to the socket (sendfile), never through
  // this process's memory.
  class ClientStream : public AnswerStream {
   public:
    ClientStream(Connection& connection, bool head_only, int version)
        : connection_(connection), head_only_(head_only), chunked_(version >= 11) {}

    bool Begin(int status, HeaderFields headers) override {
      bool stopping = false;
      {
        std::lock_guard<std::mutex> lock(connection_.mutex_);
        stopping = connection_.stopping_;
      }
      keep_alive_ = connection_.keep_alive_ && chunked_ && !stopping;
      with_body_ = !head_only_ && StatusHasBody(status);
      head_ = AnswerHead(status, headers, chunked_ ? Framing::kChunked : Framing::kClose, 0, keep_alive_,
                         connection_.server_.limits.idle_timeout);
      return true;
    }

    bool Send(std::string_view bytes) override {
      if (failed_) return false;
      if (!with_body_ || bytes.empty()) return true;
      std::vector<asio::const_buffer> out = Waiting();
      char size_line[24];
      if (chunked_) {
        const int size_length = std::snprintf(size_line, sizeof size_line, "%zx\r\n", bytes.size());
        out.push_back(asio::buffer(size_line, static_cast<size_t>(size_length)));
        line_end_due_ = true;
      }
      out.push_back(asio::buffer(bytes.data(), bytes.size()));
      return Written(connection_.WriteWaiting(out));
    }

    // The head and the chunk's size line go ahead of the file's bytes,
    // held back (MSG_MORE) so that they leave in one segment with them.
    bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) override {
      if (failed_) return false;
      if (!with_body_ || length == 0) return true;
      std::vector<asio::const_buffer> out = Waiting();
      char size_line[24];
      if (chunked_) {
        const int size_length =
            std::snprintf(size_line, sizeof size_line, "%llx\r\n", static_cast<unsigned long long>(length));
        out.push_back(asio::buffer(size_line, static_cast<size_t>(size_length)));
        line_end_due_ = true;
      }
      if (!out.empty() && !Written(connection_.WriteWaiting(out, MSG_MORE))) return false;
      return Written(connection_.SendFileWaiting(descriptor, offset, length));
    }

    // Writes what is held back and the end of a whole answer; false when
    // the connection must end.
    bool End() {
      if (failed_) return false;
      std::vector<asio::const_buffer> out = Waiting();
      if (with_body_ && chunked_) out.push_back(asio::buffer("0\r\n\r\n", 5));
      return out.empty() || Written(connection_.WriteWaiting(out));
    }

    bool failed() const { return failed_; }
    bool keep_alive() const { return keep_alive_ && !failed_; }

   private:
    // What is due before the next bytes: the head, or the line end of the
    // chunk before.
    std::vector<asio::const_buffer> Waiting() {
      std::vector<asio::const_buffer> out;
      out.reserve(4);
      if (!head_sent_) {
        out.push_back(asio::buffer(head_));
        head_sent_ = true;
      }
      if (line_end_due_) {
        out.push_back(asio::buffer("\r\n", 2));
        line_end_due_ = false;
      }
      return out;
    }

    bool Written(bool ok) {
      failed_ = failed_ || !ok;
      return ok;
    }

    Connection& connection_;
    const bool head_only_;
    const bool chunked_;
    std::string head_;
    bool head_sent_ = false;
    bool line_end_due_ = false;  // the last chunk's closing "\r\n" is not out yet
    bool with_body_ = false;
    bool keep_alive_ = false;
    bool failed_ = false;
  };

  bool OnIoThread() const { return io_.context.get_executor().running_in_this_thread(); }

  // Runs |step| on the I/O thread under the mutex.
  template <typename Step>
  void PostLocked(Step step) {
    asio::post(io_.context, [self = shared_from_this(), step]() {
      std::lock_guard<std::mutex> lock(self->mutex_);
      step(*self);
    });
  }

  // The calls below run with mutex_ held, on the I/O thread unless said.

  // Also on the worker, when the answer before was sent.
  void BeginRequest(bool first) {
    if (buffer_.size() == 0 && buffer_.capacity() > kKeptBufferBytes) buffer_.shrink_to_fit();
    parser_.emplace(server_.limits.http, &server_.budget);
    if (first || buffer_.size() > 0) {
      SetPhase(Phase::kHead);
      Arm(server_.limits.head_timeout);
    } else {
      SetPhase(Phase::kIdle);
      Arm(server_.limits.idle_timeout);
    }
    Read();
  }

  // Between requests the connection waits for its first byte, which starts
  // the head's deadline; then it reads the head whole, then the body piece
  // by piece, each piece renewing the body's deadline.
  void Read() {
    auto self = shared_from_this();
    if (phase_ == Phase::kIdle) {
      // The first bytes go straight into the buffer, where the head's read
      // parses them: one operation, not a readiness wait and then a read.
      socket_.async_read_some(buffer_.prepare(boost::beast::read_size(buffer_, kFirstReadBytes)),
                              [self](const error_code& error, size_t bytes) {
                                std::lock_guard<std::mutex> lock(self->mutex_);
                                self->OnFirstBytes(error, bytes);
                              });
    } else if (!parser_->is_header_done()) {
      http::async_read_header(socket_, buffer_, *parser_,
                              [self](const error_code& error, size_t) { self->OnReadUnlocked(error); });
    } else {
      http::async_read_some(socket_, buffer_, *parser_,
                            [self](const error_code& error, size_t) { self->OnReadUnlocked(error); });
    }
  }

  // A read's handler, called without the mutex.  A request that the read
  // completes goes to a worker once the mutex is released: a worker that
  // starts at once, on this thread's processor too, then never waits for
  // this thread to let it go.
  void OnReadUnlocked(const error_code& error) {
    std::unique_lock<std::mutex> lock(mutex_);
    OnRead(error);
    if (!ready_) return;
    std::shared_ptr<ParsedRequest> request = std::move(ready_);
    lock.unlock();
    Submit(std::move(request));
  }

  void OnFirstBytes(const error_code& error, size_t bytes) {
    if (phase_ != Phase::kIdle) return;
    if (error) return Close();
    buffer_.commit(bytes);
    SetPhase(Phase::kHead);
    Arm(server_.limits.head_timeout);
    Read();
  }

  void OnRead(const error_code& error) {
    if (phase_ == Phase::kClosed || abandoned_) return;
    if (error) {
      if (error.category() == http::make_error_code(http::error::bad_value).category() &&
          error != http::error::end_of_stream && error != http::error::partial_message) {
        Refuse(parser_->RefusalStatus(error), "The request could not be read.");
      } else {
        Close();  // the client hung up or the connection failed
      }
      return;
    }
    if (!parser_->is_header_done()) {
      Read();
      return;
    }
    if (phase_ == Phase::kHead) {
      SetPhase(Phase::kBody);
      // A body declared too large is refused before it is sent, and the
      // connection closes: reading megabytes only to drop them helps no one.
      if (parser_->declared_too_large()) return Refuse(413, BodyLimitText());
      if (parser_->request().expects_continue && !parser_->is_done()) {
        Arm(server_.limits.body_timeout);
        static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
        asio::async_write(socket_, asio::buffer(kContinue.data(), kContinue.size()),
                          [self = shared_from_this()](const error_code& write_error, size_t) {
                            std::lock_guard<std::mutex> lock(self->mutex_);
                            if (self->phase_ != Phase::kBody || self->abandoned_) return;
                            if (write_error) return self->Close();
                            self->Read();
                          });
        return;
      }
    }
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    Arm(server_.limits.body_timeout);
    Read();
  }

  std::string BodyLimitText() const {
    return "The request body is larger than " + std::to_string(server_.limits.http.max_body_bytes) + " bytes.";
  }

  void Dispatch() {
    Disarm();
    SetPhase(Phase::kWorking);
    request_complete_ = Clock::now();
    keep_alive_ = parser_->keep_alive();
    auto request = std::make_shared<ParsedRequest>(std::move(parser_->request()));
    if (parser_->body_too_large()) return Finish(*request, server_.router.Page(request.get(), 413, BodyLimitText()));
    if (std::optional<HostAnswer> answer = server_.router.Answer(*request)) return Finish(*request, std::move(*answer));
    ready_ = std::move(request);  // for Submit, once the mutex is released
  }

  // On the I/O thread, without the mutex: the connection is kWorking, so
  // nothing else touches its state until the worker or the refusal here
  // takes the mutex.
  void Submit(std::shared_ptr<ParsedRequest> request) {
    auto self = shared_from_this();
    // The job counts as work of the I/O thread: its run does not end (nor
    // does a stop) while the plug-in still serves the request.
    auto work = asio::make_work_guard(io_.context);
    if (server_.pool.TrySubmit([self, request, work] { self->Serve(*request); })) return;
    std::lock_guard<std::mutex> lock(mutex_);
    HostAnswer busy = server_.router.Page(request.get(), 503, "The server is busy; try again in a second.");
    busy.headers.emplace_back("Retry-After", "1");
    if (server_.metrics != nullptr) server_.metrics->CountQueueFull();
    Finish(*request, std::move(busy));
  }

  // On a worker, without the mutex: the plug-in's call, then the answer.
  void Serve(ParsedRequest& request) {
    const bool head_only = request.method == "HEAD";
    ClientStream stream(*this, head_only, request.version);
    HostAnswer answer = server_.router.Serve(request, &stream);
    request.body_hold.Release();
    // A streamed answer that broke off gets no end: the connection closes,
    // so that the client cannot take the part for the whole.
    const bool whole = answer.streamed && !answer.close && stream.End();
    // The access entry is written here, off the I/O thread: it reads only
    // the request and what the connection set before queueing the job.
    LogAccess(request, answer);
    if (answer.file) return SendWithFile(head_only, answer);
    std::lock_guard<std::mutex> lock(mutex_);
    if (!answer.streamed) return Send(head_only, std::move(answer), keep_alive_);
    if (!whole) return Close();
    SetPhase(Phase::kWriting);
    AnswerSent(stream.keep_alive());
  }

  // On the worker, without the mutex, as a streamed answer is written: an
  // answer that ends with a file of the plug-in, whose length is known.
  // Its head and first bytes go ahead of the file's, held back (MSG_MORE)
  // to leave with them; the file goes from the file to the socket.  A file
  // found shorter than it was cuts the answer short of its length, and the
  // connection closes.
  void SendWithFile(bool head_only, const HostAnswer& answer) {
    bool keep_alive = false;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      keep_alive = keep_alive_ && !answer.close && !stopping_;
    }
    const AnswerFile& file = *answer.file;
    const std::string head = AnswerHead(answer.status, answer.headers, Framing::kLength, answer.body_bytes(),
                                        keep_alive, server_.limits.idle_timeout);
    bool sent = false;
    if (head_only || !StatusHasBody(answer.status)) {
      sent = WriteWaiting(asio::buffer(head));
    } else {
      const std::array<asio::const_buffer, 2> first = {asio::buffer(head), asio::buffer(answer.body)};
      const bool more = file.length > 0 || !answer.tail.empty();
      sent = WriteWaiting(first, more ? MSG_MORE : 0) &&
             (file.length == 0 || SendFileWaiting(file.descriptor, file.offset, file.length)) &&
             (answer.tail.empty() || WriteWaiting(asio::buffer(answer.tail)));
    }
    std::lock_guard<std::mutex> lock(mutex_);
    if (!sent) return Close();
    SetPhase(Phase::kWriting);
    AnswerSent(keep_alive);
  }

  void Finish(const ParsedRequest& request, HostAnswer answer) {
    LogAccess(request, answer);
    Send(request.method == "HEAD", std::move(answer), keep_alive_);
  }

  // Answers |status| with the host's page and closes the connection.
  void Refuse(int status, std::string_view detail) {
    Disarm();
    ParsedRequest& request = parser_->request();
    request_complete_ = Clock::now();
    HostAnswer answer = server_.router.Page(&request, status, detail);
    answer.close = true;
    LogAccess(request, answer);
    Send(request.method == "HEAD", std::move(answer), false);
  }

  void LogAccess(const ParsedRequest& request, const HostAnswer& answer) const {
    const std::chrono::duration<double> time = Clock::now() - request_complete_;
    server_.access.Write({remote_, request, answer.status, answer.body_bytes(), time});
    if (server_.metrics == nullptr) return;
    const bool head = request.method == "HEAD";
    server_.metrics->CountAnswer(MetricsMethodOf(request.method), MetricsFamilyOf(request.target), answer.status,
                                 head ? 0 : answer.body_bytes(), time.count());
  }

  // Also on the worker.  The answer is written at once as far as the
  // socket takes it (most answers fit whole); the I/O thread writes the
  // rest.
  void Send(bool head_only, HostAnswer answer, bool keep_alive) {
    keep_alive = keep_alive && !answer.close && !stopping_;
    answer_ = std::move(answer);
    head_ = AnswerHead(answer_.status, answer_.headers, Framing::kLength, answer_.body.size(), keep_alive,
                       server_.limits.idle_timeout);
    if (head_only || !StatusHasBody(answer_.status)) answer_.body.clear();
    SetPhase(Phase::kWriting);
    const std::array<asio::const_buffer, 2> buffers = {asio::buffer(head_), asio::buffer(answer_.body)};
    error_code error;
    const size_t written = socket_.write_some(buffers, error);
    if (error && error != asio::error::would_block && error != asio::error::try_again) return Close();
    boost::beast::buffers_suffix<std::array<asio::const_buffer, 2>> rest(buffers);
    rest.consume(error ? 0 : written);
    if (boost::beast::buffer_bytes(rest) == 0) return AnswerSent(keep_alive);
    Arm(server_.limits.idle_timeout);
    asio::async_write(socket_, rest, [self = shared_from_this(), keep_alive](const error_code& write_error, size_t) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->phase_ != Phase::kWriting) return;
      if (write_error) return self->Close();
      self->AnswerSent(keep_alive);
    });
  }

  // Also on the worker.
  void AnswerSent(bool keep_alive) {
    answer_ = HostAnswer();
    head_.clear();
    // A stop that came while the answer was being written ends the
    // connection too: it was not between requests when the stop looked.
    if (!keep_alive || stopping_) return Linger();
    BeginRequest(false);
  }

  // Writes |buffers| whole, waiting for the socket as needed but never
  // longer than body_timeout without progress.  On a worker, while the
  // I/O thread leaves the socket alone.
  template <typename Buffers>
  bool WriteWaiting(const Buffers& buffers, int flags = 0) {
    boost::beast::buffers_suffix<Buffers> rest(buffers);
    Clock::time_point give_up = Clock::now() + server_.limits.body_timeout;
    while (boost::beast::buffer_bytes(rest) > 0) {
      error_code error;
      const size_t written = socket_.send(rest, flags, error);
      if (!error) {
        rest.consume(written);
        give_up = Clock::now() + server_.limits.body_timeout;
        continue;
      }
      if (error != asio::error::would_block && error != asio::error::try_again) return false;
      if (!WaitWritable(give_up)) return false;
    }
    return true;
  }

  // Sends |length| bytes of |descriptor| from |offset| with sendfile, with
  // the waits of WriteWaiting.  False when the file ends before them.
  bool SendFileWaiting(int descriptor, std::uint64_t offset, std::uint64_t length) {
    // sendfile takes a little under 2 GiB at once; each call is given at
    // most 1 GiB.  off_t must hold the last offset.
    constexpr std::uint64_t kMaxStep = std::uint64_t{1} << 30;
    if (offset > static_cast<std::uint64_t>(std::numeric_limits<off_t>::max()) - length) return false;
    off_t at = static_cast<off_t>(offset);
    std::uint64_t left = length;
    Clock::time_point give_up = Clock::now() + server_.limits.body_timeout;
    while (left > 0) {
      const ssize_t sent =
          ::sendfile(socket_.native_handle(), descriptor, &at, static_cast<size_t>(std::min(left, kMaxStep)));
      if (sent > 0) {
        left -= static_cast<std::uint64_t>(sent);
        give_up = Clock::now() + server_.limits.body_timeout;
        continue;
      }
      if (sent == 0) return false;  // the file is shorter than it was
      if (errno == EINTR) continue;
      if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
      if (!WaitWritable(give_up)) return false;
    }
    return true;
  }

  // Waits until the socket takes bytes again, at most until |give_up|;
  // false when that time has come.
  bool WaitWritable(Clock::time_point give_up) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - Clock::now()).count();
    if (left <= 0) return false;
    pollfd ready{socket_.native_handle(), POLLOUT, 0};
    const int polled = ::poll(&ready, 1, static_cast<int>(std::min<long long>(left, 1000)));
    return polled >= 0 || errno == EINTR;
  }

  // One timer per connection.  The deadline itself is a stored value:
  // moving it later only stores it, and the timer, when it fires, waits
  // again until the stored deadline; only an earlier deadline restarts the
  // timer.  This keeps the timer's system calls off the per-request path.
  void Arm(std::chrono::milliseconds after) {
    deadline_ = Clock::now() + after;
    if (!timer_waiting_ || deadline_ < timer_expiry_) WaitUntilDeadline();
  }

  // No deadline until the next Arm; a wait in flight finds none and ends.
  void Disarm() { deadline_ = Clock::time_point::max(); }

  void WaitUntilDeadline() {
    // Setting the expiry aborts a wait in flight; its handler sees an older
    // generation and does nothing.
    const unsigned generation = ++timer_generation_;
    timer_waiting_ = true;
    timer_expiry_ = deadline_;
    timer_.expires_at(deadline_);
    timer_.async_wait([self = shared_from_this(), generation](const error_code& error) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (generation != self->timer_generation_) return;
      self->timer_waiting_ = false;
      if (error || self->phase_ == Phase::kClosed) return;
      self->OnTimer();
    });
  }

  void OnTimer() {
    if (deadline_ == Clock::time_point::max()) return;
    if (deadline_ > Clock::now()) return WaitUntilDeadline();
    Disarm();
    OnTimeout();
  }

  void OnTimeout() {
    switch (phase_) {
      case Phase::kHead:
      case Phase::kBody: {
        // The read in flight is given up; its handler returns at once.
        abandoned_ = true;
        error_code ignored;
        socket_.cancel(ignored);
        Refuse(408, phase_ == Phase::kHead ? "The request head did not arrive in time."
                                           : "The request body stopped arriving.");
        return;
      }
      case Phase::kIdle:
      case Phase::kWriting:
      case Phase::kLingering:
        Close();
        return;
      case Phase::kWorking:
      case Phase::kClosed:
        return;
    }
  }

  // Every change of phase_ goes through here, so that the server's count of
  // connections waiting between requests stays true.
  void SetPhase(Phase next) {
    const bool idle = next == Phase::kIdle;
    if (idle != counted_idle_) {
      counted_idle_ = idle;
      server_.idle_connections.fetch_add(idle ? 1 : -1, std::memory_order_relaxed);
    }
    phase_ = next;
  }

  // Also on the worker.  Ends the sending side, then drops what the client
  // still sends until it closes or kLingerTime has passed.
  void Linger() {
    SetPhase(Phase::kLingering);
    error_code ignored;
    socket_.shutdown(tcp::socket::shutdown_send, ignored);
    Arm(kLingerTime);
    Drain();
  }

  void Drain() {
    socket_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](const error_code& error, size_t) {
      std::lock_guard<std::mutex> lock(self->mutex_);
      if (self->phase_ != Phase::kLingering) return;
      if (error) return self->Close();
      self->Drain();
    });
  }

  // Also on the worker, which hands it to the I/O thread: the connection
  // leaves its thread's set there.
  void Close() {
    if (phase_ == Phase::kClosed) return;
    if (!OnIoThread()) return PostLocked([](Connection& self) { self.Close(); });
    SetPhase(Phase::kClosed);
    Disarm();
    ++timer_generation_;
    timer_waiting_ = false;
    timer_.cancel();
    error_code ignored;
    socket_.close(ignored);
    io_.connections.erase(this);
    server_.ConnectionClosed();
  }

  State& server_;
  IoThread& io_;
  std::mutex mutex_;
  tcp::socket socket_;
  asio::steady_timer timer_;
  boost::beast::flat_buffer buffer_;
  std::optional<RequestParser> parser_;
  Phase phase_ = Phase::kIdle;
  bool counted_idle_ = false;  // counted in server_.idle_connections
  bool stopping_ = false;  // the server stops: no keep-alive after this answer
  unsigned timer_generation_ = 0;
  Clock::time_point deadline_ = Clock::time_point::max();  // none when max
  bool timer_waiting_ = false;  // a wait is in flight, until timer_expiry_
  Clock::time_point timer_expiry_;
  bool abandoned_ = false;  // a deadline gave up the read in flight
  bool keep_alive_ = false;
  std::shared_ptr<ParsedRequest> ready_;  // read whole, not yet handed to a worker
  std::string remote_;
  Clock::time_point request_complete_;
  std::string head_;   // the answer being written: its head
  HostAnswer answer_;  // and the rest
  std::array<char, 4096> drain_;
};

}  // namespace

void HttpServer::State::DoAccept() {
  if (io[0]->stopping || !acceptor.is_open()) return;
  if (open_connections.load() >= limits.max_connections) {
    // Paused until a connection closes; the check is repeated after the
    // flag is set, so that a close in between is not missed.
    accept_paused.store(true);
    if (open_connections.load() >= limits.max_connections || !accept_paused.exchange(false)) return;
  }
  IoThread& target = *io[next_io++ % io.size()];
  acceptor.async_accept(target.context, [this, &target](const error_code& error, tcp::socket socket) {
    OnAccepted(target, error, std::move(socket));
  });
}

void HttpServer::State::OnAccepted(IoThread& target, const error_code& error, tcp::socket socket) {
  if (error == asio::error::operation_aborted || io[0]->stopping) return;
  if (error) {
    if (IsOutOfDescriptors(error)) {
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
  open_connections.fetch_add(1);
  error_code ignored;
  socket.set_option(tcp::no_delay(true), ignored);
  asio::post(target.context, [this, &target, socket = std::move(socket)]() mutable {
    if (target.stopping) {
      error_code close_error;
      socket.close(close_error);
      ConnectionClosed();
      return;
    }
    auto connection = std::make_shared<Connection>(*this, target, std::move(socket));
    target.connections.insert(connection.get());
    connection->Start();
  });
  DoAccept();
}

void HttpServer::State::ConnectionClosed() {
  open_connections.fetch_sub(1);
  if (accept_paused.exchange(false)) asio::post(io[0]->context, [this] { DoAccept(); });
}

void HttpServer::State::StopOn(IoThread& thread) {
  thread.stopping = true;
  if (&thread == io[0].get()) {
    error_code ignored;
    acceptor.close(ignored);
    accept_retry.cancel();
  }
  const std::vector<Connection*> connections(thread.connections.begin(), thread.connections.end());
  for (Connection* connection : connections) connection->OnStop();
  thread.guard.reset();
}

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
  return false;
}

bool HttpServer::Run() {
  State& state = *state_;
  {
    std::lock_guard<std::mutex> lock(state.mutex);
    if (state.stop_requested) return true;
    state.running = true;
    for (auto& thread : state.io) thread->guard.emplace(asio::make_work_guard(thread->context));
  }
  asio::post(state.io[0]->context, [&state] { state.DoAccept(); });
  for (size_t i = 1; i < state.io.size(); ++i) {
    IoThread& thread = *state.io[i];
    thread.thread = std::thread([&thread, &state] { RunIoThread(thread.context, state.limits.io_watch); });
  }
  RunIoThread(state.io[0]->context, state.limits.io_watch);
  for (size_t i = 1; i < state.io.size(); ++i) state.io[i]->thread.join();
  std::lock_guard<std::mutex> lock(state.mutex);
  state.running = false;
  return state.stop_requested;
}

void HttpServer::Stop() {
  State& state = *state_;
  std::lock_guard<std::mutex> lock(state.mutex);
  if (state.stop_requested) return;
  state.stop_requested = true;
  if (!state.running) return;
  for (auto& thread : state.io) {
    IoThread* target = thread.get();
    asio::post(target->context, [&state, target] { state.StopOn(*target); });
  }
}

}  // namespace orvel
