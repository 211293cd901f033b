// What the host answers to one request, apart from reading and writing it.
//
//   - OPTIONS, any path: 204 with "Allow" and the CORS preflight headers;
//     it never reaches the plug-in.
//   - Another method of HTTP's (PUT, DELETE, ...): 405 with "Allow"; a
//     method that HTTP does not define: 501 with "Allow".
//   - GET or HEAD "/healthz": 200 "ok" (plain text in UTF-8), for probes.
//   - GET or HEAD "/metrics", when the router serves the metrics, a command
//     that may change a catalogue, or regions/history, under a Host that is
//     not one of the server's names (server_names.h): 421 with a page that
//     names the Host and --server-name.
//   - GET or HEAD "/metrics", when the router serves the metrics: 200 and
//     the Prometheus text.
//   - GET or HEAD "/depots", when the router knows the depots: 200 and the
//     JSON list of depots and their projects (depot_listing.h), on a worker
//     since it reads directories; it never reaches the plug-in, and carries
//     no Access-Control-Allow-Origin: the page reads it from its own origin.
//   - A command that may change a catalogue, sent by a browser for a page
//     of an origin that may not change them (ChangeRefused): 403 with a
//     line of text that names the rule and --allow-origin.
//   - GET, HEAD (as GET) and POST: the plug-in, with the target's high
//     percent escapes decoded and the body; what it declines is looked up
//     in the web directory (GET and HEAD only) when there is one, else 404.
//
// Every answer but /metrics (which no page of another origin may read)
// that names no Access-Control-Allow-Origin gets the one of
// the origin policy; with a narrowed policy the plug-in's own is replaced.
// The plug-in's answers also get "Access-Control-Expose-Headers: ETag", so
// that a page on another origin can read their tags.  The plug-in reads
// If-Match and If-None-Match with the coding suffixes of the host's tags
// taken off (entity_tags.h).  The plug-in's answers and the page's files
// then pass the compression filter (answer_coding.h) when there is one.
// The page's files carry an ETag (content_tag.h) and Last-Modified, and
// are answered 304 to an If-None-Match that names a tag of the file, or,
// without If-None-Match, to an If-Modified-Since no older than the file.
// Answer() and Serve() are thread-safe: Serve() runs on the worker threads,
// Answer() on the threads that own the sockets and never blocks.
#ifndef HOST_BRIDGE_REQUEST_ROUTER_H_
#define HOST_BRIDGE_REQUEST_ROUTER_H_

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/answer_stream.h"
#include "host/http/host_answer.h"
#include "host/http/origin_policy.h"
#include "host/http/request_parser.h"
#include "host/http/server_names.h"

namespace orvel {

class AnswerCoder;
class DepotRegistry;
class Metrics;
class PluginLibrary;
class StaticFiles;

class RequestRouter {
 public:
  // |plugin|, |web| (null: no web directory), |coder| (null: nothing is
  // encoded), |metrics| (null: none counted) and |depots| (null: no
  // /depots) must outlive the router.  With |serves_metrics| the router
  // answers GET /metrics from |metrics|.
  RequestRouter(const PluginLibrary& plugin, const StaticFiles* web, OriginPolicy origins, ServerNames names,
                const AnswerCoder* coder = nullptr, Metrics* metrics = nullptr, bool serves_metrics = false,
                const DepotRegistry* depots = nullptr);

  // The answer to a request that needs no plug-in call, or nothing.
  std::optional<HostAnswer> Answer(const ParsedRequest& request) const;

  // The answer of the plug-in, or of the web directory.  A large answer of
  // the plug-in goes to |stream| (when there is one) as it is written,
  // its head with the same header fields as a collected answer; the
  // answer then says |streamed|, and |close| when the stream broke.
  HostAnswer Serve(const ParsedRequest& request, AnswerStream* stream = nullptr) const;

  // A page of the host's own for |status|, with its CORS header; no cache
  // keeps it.
  HostAnswer Page(const ParsedRequest* request, int status, std::string_view detail) const;

  // Sets the answer's Access-Control-Allow-Origin (see above).
  void AddCrossOrigin(const ParsedRequest* request, HostAnswer* answer) const;

 private:
  class HeadFilter;

  HostAnswer Preflight(const ParsedRequest& request) const;
  // 421 with a page that names the request's Host and the server's names.
  HostAnswer Misdirected(const ParsedRequest& request) const;
  // 403 with a line of text that says why and what lets the page change.
  HostAnswer CrossSiteRefusal(const ParsedRequest& request) const;
  // The plug-in's fields without those the host writes itself, and the
  // answer's CORS header.
  void FinishPluginHead(const ParsedRequest& request, HeaderFields fields, HostAnswer* answer) const;
  // The compression filter, and the bytes it saved in the metrics.
  void Encode(const ParsedRequest& request, HostAnswer* answer) const;
  std::optional<HostAnswer> ServeFile(const ParsedRequest& request) const;
  // The answer of the plug-in's call, before the compression filter.
  HostAnswer CallPlugin(const ParsedRequest& request, AnswerStream* stream, bool* collected_stream,
                        CallOutcome* outcome) const;

  const PluginLibrary& plugin_;
  const StaticFiles* const web_;
  const OriginPolicy origins_;
  const ServerNames names_;
  const AnswerCoder* const coder_;
  Metrics* const metrics_;
  const bool serves_metrics_;
  const DepotRegistry* const depots_;
};

}  // namespace orvel

#endif  // HOST_BRIDGE_REQUEST_ROUTER_H_
