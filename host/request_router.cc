/*
 * Settles a request in two stages. Answer() handles what needs no plug-in call and returns nothing
 * for the rest, which then goes to Serve(): the plug-in first, then the web directory for what it
 * declines. Serve() repeats none of Answer()'s checks, so a request must pass Answer() first, or a
 * refused change would reach the plug-in. Both stages end in AddCrossOrigin(), which for streamed
 * answers is reached through HeadFilter. The members are const, so calls on several threads share
 * no changing state of the router itself.
 */
#include "host/request_router.h"

#include <strings.h>

#include <algorithm>
#include <chrono>

#include "host/change_origin_check.h"
#include "host/html_pages.h"
#include "host/metrics.h"
#include "host/percent_escapes.h"
#include "host/plugin_library.h"
#include "host/request_exchange.h"
#include "host/static_files.h"

namespace orvel {
namespace {

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";

// The lengths are compared first because a view need not end in NUL, and a mere prefix must not
// match.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

// Headers that the host writes itself from the answer it sends.
bool IsFramingHeader(std::string_view name) {
  // A plug-in's own copy of one of these could contradict the length or the connection handling of
  // what is really sent.
  return SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") || SameName(name, "Connection") ||
         SameName(name, "Keep-Alive");
}

// Without a '?' find() gives npos and the whole target stays; "/metrics?x=1" gives "/metrics".
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The request's Access-Control-Request-Headers when it is a plain list of
// header names, else "Content-Type".
std::string AllowedHeaders(std::string_view requested) {
  bool plain = !requested.empty();
  for (char c : requested) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == ',' || c == ' ';
    // One foreign character spoils the whole list: "X-A, X-B" is echoed, "X-A;B" becomes
    // "Content-Type". A line break is foreign too, so the echo cannot start another header line.
    plain = plain && name_char;
  }
  return plain ? std::string(requested) : "Content-Type";
}

}  // namespace

// The first match wins. The pointer leads into |headers| and is good only until that list changes.
const std::string* FindHeader(const HeaderFields& headers, std::string_view name) {
  for (const auto& [field, value] : headers) {
    if (SameName(field, name)) return &value;
  }
  return nullptr;
}

// serves_metrics_ is true only with a non-null |metrics|, so Answer() may use metrics_ without a
// check of its own.
RequestRouter::RequestRouter(const PluginLibrary& plugin, const StaticFiles* web, OriginPolicy origins,
                             Metrics* metrics, bool serves_metrics)
    : plugin_(plugin), web_(web), origins_(std::move(origins)), metrics_(metrics),
      serves_metrics_(serves_metrics && metrics != nullptr) {}

void RequestRouter::AddCrossOrigin(const ParsedRequest* request, HostAnswer* answer) const {
  if (origins_.any()) {
    // Under an open policy a value that the plug-in chose stays as it is.
    if (FindHeader(answer->headers, kAllowOrigin) == nullptr) answer->headers.emplace_back(kAllowOrigin, "*");
    return;
  }
  auto& headers = answer->headers;
  // Removes every copy, in whatever case it is spelled, as browsers reject an answer with more
  // than one value.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [](const auto& field) { return SameName(field.first, kAllowOrigin); }),
                headers.end());
  // A null |request| counts as one with an empty origin.
  const std::string allowed = origins_.AllowedOrigin(request ? std::string_view(request->origin) : "");
  if (!allowed.empty()) headers.emplace_back(kAllowOrigin, allowed);
  // Added even when no origin was allowed: the answer depends on the Origin sent, and a cache must
  // not hand one origin's answer to another.
  headers.emplace_back("Vary", "Origin");
}

HostAnswer RequestRouter::Page(const ParsedRequest* request, int status, std::string_view detail) const {
  HostAnswer answer;
  answer.status = status;
  answer.headers = {{"Content-Type", "text/html"}};
  answer.body = StatusPage(status, detail);
  AddCrossOrigin(request, &answer);
  return answer;
}

HostAnswer RequestRouter::Preflight(const ParsedRequest& request) const {
  HostAnswer answer;
  answer.status = 204;
  // HEAD is not listed because CORS allows it without a preflight grant. The browser may reuse
  // this answer for 600 seconds.
  answer.headers = {{"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                    {"Access-Control-Allow-Headers", AllowedHeaders(request.access_control_request_headers)},
                    {"Access-Control-Max-Age", "600"}};
  AddCrossOrigin(&request, &answer);
  return answer;
}

std::optional<HostAnswer> RequestRouter::Answer(const ParsedRequest& request) const {
  const std::string& method = request.method;
  if (method == "OPTIONS") return Preflight(request);
  // The comparison is exact, so "get" in small letters gets the 405 too.
  if (method != "GET" && method != "HEAD" && method != "POST") {
    HostAnswer answer = Page(&request, 405, "This server answers GET, HEAD, POST and OPTIONS.");
    answer.headers.emplace_back("Allow", "GET, HEAD, POST, OPTIONS");
    return answer;
  }
  // A POST to this path is no probe and goes on like any other request.
  if (method != "POST" && PathOf(request.target) == "/healthz") {
    HostAnswer answer;
    answer.headers = {{"Content-Type", "text/plain"}, {"Cache-Control", "no-cache"}};
    answer.body = "ok";
    AddCrossOrigin(&request, &answer);
    return answer;
  }
  if (serves_metrics_ && method != "POST" && PathOf(request.target) == "/metrics") {
    HostAnswer answer;
    answer.headers = {{"Content-Type", std::string(Metrics::kContentType)}, {"Cache-Control", "no-cache"}};
    answer.body = metrics_->Text();
    AddCrossOrigin(&request, &answer);
    return answer;
  }
  // Comes after the probes, so that those are answered whatever the page's origin.
  if (ChangeRefused(request, origins_)) {
    return Page(&request, 403, "Pages of this origin may not change catalogues here (see --allow-origin).");
  }
  return std::nullopt;
}

// Needs a non-null web_, which Serve() checks. The cross-origin header is left to the caller.
std::optional<HostAnswer> RequestRouter::ServeFile(std::string_view path) const {
  std::optional<StaticFile> file = web_->Find(path);
  if (!file) return std::nullopt;
  HostAnswer answer;
  // "no-cache" lets a browser keep a copy but makes it ask again before each use, so a replaced
  // file is noticed.
  answer.headers = {{"Content-Type", std::move(file->content_type)},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Content-Security-Policy", "default-src 'self'"},
                    {"Cache-Control", "no-cache"}};
  answer.body = std::move(file->body);
  return answer;
}

// Gives a streamed answer the head that a collected one would have.
class RequestRouter::HeadFilter : public AnswerStream {
 public:
  // Keeps references only, so it must not outlive the router, the request or the stream; Serve()
  // holds it on its stack for one call.
  HeadFilter(const RequestRouter& router, const ParsedRequest& request, AnswerStream& out)
      : router_(router), request_(request), out_(out) {}

  // The HostAnswer merely carries the fields through FinishPluginHead(), the same step that a
  // collected answer takes.
  bool Begin(int status, HeaderFields headers) override {
    HostAnswer head;
    head.status = status;
    router_.FinishPluginHead(request_, std::move(headers), &head);
    return out_.Begin(head.status, std::move(head.headers));
  }

  bool Send(std::string_view bytes) override { return out_.Send(bytes); }

  bool SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) override {
    return out_.SendFile(descriptor, offset, length);
  }

 private:
  const RequestRouter& router_;
  const ParsedRequest& request_;
  AnswerStream& out_;
};

void RequestRouter::FinishPluginHead(const ParsedRequest& request, HeaderFields fields, HostAnswer* answer) const {
  for (auto& field : fields) {
    if (!IsFramingHeader(field.first)) answer->headers.push_back(std::move(field));
  }
  AddCrossOrigin(&request, answer);
}

HostAnswer RequestRouter::Serve(const ParsedRequest& request, AnswerStream* stream) const {
  const bool post = request.method == "POST";
  // Declared before the exchange, which gets a pointer to it, and therefore destroyed after it.
  std::optional<HeadFilter> filter;
  if (stream != nullptr) filter.emplace(*this, request, *stream);
  // HEAD is GET without the body, which the writer drops.
  RequestExchange exchange(post ? "POST" : "GET", DecodeTargetForPlugin(request.target), request.content_type,
                           request.body, filter ? &*filter : nullptr);
  bool taken = false;
  const auto call_start = std::chrono::steady_clock::now();
  try {
    taken = plugin_.ProcessRequest(exchange.block());
  } catch (...) {
    // Counts as taken, so that a failure is not mistaken for a declined request and looked up in
    // the web directory.
    exchange.SendPage(500, StatusPage(500, "The plug-in failed on this request."));
    taken = true;
  }
  if (metrics_ != nullptr) {
    // Measured in seconds; declined and failed calls count as well.
    metrics_->CountPluginCall(std::chrono::duration<double>(std::chrono::steady_clock::now() - call_start).count());
  }
  // Tested before |taken|: the head is already with the stream, so neither a 404 nor an error page
  // can follow it.
  if (exchange.streamed()) {
    HostAnswer answer;
    answer.status = exchange.TakeAnswer().status;
    answer.streamed = true;
    answer.streamed_bytes = exchange.streamed_bytes();
    // After a broken stream the client cannot tell where the answer ends, so the connection cannot
    // carry another one.
    answer.close = exchange.stream_broken();
    return answer;
  }
  if (!taken) {
    if (web_ != nullptr && !post) {
      std::optional<HostAnswer> file = ServeFile(PathOf(request.target));
      if (file) {
        AddCrossOrigin(&request, &*file);
        // The move is needed because |file| is an optional, not the return type; without it the
        // body would be copied.
        return std::move(*file);
      }
    }
    return Page(&request, 404, "Nothing is served at this path.");
  }
  // The plug-in accepted the request but gave nothing to send.
  if (!exchange.answered()) return Page(&request, 500, "The plug-in sent no answer.");

  PluginAnswer plugin_answer = exchange.TakeAnswer();
  HostAnswer answer;
  answer.status = plugin_answer.status;
  FinishPluginHead(request, std::move(plugin_answer.headers), &answer);
  answer.body = std::move(plugin_answer.body);
  answer.file = std::move(plugin_answer.file);
  answer.tail = std::move(plugin_answer.tail);
  return answer;
}

}  // namespace orvel
