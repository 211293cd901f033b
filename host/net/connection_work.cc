// Running a request's call, inline for a get and on a worker for the others
// (see connection.h), and the whole answer, head and body pieces, built
// without the client.
// This is the one place where an answer's body is produced; everything
// after it (connection_send.cc) only sends the pieces.
#include <boost/asio/post.hpp>

#include "host/ops/access_log.h"
#include "host/net/answer_writer.h"
#include "host/net/connection.h"
#include "host/http/html_pages.h"
#include "host/http/http_date.h"
#include "host/net/io_owner.h"
#include "host/ops/metrics.h"
#include "host/ops/server_log.h"

namespace orvel {
namespace {

namespace asio = boost::asio;

// A header name or value without the bytes that would end its line.
void AppendHeaderText(std::string* out, std::string_view text) {
  for (char c : text) {
    if (c != '\r' && c != '\n' && c != '\0') out->push_back(c);
  }
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// The head of an answer whose body is |length| bytes.  Every answer is
// whole before it is sent, so it always names its length.
std::string AnswerHead(int status, const HeaderFields& headers, std::uint64_t length, bool keep_alive) {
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
  if (StatusHasBody(status)) head.append("Content-Length: ").append(std::to_string(length)).append("\r\n");
  head.append("Date: ").append(HttpDateNow()).append("\r\n");
  // How long an idle connection is kept is not announced: the Keep-Alive
  // header is not HTTP/1.1's, and a client must cope with a close anyway.
  head.append(keep_alive ? "Connection: keep-alive\r\n" : "Connection: close\r\n");
  head.append("\r\n");
  return head;
}

}  // namespace

void Connection::Dispatch() {
  Disarm();
  phase_ = Phase::kWorking;
  request_complete_ = Clock::now();
  keep_alive_ = parser_->keep_alive();
  auto request = std::make_shared<ParsedRequest>(std::move(parser_->request()));
  if (parser_->body_too_large()) {
    HostAnswer too_large = server_.router.Page(request.get(), 413, BodyLimitText());
    return Finish(std::move(request), std::move(too_large), keep_alive_);
  }
  if (std::optional<HostAnswer> answer = server_.router.Answer(*request)) {
    return Finish(std::move(request), std::move(*answer), keep_alive_);
  }
  Submit(std::move(request));
}

// The job holds the connection and a work guard of its I/O thread, so
// that neither the connection nor the thread's run ends while the plug-in
// serves the request.  The connection goes back to its thread with the
// answer, and the guard is let go after that: the connection is never the
// last to go on a worker, and the context outlives every job.
void Connection::Submit(std::shared_ptr<ParsedRequest> request) {
  const MetricsFamily family = MetricsFamilyOf(*request);
  if (family == MetricsFamily::kRegionsGet && request->method != "POST" && server_.inline_calls.MayRunInline()) {
    return ServeInline(request, family);
  }
  const bool queued_before_stop = !server_.stopping.load();
  auto job = [self = shared_from_this(), request, family, queued_before_stop,
              work = asio::make_work_guard(io_.context)]() mutable {
    // A call that no worker had started when the stop came is not started.
    const bool shed = queued_before_stop && self->server_.stopping.load();
    Served served = self->Work(request, family, shed);
    request.reset();
    IoThread& io = self->io_;
    asio::post(io.context,
               [self = std::move(self), served = std::move(served)]() mutable { self->Resume(std::move(served)); });
    work.reset();
  };
  if (server_.pool.TrySubmit(std::move(job))) return;
  if (server_.metrics != nullptr) server_.metrics->CountQueueFull();
  Finish(std::move(request), RetryLater(*request, "The server is busy; try again in a second."), keep_alive_);
}

// A get is served where it was read.  If the call is slow enough to be
// taken over, this thread no longer owns the context when the call ends:
// like a worker, it leaves the rest of the answer to the context's owner,
// with a work guard so that the context cannot end before it runs.
void Connection::ServeInline(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family) {
  server_.inline_calls.Begin();
  Served served = Work(request, family, false);
  if (!server_.inline_calls.End()) {
    // Posted, not called: a pipelined request read after this answer would
    // otherwise be served deeper in this call, and the other connections
    // of the thread would wait for a client's whole pipeline.  Posted from
    // the owner, it costs no wake.
    return asio::post(io_.context, [self = shared_from_this(), served = std::move(served)]() mutable {
      self->Resume(std::move(served));
    });
  }
  auto kept = std::make_shared<Served>(std::move(served));
  LeaveOwner([self = shared_from_this(), kept, work = asio::make_work_guard(io_.context)]() mutable {
    self->Resume(std::move(*kept));
    work.reset();
  });
}

Connection::Served Connection::Work(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family, bool shed) {
  Served served{Serve(request, family, shed), WriteOutcome::kDone};
  Outgoing& answer = served.answer;
  // Most answers go whole at once; what the socket does not take now
  // goes from the I/O thread.
  bool progressed = false;
  served.written = WriteWithoutWaiting(socket_.native_handle(), answer.body, &answer.sent_in_piece, &progressed);
  if (served.written == WriteOutcome::kDone) answer.done_at = Clock::now();
  return served;
}

void Connection::Resume(Served served) {
  if (phase_ != Phase::kWorking) return;
  if (served.written == WriteOutcome::kFailed) {
    out_ = std::move(served.answer);  // its request ends at the close, with what went out
    return Close();
  }
  Send(std::move(served.answer));
}

Connection::Outgoing Connection::Serve(const std::shared_ptr<ParsedRequest>& request, MetricsFamily family,
                                       bool shed) {
  // A change's answer is never refused after its change ran: its spill is
  // not bounded (it is a short answer).  Any other answer that does not
  // fit the spill limit is answered 503 before a byte of it goes out.
  const bool may_refuse = request->method != "POST";
  BodyBudget* const spill_budget = may_refuse ? &server_.spill_budget : nullptr;
  HostAnswer answer;
  if (shed) {
    answer = server_.router.Page(request.get(), 503, "The server is stopping.");
    answer.close = true;
  } else {
    AnswerCollector collector(&server_.send_budget, server_.limits.spill_dir.c_str(), spill_budget);
    answer = server_.router.Serve(*request, &collector);
    if (answer.streamed && answer.close && collector.spill_refused()) {
      answer = SpillFull(*request);
    } else if (answer.streamed && answer.close) {
      // The plug-in's answer broke off (or could not be held): nothing of
      // it has gone out, so the client gets a whole page instead.
      answer = server_.router.Page(request.get(), 500, "The plug-in's answer broke off.");
    } else if (answer.streamed) {
      answer.headers = collector.TakeHeaders();
      answer.pieces = collector.TakeBody();
    }
  }
  bool refused = false;
  Outgoing out = MakeOutgoing(request, std::move(answer), keep_alive_, family, spill_budget, &refused);
  // The refusal's 503 is what the request's end tells.
  if (refused) return MakeOutgoing(request, SpillFull(*request), keep_alive_, family);
  return out;
}

HostAnswer Connection::RetryLater(const ParsedRequest& request, std::string_view detail) const {
  HostAnswer answer = server_.router.Page(&request, 503, detail);
  answer.headers.emplace_back("Retry-After", "1");
  return answer;
}

HostAnswer Connection::SpillFull(const ParsedRequest& request) const {
  // Said in the server log at most once a second, with how many since.
  const std::int64_t now = std::chrono::duration_cast<std::chrono::seconds>(Clock::now().time_since_epoch()).count();
  const std::uint64_t refused = server_.spill_refusals.fetch_add(1, std::memory_order_relaxed) + 1;
  std::int64_t logged = server_.spill_refusal_logged.load(std::memory_order_relaxed);
  if (now > logged && server_.spill_refusal_logged.compare_exchange_strong(logged, now)) {
    server_.log.Write("spill files are at --spill-limit (" + std::to_string(server_.limits.max_spill_bytes >> 20) +
                      " MiB): answered 503 (" + std::to_string(refused) + " so far)");
  }
  return RetryLater(request, "The server holds as many answers as it may; try again in a second.");
}

// The head and the body pieces of |answer|.  HEAD gets the head alone,
// with the length that GET would have.  With |spill_budget|, a body whose
// spill does not fit it is not made: |refused| is set, the outgoing answer
// is empty and |request_in| is left to the caller.
Connection::Outgoing Connection::MakeOutgoing(std::shared_ptr<ParsedRequest> request_in, HostAnswer answer,
                                              bool keep_alive, MetricsFamily family, BodyBudget* spill_budget,
                                              bool* refused) {
  // The body has been read by the call; only the head's fields are kept
  // for the request's end.
  std::string().swap(request_in->body);
  request_in->body_hold.Release();
  const ParsedRequest& request = *request_in;
  Outgoing out;
  out.keep_alive = keep_alive && !answer.close && !server_.stopping.load();
  const std::uint64_t length = answer.body_bytes();
  std::string head = AnswerHead(answer.status, answer.headers, length, out.keep_alive);
  const bool with_body = request.method != "HEAD" && StatusHasBody(answer.status);
  out.body = AnswerBody(&server_.send_budget, server_.limits.spill_dir.c_str(), spill_budget);
  bool held = true;
  if (with_body && answer.streamed) {
    out.body.Splice(std::move(answer.pieces));
  } else if (with_body && answer.shared_body) {
    held = out.body.AppendShared(std::move(answer.shared_body));
  } else if (with_body) {
    held = out.body.Append(std::move(answer.body));
    if (answer.file) out.body.AppendFile(answer.file, answer.file->offset, answer.file->length);
    held = held && out.body.Append(std::move(answer.tail));
  }
  if (!held && out.body.spill_refused() && refused != nullptr) {
    *refused = true;
    return Outgoing();
  }
  if (!held) {
    // Neither memory nor a spill file could take the body: the client
    // gets the head and the close, never a body that looks whole.
    out.body.Clear();
    out.keep_alive = false;
  }
  out.head_bytes = head.size();
  out.body.PushFrontUncharged(std::move(head));
  out.total_bytes = out.body.size();
  out.status = answer.status;
  out.family = family;
  out.outcome = answer.outcome;
  out.request = std::move(request_in);
  return out;
}

void Connection::Finish(std::shared_ptr<ParsedRequest> request, HostAnswer answer, bool keep_alive) {
  const MetricsFamily family = MetricsFamilyOf(*request);
  Send(MakeOutgoing(std::move(request), std::move(answer), keep_alive, family));
}

}  // namespace orvel
