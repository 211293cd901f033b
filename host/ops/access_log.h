// The access log: one line per request, written when it ends (after its
// answer's last byte went out, or at the close that cut the answer), in the
// format an operator picks.
//
//   - default: the server log's own entry, stamped like its other entries:
//     client, method, target, status, body bytes, the time from the complete
//     request to its answer in ms, and the User-Agent in quotes, each
//     escaped as in combined below, so that no client can end its field or
//     write a line of its own, then the outcome (below);
//   - combined: the combined line of the common web servers,
//       $remote_addr - $remote_user [$time_local] "$request" $status
//       $body_bytes_sent "$http_referer" "$http_user_agent"
//     with every byte below 0x20, '"', '\\' and every byte from 0x7f up
//     written as "\xHH" (upper-case hex), and an empty field as "-";
//   - combined_rt: the same, then a blank and the request time in seconds
//     with milliseconds ("0.004"), then a blank and the outcome: "-" when
//     the plug-in told none (no call, or the host's own answer), "ok", or
//     "error:" and the failing step ("error:30202");
//   - json: one JSON object per line with the same fields under those names
//     (text that is not UTF-8 gets U+FFFD in place of its bad bytes), and
//     "outcome" ("-", "ok", "error") with "error_position" (the failing
//     step, null unless an error).
// The lines go to a file of their own (--access-log), unstamped, or else to
// the server log.  Write() is thread-safe: one write(2) per line; Reopen()
// may run beside it (see ServerLog::Reopen).
#ifndef HOST_OPS_ACCESS_LOG_H_
#define HOST_OPS_ACCESS_LOG_H_

#include <time.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/call_outcome.h"
#include "host/http/request_parser.h"
#include "host/ops/server_log.h"

namespace orvel {

enum class AccessLogFormat { kDefault, kCombined, kCombinedRt, kJson };

// The format named |name| ("default", "combined", "combined_rt", "json").
std::optional<AccessLogFormat> ParseAccessLogFormat(std::string_view name);

// What one access line tells.
struct AccessRecord {
  std::string_view remote;  // the client's address (client_identity.h), "-" when unknown
  const ParsedRequest& request;
  int status;
  std::uint64_t body_bytes;  // of the answer, sent to the client (cut short when the connection closed)
  std::chrono::duration<double> time;  // from the complete request to its answer's last byte, or the close
  CallOutcome outcome{};               // what the plug-in told of its call
};

// The line of |record| in |format|, without its line end; |now| is the
// wall-clock time it tells (combined and json).
std::string FormatAccessLine(AccessLogFormat format, const AccessRecord& record, time_t now);

class AccessLog {
 public:
  // Lines go to |file| when there is one, else to |server_log| (which must
  // outlive this object).
  AccessLog(AccessLogFormat format, ServerLog& server_log, std::unique_ptr<ServerLog> file = nullptr);

  void Write(const AccessRecord& record) const;

  // Opens the access file at its path again (after a rotation moved it);
  // false and |error| set when it cannot be opened (the old one stays).
  bool Reopen(std::string* error);

 private:
  const AccessLogFormat format_;
  ServerLog& server_log_;
  const std::unique_ptr<ServerLog> file_;
};

}  // namespace orvel

#endif  // HOST_OPS_ACCESS_LOG_H_
