/*
 * Decides what each request is answered with. Answer settles what needs no plug-in (preflights,
 * methods not served, the health probe, metrics, refusals by name or origin) and returns nothing
 * when the request may go on. Serve then takes it to the depot listing, the plug-in, a static file
 * or a 404, in that order. Serve repeats none of Answer's checks, so Answer has to run first. A
 * plug-in answer that streams gets its head through HeadFilter and a collected one straight from
 * FinishPluginHead, so both leave with the same fields.
 */
#include "host/bridge/request_router.h"

#include <algorithm>
#include <chrono>

#include "host/http/answer_coding.h"
#include "host/http/change_origin_check.h"
#include "host/http/content_tag.h"
#include "host/ops/depot_listing.h"
#include "host/http/entity_tags.h"
#include "host/http/html_pages.h"
#include "host/http/http_date.h"
#include "host/ops/metrics.h"
#include "host/bridge/plugin_library.h"
#include "host/bridge/request_exchange.h"
#include "host/http/static_files.h"
#include "platform/delivery_path.h"

namespace orvel {
namespace {

constexpr std::string_view kAllowOrigin = "Access-Control-Allow-Origin";
constexpr std::string_view kAllowedMethods = "GET, HEAD, POST, OPTIONS";
// The methods HTTP defines (and PATCH); any other is one this server does
// not know.
constexpr std::string_view kHttpMethods[] = {"GET",     "HEAD",    "POST",  "PUT",  "DELETE",
                                             "CONNECT", "OPTIONS", "TRACE", "PATCH"};

constexpr auto SameName = SameFieldName;

// Headers that the host writes itself from the answer it sends.
bool IsFramingHeader(std::string_view name) {
  // The body may be coded or streamed after the plug-in wrote its fields, so a length or
  // connection field of its own could contradict what is sent.
  return SameName(name, "Content-Length") || SameName(name, "Transfer-Encoding") || SameName(name, "Connection") ||
         SameName(name, "Keep-Alive");
}

// Without a "?" find gives npos and the whole target is the path; "/metrics?x=1" gives "/metrics".
// The result views |target|'s own characters and must not outlive them.
std::string_view PathOf(std::string_view target) { return target.substr(0, target.find('?')); }

// The request's fields as the plug-in reads them: the conditional ones
// with the coding suffixes of the host's tags taken off.  |headers| itself
// unless a field changes, else |rewritten|.
const HeaderFields& HeadersForPlugin(const HeaderFields& headers, HeaderFields* rewritten) {
  // |rewritten| must come in empty, since its emptiness is what tells that no field has changed
  // yet, and it must live as long as the returned reference is used.
  for (size_t i = 0; i < headers.size(); ++i) {
    const auto& [name, value] = headers[i];
    if (!SameName(name, "If-Match") && !SameName(name, "If-None-Match")) continue;
    std::optional<std::string> plain = WithoutCodingSuffixes(value);
    if (!plain) continue;
    // Copied at the first change only: a second copy would undo the fields already rewritten. The
    // copy keeps the order, so |i| names the same field in both.
    if (rewritten->empty()) *rewritten = headers;
    (*rewritten)[i].second = std::move(*plain);
  }
  return rewritten->empty() ? headers : *rewritten;
}

// True when a conditional GET of the page's file with |tag| (of its text)
// and modification time |modified| is answered 304.  If-None-Match
// decides when present; else If-Modified-Since, when it is a date and the
// file is no newer.
bool IsNotModified(const ParsedRequest& request, std::string_view tag, std::time_t modified) {
  if (const std::string* none_match = FindHeader(request.headers, "If-None-Match")) {
    // |tag| is that of the uncoded text, while a client that received a coded form holds that
    // form's tag; either counts as a match.
    return NoneMatchNamesAnyForm(*none_match, tag);
  }
  const std::string* since = FindHeader(request.headers, "If-Modified-Since");
  if (since == nullptr) return false;
  const std::optional<std::time_t> date = ParseHttpDate(*since);
  // Equal times count as unchanged: a file modified at the very second the client names gives 304,
  // one a second newer is sent whole. A date that does not parse also sends it whole.
  return date && modified <= *date;
}

// The request's Access-Control-Request-Headers when it is a plain list of
// header names, else "Content-Type".
std::string AllowedHeaders(std::string_view requested) {
  bool plain = !requested.empty();
  for (char c : requested) {
    const bool name_char = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == ',' || c == ' ';
    // The text is echoed into an answer header, so one character outside the set, a line break
    // included, rejects the whole list: "X-Tag, X-Id" comes back as it is, "X-Tag:1" becomes
    // "Content-Type".
    plain = plain && name_char;
  }
  return plain ? std::string(requested) : "Content-Type";
}

// Whether the request's command answers who changed what.
bool NamesPeople(const ParsedRequest& request) {
  return rfe::DeliveryCommandOf(request.plugin_path()) == rfe::DeliveryCommand::kRegionsHistory;
}

}  // namespace

// |web|, |coder|, |metrics| and |depots| may each be null, which turns that part off; those given
// must outlive the router. serves_metrics_ is true only with a non-null |metrics|, so Answer can
// use metrics_ after testing the flag alone.
RequestRouter::RequestRouter(const PluginLibrary& plugin, const StaticFiles* web, OriginPolicy origins,
                             ServerNames names, const AnswerCoder* coder, Metrics* metrics, bool serves_metrics,
                             const DepotRegistry* depots)
    : plugin_(plugin), web_(web), origins_(std::move(origins)), names_(std::move(names)), coder_(coder),
      metrics_(metrics), serves_metrics_(serves_metrics && metrics != nullptr), depots_(depots) {}

// Run this once the answer's other fields are in place, because it looks for an
// Access-Control-Allow-Origin among them. A null |request| counts as one without an origin.
void RequestRouter::AddCrossOrigin(const ParsedRequest* request, HostAnswer* answer) const {
  // A history names users and addresses: only the listed origins read it.
  const bool names_people = request != nullptr && NamesPeople(*request);
  // The "*" is the same for every origin, so no Vary is needed. A value the plug-in set itself is
  // kept here, unlike below.
  if (origins_.any() && !names_people) {
    if (FindHeader(answer->headers, kAllowOrigin) == nullptr) answer->headers.emplace_back(kAllowOrigin, "*");
    return;
  }
  auto& headers = answer->headers;
  // Here the origin policy alone decides: a value from the plug-in would otherwise stand beside
  // the policy's, or grant what the policy withholds.
  headers.erase(std::remove_if(headers.begin(), headers.end(),
                               [](const auto& field) { return SameName(field.first, kAllowOrigin); }),
                headers.end());
  const std::string_view origin = request ? std::string_view(request->origin) : "";
  const std::string allowed = names_people ? origins_.ListedOrigin(origin) : origins_.AllowedOrigin(origin);
  if (!allowed.empty()) headers.emplace_back(kAllowOrigin, allowed);
  // Added even when no origin was allowed: a cache could otherwise hand the answer made for one
  // origin to another.
  headers.emplace_back("Vary", "Origin");
}

// |detail| is HTML, as the markup in Misdirected's text shows: a caller that puts request text in
// it has to escape that text first.
HostAnswer RequestRouter::Page(const ParsedRequest* request, int status, std::string_view detail) const {
  HostAnswer answer;
  answer.status = status;
  answer.headers = StatusPageFields();
  answer.body = StatusPage(status, detail);
  AddCrossOrigin(request, &answer);
  return answer;
}

// A browser may reuse this answer for 600 seconds, so a changed origin policy can take ten minutes
// to reach a page that has already asked.
HostAnswer RequestRouter::Preflight(const ParsedRequest& request) const {
  HostAnswer answer;
  answer.status = 204;
  answer.headers = {{"Allow", std::string(kAllowedMethods)},
                    {"Access-Control-Allow-Methods", "GET, POST, OPTIONS"},
                    {"Access-Control-Allow-Headers", AllowedHeaders(request.access_control_request_headers)},
                    {"Access-Control-Max-Age", "600"}};
  AddCrossOrigin(&request, &answer);
  return answer;
}

// Returns nothing when the request may go on to Serve. The order of the tests matters: what is
// answered above the name check is answered under any host name.
std::optional<HostAnswer> RequestRouter::Answer(const ParsedRequest& request) const {
  const std::string& method = request.method;
  if (method == "OPTIONS") return Preflight(request);
  if (method != "GET" && method != "HEAD" && method != "POST") {
    // A method of HTTP's that is not served here is not allowed; one this
    // server does not know is not implemented.
    const bool known = std::find(std::begin(kHttpMethods), std::end(kHttpMethods), method) != std::end(kHttpMethods);
    // PUT gives 405 and an unheard-of BREW gives 501. The comparison is by exact case, so "get"
    // counts as unknown too.
    HostAnswer answer = Page(&request, known ? 405 : 501, "This server answers GET, HEAD, POST and OPTIONS.");
    // HTTP requires Allow with a 405; the 501 carries it as well.
    answer.headers.emplace_back("Allow", std::string(kAllowedMethods));
    return answer;
  }
  // Placed before the name check so that a probe that reaches the server by a bare address still
  // gets its "ok". A POST to this path goes on like any other.
  if (method != "POST" && PathOf(request.target()) == "/healthz") {
    HostAnswer answer;
    answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-cache"}};
    answer.body = "ok";
    AddCrossOrigin(&request, &answer);
    return answer;
  }
  // With metrics off, "/metrics" is an ordinary path and goes on to the plug-in.
  const bool metrics = serves_metrics_ && method != "POST" && PathOf(request.target()) == "/metrics";
  // The name is looked at first: under a name of the server's own, no
  // request needs its path split here.
  if (!names_.Names(request.host) && (metrics || NeedsServerName(request))) return Misdirected(request);
  if (metrics) {
    HostAnswer answer;
    answer.headers = {{"Content-Type", std::string(Metrics::kContentType)}, {"Cache-Control", "no-cache"}};
    // No Access-Control-Allow-Origin: no page of another origin reads them.
    answer.body = metrics_->Text();
    return answer;
  }
  // Comes after the name check, so a change sent under a foreign name gets the 421 and not this
  // 403.
  if (ChangeRefused(request, origins_)) return CrossSiteRefusal(request);
  return std::nullopt;
}

// Both the host name and the configured names pass through HtmlText, since Page puts the detail
// into its HTML unchanged.
HostAnswer RequestRouter::Misdirected(const ParsedRequest& request) const {
  const std::string host = request.host.empty() ? "(none)" : "&ldquo;" + HtmlText(request.host) + "&rdquo;";
  HostAnswer answer =
      Page(&request, 421,
           "This server does not take the name " + host +
               " for its own. It changes catalogues, and shows their history and its metrics, only under the "
               "names of <code>--server-name</code>: " +
               HtmlText(names_.Describe()) + ".");
  // Keeps a cache from repeating the refusal after the server's names have changed.
  answer.headers.emplace_back("Cache-Control", "no-store");
  return answer;
}

HostAnswer RequestRouter::CrossSiteRefusal(const ParsedRequest& request) const {
  std::string origin;
  for (char c : request.origin) {
    // Where char is signed, bytes from 0x80 up are negative and would fail the test against 0x20;
    // the cast keeps them, so that only control characters are dropped.
    const unsigned char u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u != 0x7f) origin.push_back(c);
  }
  HostAnswer answer;
  answer.status = 403;
  // As plain text the body can quote the origin without HTML escaping.
  answer.headers = {{"Content-Type", "text/plain; charset=utf-8"}, {"Cache-Control", "no-store"}};
  answer.body = "Refused: this change was sent by a page of another site";
  if (!origin.empty()) answer.body.append(" (").append(origin).append(")");
  answer.body.append(
      ". Only this server's own page, and the pages of the origins named by --allow-origin, may change "
      "catalogues here; to let that page change them, start orvel-server with --allow-origin ");
  // A browser sends "null" for a page without an origin of its own, which is no value to suggest
  // for the option; the placeholder ORIGIN stands in for it and for an empty origin.
  answer.body.append(origin.empty() || origin == "null" ? "ORIGIN" : origin).append(".\n");
  AddCrossOrigin(&request, &answer);
  return answer;
}

// Requires a non-null web_, which Serve tests before the call. Returns nothing when no file
// matches, and Serve then sends its 404.
std::optional<HostAnswer> RequestRouter::ServeFile(const ParsedRequest& request) const {
  std::optional<StaticFile> file = web_->Find(PathOf(request.target()));
  if (!file) return std::nullopt;
  // Taken from the uncoded text, before Encode runs, as IsNotModified expects.
  const std::string tag = ContentTag(file->body);
  HostAnswer answer;
  answer.headers = {{"Content-Type", std::move(file->content_type)},
                    {"X-Content-Type-Options", "nosniff"},
                    {"Content-Security-Policy", "default-src 'self'"},
                    {"Cache-Control", "no-cache"},
                    {"ETag", tag},
                    {"Last-Modified", FormatHttpDate(file->modified)}};
  // Done before the 304 is split off, so that both answers carry the same cross-origin fields and
  // Vary.
  AddCrossOrigin(&request, &answer);
  if (IsNotModified(request, tag, file->modified)) {
    // The 304 keeps the validators, Vary and the cache's instructions of
    // the answer it stands for.  Its tag is the form's that If-None-Match
    // named (the filter names it in a 304 that still has its type), or
    // without that field the form's that a 200 would send.
    HostAnswer not_modified;
    not_modified.status = 304;
    if (FindHeader(request.headers, "If-None-Match") != nullptr) {
      not_modified.headers = std::move(answer.headers);
      Encode(request, &not_modified);
    } else {
      // The body is coded here just to learn the header fields a 200 would have; the coded bytes
      // are then dropped with |answer|.
      answer.body = std::move(file->body);
      Encode(request, &answer);
      not_modified.headers = std::move(answer.headers);
    }
    // Removed only now, because the coder needs the type to choose the form whose tag the 304
    // names.
    auto& fields = not_modified.headers;
    fields.erase(std::remove_if(fields.begin(), fields.end(),
                                [](const auto& field) {
                                  return SameName(field.first, "Content-Type") ||
                                         SameName(field.first, "Content-Encoding");
                                }),
                 fields.end());
    return not_modified;
  }
  answer.body = std::move(file->body);
  Encode(request, &answer);
  return answer;
}

// Gives a streamed answer the head that a collected one would have.
class RequestRouter::HeadFilter : public AnswerStream {
 public:
  HeadFilter(const RequestRouter& router, const ParsedRequest& request, AnswerStream& out)
      : router_(router), request_(request), out_(out) {}

  // The plug-in's fields are finished here, before the next stream sees them, since a head that
  // has gone out cannot be changed. The later bytes pass through untouched.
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
  // Without this field a script of another origin cannot read ETag. A list the plug-in sent itself
  // stands as it is.
  if (FindHeader(answer->headers, "Access-Control-Expose-Headers") == nullptr) {
    answer->headers.emplace_back("Access-Control-Expose-Headers", "ETag");
  }
  // Last, so that it sees an Access-Control-Allow-Origin copied from the plug-in and can keep or
  // remove it.
  AddCrossOrigin(&request, answer);
}

HostAnswer RequestRouter::CallPlugin(const ParsedRequest& request, AnswerStream* stream, bool* declined,
                                     CallOutcome* outcome) const {
  const bool post = request.method == "POST";
  // Bytes run from the exchange to the filter, then to the coder if there is one, then to
  // |stream|. These objects and plugin_headers are declared before the exchange because it keeps
  // pointers to them and must be destroyed first.
  std::optional<HeadFilter> filter;
  std::optional<StreamCoder> collector;
  AnswerStream* out = nullptr;
  if (stream != nullptr && coder_ != nullptr) {
    collector.emplace(*coder_, request, *stream);
    out = &filter.emplace(*this, request, *collector);
  } else if (stream != nullptr) {
    out = &filter.emplace(*this, request, *stream);
  }
  HeaderFields plugin_headers;
  const HeaderFields& headers = HeadersForPlugin(request.headers, &plugin_headers);
  // HEAD is GET without the body, which the writer drops.
  RequestExchange exchange(post ? "POST" : "GET", request.plugin_target(), request.content_type,
                           request.body, out, &headers, &request.client);
  bool taken = false;
  const auto call_start = std::chrono::steady_clock::now();
  try {
    taken = plugin_.ProcessRequest(exchange.block());
  } catch (...) {
    // Replaces a collected answer with the page; if the answer already streams, it marks the
    // stream broken instead. Setting |taken| keeps a failed call from being treated as declined
    // and answered with a static file.
    exchange.SendPage(500, StatusPage(500, "The plug-in failed on this request."));
    taken = true;
  }
  *outcome = exchange.outcome();
  // Declined and failed calls are counted too, with their time in seconds.
  if (metrics_ != nullptr) {
    metrics_->CountPluginCall(std::chrono::duration<double>(std::chrono::steady_clock::now() - call_start).count());
  }
  HostAnswer answer;
  // The exchange counts as streamed once it has begun, though the coder may still hold everything.
  // A page can then still replace a broken answer. The headers went through the filter already and
  // must not be finished again.
  if (exchange.streamed() && collector && collector->collected()) {
    // Collected for the filter; nothing has gone to the client yet.
    if (exchange.stream_broken()) return Page(&request, 500, "The plug-in failed on this request.");
    answer.status = collector->status();
    answer.headers = collector->TakeHeaders();
    answer.body = collector->TakeText();
    answer.text_hold = collector->TakeTextHold();
    return answer;
  }
  if (exchange.streamed()) {
    // A gzipped answer ends with the rest of its member.
    if (collector && !exchange.stream_broken() && !collector->Finish()) answer.close = true;
    // Status is all that TakeAnswer still holds here; the head left through the filter.
    answer.status = exchange.TakeAnswer().status;
    answer.streamed = true;
    answer.streamed_bytes = exchange.streamed_bytes();
    // With part of the body already sent, closing the connection is what remains to show the
    // client that the answer was cut.
    answer.close = answer.close || exchange.stream_broken();
    return answer;
  }
  // Tested after the streamed cases: once an answer has streamed, the plug-in's return value no
  // longer matters. Before that, a refusal discards whatever the plug-in had written.
  if (!taken) {
    *declined = true;
    return answer;
  }
  if (!exchange.answered()) return Page(&request, 500, "The plug-in sent no answer.");

  PluginAnswer plugin_answer = exchange.TakeAnswer();
  answer.status = plugin_answer.status;
  FinishPluginHead(request, std::move(plugin_answer.headers), &answer);
  answer.body = std::move(plugin_answer.body);
  answer.file = std::move(plugin_answer.file);
  answer.tail = std::move(plugin_answer.tail);
  return answer;
}

HostAnswer RequestRouter::Serve(const ParsedRequest& request, AnswerStream* stream) const {
  // Looked at before the plug-in, which thus does not see this path on GET or HEAD. A POST, or a
  // server without a registry, goes on to it.
  if (depots_ != nullptr && request.method != "POST" && PathOf(request.target()) == "/depots") {
    // Named projects, for this server's own page only: no CORS header.
    HostAnswer answer;
    answer.headers = {{"Content-Type", "application/json; charset=utf-8"},
                      {"Cache-Control", "no-cache"},
                      {"X-Content-Type-Options", "nosniff"}};
    answer.body = DepotListingJson(*depots_);
    return answer;
  }
  bool declined = false;
  CallOutcome outcome;
  HostAnswer answer = CallPlugin(request, stream, &declined, &outcome);
  answer.outcome = outcome;
  if (declined) {
    if (web_ != nullptr && request.method != "POST") {
      // ServeFile has already encoded its answer, so it returns here and does not reach the Encode
      // below. The plug-in's reported outcome does not go with it.
      if (std::optional<HostAnswer> file = ServeFile(request)) return std::move(*file);
    }
    return Page(&request, 404, "Nothing is served at this path.");
  }
  Encode(request, &answer);
  return answer;
}

void RequestRouter::Encode(const ParsedRequest& request, HostAnswer* answer) const {
  if (coder_ == nullptr) return;
  const bool encoded_before = FindHeader(answer->headers, "Content-Encoding") != nullptr;
  // Measured before Apply, which may replace the body with its coded form.
  const size_t identity_bytes = answer->body_bytes();
  coder_->Apply(request, answer);
  // A saving is counted only when this call added the coding; an answer the plug-in had coded
  // itself is left out.
  if (metrics_ == nullptr || encoded_before || FindHeader(answer->headers, "Content-Encoding") == nullptr) return;
  const size_t encoded_bytes = answer->body_bytes();
  // The sizes are unsigned, so a coded body larger than the original would wrap to a huge saving
  // without this test. A body of 10000 bytes coded to 2500 counts 7500.
  if (encoded_bytes < identity_bytes) metrics_->CountCompressionSaved(identity_bytes - encoded_bytes);
}

}  // namespace orvel
