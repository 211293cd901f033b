// What the host answers to one request, apart from reading and writing it.
//
//   - OPTIONS, any path: 204 with the CORS preflight headers; it never
//     reaches the plug-in.
//   - A method other than GET, HEAD, POST and OPTIONS: 405 with "Allow".
//   - GET or HEAD "/healthz": 200 "ok", for probes.
//   - GET or HEAD "/metrics", when the router serves the metrics: 200 and
//     the Prometheus text.
//   - A command that may change a catalogue, sent by a browser for a page
//     of an origin that may not change them (ChangeRefused): 403.
//   - GET, HEAD (as GET) and POST: the plug-in, with the target's high
//     percent escapes decoded and the body; what it declines is looked up
//     in the web directory (GET and HEAD only) when there is one, else 404.
//
// Every answer that names no Access-Control-Allow-Origin gets the one of
// the origin policy; with a narrowed policy the plug-in's own is replaced.
// Answer() and Serve() are thread-safe: Serve() runs on the worker threads,
// Answer() on the threads that own the sockets and never blocks.
#ifndef HOST_REQUEST_ROUTER_H_
#define HOST_REQUEST_ROUTER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/answer_head.h"
#include "host/answer_stream.h"
#include "host/origin_policy.h"
#include "host/request_parser.h"

namespace orvel {

class Metrics;
class PluginLibrary;
class StaticFiles;

struct HostAnswer {
  int status = 200;
  HeaderFields headers;
  std::string body;
  bool close = false;  // the connection ends after this answer
  // The head and body went to the AnswerStream while the plug-in wrote
  // them: |streamed_bytes| of body; |headers| and |body| are empty.
  bool streamed = false;
  size_t streamed_bytes = 0;
  // A file of the plug-in that follows |body|, and what follows it.
  std::shared_ptr<const AnswerFile> file;
  std::string tail;

  size_t body_bytes() const {
    if (streamed) return streamed_bytes;
    return body.size() + (file ? static_cast<size_t>(file->length) : 0) + tail.size();
  }
};

class RequestRouter {
 public:
  // |plugin|, |web| (null: no web directory) and |metrics| (null: none
  // counted) must outlive the router.  With |serves_metrics| the router
  // answers GET /metrics from |metrics|.
  RequestRouter(const PluginLibrary& plugin, const StaticFiles* web, OriginPolicy origins, Metrics* metrics = nullptr,
                bool serves_metrics = false);

  // The answer to a request that needs no plug-in call, or nothing.
  std::optional<HostAnswer> Answer(const ParsedRequest& request) const;

  // The answer of the plug-in, or of the web directory.  A large answer of
  // the plug-in goes to |stream| (when there is one) as it is written,
  // its head with the same header fields as a collected answer.
  HostAnswer Serve(const ParsedRequest& request, AnswerStream* stream = nullptr) const;

  // A page of the host's own for |status|, with its CORS header.
  HostAnswer Page(const ParsedRequest* request, int status, std::string_view detail) const;

  // Sets the answer's Access-Control-Allow-Origin (see above).
  void AddCrossOrigin(const ParsedRequest* request, HostAnswer* answer) const;

 private:
  class HeadFilter;

  HostAnswer Preflight(const ParsedRequest& request) const;
  // The plug-in's fields without those the host writes itself, and the
  // answer's CORS header.
  void FinishPluginHead(const ParsedRequest& request, HeaderFields fields, HostAnswer* answer) const;
  std::optional<HostAnswer> ServeFile(std::string_view path) const;

  const PluginLibrary& plugin_;
  const StaticFiles* const web_;
  const OriginPolicy origins_;
  Metrics* const metrics_;
  const bool serves_metrics_;
};

// The field's value in |headers| (names compared without case), or null.
const std::string* FindHeader(const HeaderFields& headers, std::string_view name);

}  // namespace orvel

#endif  // HOST_REQUEST_ROUTER_H_
