/*
 * Turns one answered request into one log line and writes it to the access log's own file, or to
 * the server log when there is none. Write reads the clock if the format shows a time and calls
 * FormatAccessLine, which picks a builder by format. The text builders append to a single string
 * through the small helpers above them, while the JSON builder leaves quoting to nlohmann::json.
 * Formatting takes no lock: its one lasting state, the cached time text, is kept per thread.
 */
#include "host/ops/access_log.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

namespace orvel {
namespace {

// |text| escaped as a combined line escapes it, or "-" when empty.
void AppendEscaped(std::string* out, std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (text.empty()) {
    out->push_back('-');
    return;
  }
  for (char c : text) {
    // Plain char may be signed: without the cast a byte such as 0xC3 would be negative, pass the <
    // 0x20 test and index kHex below its start.
    const unsigned char u = static_cast<unsigned char>(c);
    // Control bytes and quotes must not reach the line raw, or a header value could end its quoted
    // field or start a new line. Bytes from 0x7f up are escaped one by one, so UTF-8 "é" becomes
    // \xC3\xA9.
    if (u < 0x20 || u >= 0x7f || c == '"' || c == '\\') {
      const char escape[] = {'\\', 'x', kHex[u >> 4], kHex[u & 0xf]};
      out->append(escape, sizeof escape);
    } else {
      out->push_back(c);
    }
  }
}

template <typename Number>
void AppendNumber(std::string* out, Number value) {
  // A 64-bit integer needs at most 20 characters, so the result is used without an error check.
  char digits[32];
  out->append(digits, std::to_chars(digits, digits + sizeof digits, value).ptr);
}

void AppendFixed(std::string* out, double value, int decimals) {
  char digits[48];
  const std::to_chars_result end =
      std::to_chars(digits, digits + sizeof digits, value, std::chars_format::fixed, decimals);
  // A value too long for the buffer adds nothing, leaving its field empty.
  if (end.ec == std::errc()) out->append(digits, end.ptr);
}

// "25/Dec/2026:13:52:10 +0000" or "2026-12-25T13:52:10+00:00" of |now|,
// kept per thread for the second it names.
std::string_view LocalTime(time_t now, bool iso) {
  struct Cached {
    time_t second = -1;
    char text[40] = "";
  };
  // One slot per form, so that the two do not evict each other. The view returned points into the
  // slot, which a later second overwrites: use or copy it before the next call on this thread.
  thread_local Cached cached[2];
  Cached& entry = cached[iso ? 1 : 0];
  if (entry.second != now) {
    tm local{};
    localtime_r(&now, &local);
    if (iso) {
      char zone[8];
      strftime(zone, sizeof zone, "%z", &local);  // "+0000": the ISO form has a colon
      const size_t length = strftime(entry.text, sizeof entry.text, "%Y-%m-%dT%H:%M:%S", &local);
      // Splits the zone after its sign and hours: "+0530" gives "+05" and "30", written "+05:30".
      snprintf(entry.text + length, sizeof entry.text - length, "%.3s:%.2s", zone, zone + 3);
    } else {
      strftime(entry.text, sizeof entry.text, "%d/%b/%Y:%H:%M:%S %z", &local);
    }
    entry.second = now;
  }
  return entry.text;
}

std::string_view Protocol(int version) { return version == 10 ? "HTTP/1.0" : "HTTP/1.1"; }

std::uint64_t BytesSent(const AccessRecord& record) {
  // An answer to HEAD carries no body, whatever size was recorded for it.
  return record.request.method == "HEAD" ? 0 : record.body_bytes;
}

// The outcome field of default and combined_rt: "-", "ok", or "error:"
// and the failing step.
void AppendOutcome(std::string* line, const CallOutcome& outcome) {
  line->append(outcome.Word());
  if (outcome.error) {
    line->push_back(':');
    AppendNumber(line, outcome.position);
  }
}

std::string DefaultLine(const AccessRecord& record) {
  const ParsedRequest& request = record.request;
  std::string line;
  // Only a first guess: an escaped byte takes four characters, and the string then grows as
  // needed.
  line.reserve(record.remote.size() + request.method.size() + request.target().size() + request.user_agent.size() + 80);
  line.append(record.remote).push_back(' ');
  AppendEscaped(&line, request.method);
  line.push_back(' ');
  AppendEscaped(&line, request.target());
  line.push_back(' ');
  AppendNumber(&line, record.status);
  line.push_back(' ');
  AppendNumber(&line, BytesSent(record));
  line.push_back(' ');
  AppendFixed(&line, std::chrono::duration<double, std::milli>(record.time).count(), 3);
  line.append("ms \"");
  AppendEscaped(&line, request.user_agent);
  line.append("\" ");
  AppendOutcome(&line, record.outcome);
  return line;
}

std::string CombinedLine(const AccessRecord& record, time_t now, bool with_time) {
  const ParsedRequest& request = record.request;
  std::string line;
  line.reserve(request.target().size() + request.user_agent.size() + request.referer.size() + 120);
  AppendEscaped(&line, record.remote);
  line.append(" - ");
  AppendEscaped(&line, request.client.user);
  line.append(" [").append(LocalTime(now, false)).append("] \"");
  // Joined before escaping, so that the quoted field is escaped as a whole and an empty part does
  // not turn into a "-" of its own.
  std::string request_line = request.method;
  request_line.append(" ").append(request.target()).append(" ").append(Protocol(request.version));
  AppendEscaped(&line, request_line);
  line.append("\" ");
  AppendNumber(&line, record.status);
  line.push_back(' ');
  AppendNumber(&line, BytesSent(record));
  line.append(" \"");
  AppendEscaped(&line, request.referer);
  line.append("\" \"");
  AppendEscaped(&line, request.user_agent);
  line.push_back('"');
  // These fields follow the last combined one, so both formats begin alike.
  if (with_time) {
    line.push_back(' ');
    AppendFixed(&line, record.time.count(), 3);
    line.push_back(' ');
    AppendOutcome(&line, record.outcome);
  }
  return line;
}

std::string JsonLine(const AccessRecord& record, time_t now) {
  const ParsedRequest& request = record.request;
  // The ordered type keeps the keys as listed here. error_position is present even without an
  // error, as null, so every line has the same keys.
  nlohmann::ordered_json line = {
      {"time", LocalTime(now, true)},
      {"remote_addr", record.remote},
      {"remote_user", request.client.user},
      {"request_method", request.method},
      {"request_uri", request.target()},
      {"server_protocol", Protocol(request.version)},
      {"status", record.status},
      {"body_bytes_sent", BytesSent(record)},
      {"http_referer", request.referer},
      {"http_user_agent", request.user_agent},
      {"request_time", std::round(record.time.count() * 1000) / 1000},
      {"outcome", record.outcome.Word()},
      {"error_position", nullptr},
  };
  if (record.outcome.error) line["error_position"] = record.outcome.position;
  // Indent -1 keeps the object on one line. With the default handler, dump throws on invalid
  // UTF-8, which a client can send; replace writes U+FFFD instead.
  return line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

// Matches exactly, case included; another name gives nullopt.
std::optional<AccessLogFormat> ParseAccessLogFormat(std::string_view name) {
  if (name == "default") return AccessLogFormat::kDefault;
  if (name == "combined") return AccessLogFormat::kCombined;
  if (name == "combined_rt") return AccessLogFormat::kCombinedRt;
  if (name == "json") return AccessLogFormat::kJson;
  return std::nullopt;
}

std::string FormatAccessLine(AccessLogFormat format, const AccessRecord& record, time_t now) {
  switch (format) {
    case AccessLogFormat::kDefault:
      return DefaultLine(record);
    case AccessLogFormat::kCombined:
      return CombinedLine(record, now, false);
    case AccessLogFormat::kCombinedRt:
      return CombinedLine(record, now, true);
    case AccessLogFormat::kJson:
      return JsonLine(record, now);
  }
  return DefaultLine(record);
}

AccessLog::AccessLog(AccessLogFormat format, ServerLog& server_log, std::unique_ptr<ServerLog> file)
    : format_(format), server_log_(server_log), file_(std::move(file)) {}

void AccessLog::Write(const AccessRecord& record) const {
  // The default format shows no time, so the clock is not read for it.
  const std::string line = FormatAccessLine(format_, record, format_ == AccessLogFormat::kDefault ? 0 : time(nullptr));
  if (file_) {
    file_->WriteLine(line);
  } else {
    server_log_.Write(line);
  }
}

// Without a file of its own there is nothing to reopen: that counts as success and leaves |error|
// untouched.
bool AccessLog::Reopen(std::string* error) { return !file_ || file_->Reopen(error); }

}  // namespace orvel
