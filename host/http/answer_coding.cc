#include "host/http/answer_coding.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <stdexcept>

#include "host/http/content_coding.h"
#include "host/http/content_tag.h"
#include "host/http/entity_tags.h"
#include "host/http/host_answer.h"
#include "host/http/request_parser.h"

namespace orvel {
namespace {

constexpr std::string_view kAcceptEncoding = "Accept-Encoding";

constexpr auto SameName = SameFieldName;

std::string* FindField(HeaderFields* headers, std::string_view name) {
  for (auto& [field, value] : *headers) {
    if (SameName(field, name)) return &value;
  }
  return nullptr;
}

bool StatusHasBody(int status) { return status >= 200 && status != 204 && status != 304; }

// The filter's business: answers of a compressible type, and 304s that
// name none.
bool IsFiltered(int status, const HeaderFields& headers) {
  const std::string* type = FindHeader(headers, "Content-Type");
  return type != nullptr ? IsCompressibleType(*type) : status == 304;
}

// Every Accept-Encoding line of the request, read as one list.
ContentCoding CodingFor(const ParsedRequest& request) {
  const std::optional<std::string> accepted = JoinedHeader(request.headers, kAcceptEncoding);
  return ChooseCoding(accepted ? &*accepted : nullptr);
}

// The bytes of |length| from |offset| of |descriptor|.
void AppendFile(int descriptor, std::uint64_t offset, std::uint64_t length, std::string* out) {
  const size_t start = out->size();
  out->resize(start + static_cast<size_t>(length));
  size_t got = 0;
  while (got < length) {
    const ssize_t n =
        ::pread(descriptor, out->data() + start + got, static_cast<size_t>(length) - got, static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw std::runtime_error("the answer's file is shorter than its length");
    got += static_cast<size_t>(n);
  }
}

// The whole text of a collected answer, its file's bytes included.
std::string TextOf(const HostAnswer& answer) {
  std::string text;
  text.reserve(answer.body_bytes());
  text.append(answer.body);
  if (answer.file) AppendFile(answer.file->descriptor, answer.file->offset, answer.file->length, &text);
  text.append(answer.tail);
  return text;
}

bool IsGetOrHead(const ParsedRequest& request) { return request.method == "GET" || request.method == "HEAD"; }

// A 304 names the form of the text that the request's If-None-Match
// named, so that a cache updates the response it holds (the plain text's,
// or an encoded form's, fast or strong), whatever forms are kept here: a
// form of this request's coding when the list names one, else the text's
// own, else a form of the other coding.  "*" names no form: the text's
// own tag.
void NameMatchedForm(const ParsedRequest& request, ContentCoding coding, std::string* tag) {
  const std::string* none_match = FindHeader(request.headers, "If-None-Match");
  if (none_match == nullptr) return;
  // The suffix of the form of |form|'s coding that the list names, if any.
  const auto named = [&](ContentCoding form) -> std::optional<std::string_view> {
    for (const bool strong : {true, false}) {
      const std::string_view suffix = TagSuffix(form, strong);
      if (ListNamesTag(*none_match, TagWithSuffix(*tag, suffix))) return suffix;
    }
    return std::nullopt;
  };
  std::optional<std::string_view> suffix;
  if (coding != ContentCoding::kIdentity) suffix = named(coding);
  if (!suffix && !ListNamesTag(*none_match, *tag)) {
    for (const ContentCoding form : {ContentCoding::kGzip, ContentCoding::kBrotli}) {
      suffix = named(form);
      if (suffix) break;
    }
  }
  if (suffix) *tag = TagWithSuffix(*tag, *suffix);
}

// The encoding budget has no room for a text.
struct NoRoomToEncode : std::runtime_error {
  NoRoomToEncode() : std::runtime_error("the encoding budget is full") {}
};

}  // namespace

// A text whose strong form is to be made: its key, the parts of its
// answer (read again on the background thread) and its holds in the
// encoding budget and in the strong forms' share of it.
struct AnswerCoder::StrongJob {
  std::string tag;
  ContentCoding coding = ContentCoding::kIdentity;
  size_t text_bytes = 0;
  std::string body;
  std::shared_ptr<const AnswerFile> file;
  std::string tail;
  BudgetHold share;
  BudgetHold hold;
};

AnswerCoder::AnswerCoder(EncodedCache& cache, size_t encode_limit_bytes)
    : cache_(cache), encoding_(encode_limit_bytes), strong_share_(encode_limit_bytes / 2),
      background_(std::make_unique<BackgroundQueue>(kStrongQueueJobs)) {}

AnswerCoder::~AnswerCoder() = default;

bool AnswerCoder::QueueStrongForm(const EncodedCache::Key& key, size_t text_bytes, const HostAnswer& answer) const {
  auto job = std::make_shared<StrongJob>();
  job->share = BudgetHold(&strong_share_);
  job->hold = BudgetHold(&encoding_);
  if (!job->share.Grow(text_bytes) || !job->hold.Grow(text_bytes)) return false;
  job->tag = std::string(key.tag);
  job->coding = key.coding;
  job->text_bytes = text_bytes;
  job->body = answer.body;
  job->file = answer.file;
  job->tail = answer.tail;
  const std::atomic<bool>& stop = background_->stopping();
  return background_->TrySubmit([this, job, &stop] { MakeStrongForm(*job, stop); });
}

void AnswerCoder::MakeStrongForm(StrongJob& job, const std::atomic<bool>& stop) const {
  // The claim stays with the key whatever happens here, so that a text
  // whose form cannot be made or kept is not tried again at each answer.
  try {
    std::string text = std::move(job.body);
    if (job.file) AppendFile(job.file->descriptor, job.file->offset, job.file->length, &text);
    text.append(job.tail);
    job.file.reset();
    // The file may have been written since its answer was made: a form is
    // kept only for the bytes its tag names.
    if (text.size() != job.text_bytes || ContentTag(text) != job.tag) return;
    std::optional<std::string> form = EncodeStrong(job.coding, text, stop);
    if (!form) return;
    std::string().swap(text);
    if (cache_.KeepStrong({job.tag, job.coding}, job.text_bytes, std::move(*form))) {
      strong_kept_.fetch_add(1, std::memory_order_relaxed);
    }
  } catch (const std::exception&) {
    // Unread or unencoded: the fast form stays.
  }
}

void AddVaryAcceptEncoding(HeaderFields* headers) {
  std::string* vary = FindField(headers, "Vary");
  if (vary == nullptr) {
    headers->emplace_back("Vary", std::string(kAcceptEncoding));
    return;
  }
  // Already listed: nothing to add.
  std::string_view rest = *vary;
  while (!rest.empty()) {
    const size_t comma = rest.find(',');
    std::string_view item = rest.substr(0, comma);
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (SameName(item, kAcceptEncoding) || item == "*") return;
    rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
  }
  vary->append(vary->empty() ? "" : ", ").append(kAcceptEncoding);
}

bool AnswerCoder::WouldKeep(const ParsedRequest& request, int status, const HeaderFields& headers) const {
  if (status != 200 || !IsGetOrHead(request) || !IsFiltered(status, headers)) return false;
  if (FindHeader(headers, "Content-Encoding") != nullptr) return false;
  const std::string* tag = FindHeader(headers, "ETag");
  return tag != nullptr && IsStrongTag(*tag) && CodingFor(request) != ContentCoding::kIdentity;
}

void AnswerCoder::Apply(const ParsedRequest& request, HostAnswer* answer) const {
  // The collected text's hold goes back however the filter ends.
  const BudgetHold collected = std::move(answer->text_hold);
  if (answer->streamed || !IsFiltered(answer->status, answer->headers)) return;
  AddVaryAcceptEncoding(&answer->headers);
  if (FindHeader(answer->headers, "Content-Encoding") != nullptr) return;
  const ContentCoding coding = CodingFor(request);
  std::string* tag = FindField(&answer->headers, "ETag");
  const bool strong = tag != nullptr && IsStrongTag(*tag);

  if (answer->status == 304) {
    if (strong) NameMatchedForm(request, coding, tag);
    return;
  }
  if (coding == ContentCoding::kIdentity) return;
  if (!StatusHasBody(answer->status)) return;
  const size_t text_bytes = answer->body_bytes();
  if (text_bytes < kMinEncodedBytes || text_bytes > kMaxEncodedTextBytes) return;

  EncodedCache::Bytes encoded;
  EncodedCache::Found found;
  try {
    // The text is paid for in the encoding budget while its form is made
    // (a collected text was paid for as it came): one that does not fit
    // goes as it is.
    const size_t paid = collected.bytes();
    const auto make = [this, answer, coding, text_bytes, paid] {
      BudgetHold hold(&encoding_);
      if (text_bytes > paid && !hold.Grow(text_bytes - paid)) throw NoRoomToEncode();
      return Encode(coding, TextOf(*answer));
    };
    if (strong && answer->status == 200 && IsGetOrHead(request)) {
      const bool wants_strong = text_bytes <= kMaxStrongTextBytes && text_bytes <= strong_share_.capacity();
      encoded = cache_.GetOrMake({*tag, coding}, text_bytes, make, wants_strong ? &found : nullptr);
    } else {
      encoded = std::make_shared<const std::string>(make());
    }
  } catch (const std::exception&) {
    return;  // the text could not be read, encoded or paid for: it goes as it is
  }
  if (found.claimed_strong) {
    bool queued = false;
    try {
      queued = QueueStrongForm({*tag, coding}, text_bytes, *answer);
    } catch (const std::exception&) {
    }
    // Not queued: a later answer of the text claims it again.
    if (!queued) cache_.UnclaimStrong({*tag, coding}, text_bytes);
  }
  answer->shared_body = std::move(encoded);
  answer->body.clear();
  answer->file.reset();
  answer->tail.clear();
  // |tag| points into the fields: it changes before a field is added.
  if (strong) *tag = TagWithSuffix(*tag, TagSuffix(coding, found.strong));
  answer->headers.emplace_back("Content-Encoding", std::string(CodingName(coding)));
}

bool StreamCoder::Begin(int status, HeaderFields headers) {
  if (coder_.WouldKeep(request_, status, headers)) {
    collecting_ = true;
    status_ = status;
    headers_ = std::move(headers);
    return true;
  }
  if (!IsFiltered(status, headers)) return out_.Begin(status, std::move(headers));
  AddVaryAcceptEncoding(&headers);
  if (StatusHasBody(status) && FindHeader(headers, "Content-Encoding") == nullptr &&
      CodingFor(request_) == ContentCoding::kGzip) {
    gzip_ = std::make_unique<GzipStream>();
    headers.emplace_back("Content-Encoding", std::string(CodingName(ContentCoding::kGzip)));
    std::string* tag = FindField(&headers, "ETag");
    if (tag != nullptr && IsStrongTag(*tag)) *tag = TagWithSuffix(*tag, TagSuffix(ContentCoding::kGzip));
  }
  return out_.Begin(status, std::move(headers));
}

bool StreamCoder::Finish() {
  if (!gzip_) return true;
  try {
    const std::string rest = gzip_->Finish();
    gzip_.reset();
    return out_.Send(rest);
  } catch (const std::exception&) {
    return false;
  }
}

bool StreamCoder::PassOn() {
  collecting_ = false;
  if (IsFiltered(status_, headers_)) AddVaryAcceptEncoding(&headers_);
  std::string text;
  text.swap(text_);
  const bool sent = out_.Begin(status_, std::move(headers_)) && out_.Send(text);
  text_hold_.Release();  // the text is now |out_|'s
  return sent;
}

bool StreamCoder::Send(std::string_view bytes) {
  if (gzip_) {
    try {
      const std::string encoded = gzip_->Add(bytes);
      return encoded.empty() || out_.Send(encoded);
    } catch (const std::exception&) {
      return false;
    }
  }
  if (!collecting_) return out_.Send(bytes);
  if (bytes.size() > kMaxEncodedTextBytes - text_.size() || !text_hold_.Grow(bytes.size())) {
    return PassOn() && out_.Send(bytes);
  }
  text_.append(bytes);
  return true;
}

bool StreamCoder::SendFile(int descriptor, std::uint64_t offset, std::uint64_t length) {
  if (gzip_) {
    // The file's bytes pass through the encoder a piece at a time.
    constexpr std::uint64_t kPiece = 256u << 10;
    std::string piece;
    for (std::uint64_t at = 0; at < length; at += kPiece) {
      piece.clear();
      try {
        AppendFile(descriptor, offset + at, std::min(kPiece, length - at), &piece);
      } catch (const std::exception&) {
        return false;
      }
      if (!Send(piece)) return false;
    }
    return true;
  }
  if (!collecting_) return out_.SendFile(descriptor, offset, length);
  if (length > kMaxEncodedTextBytes - text_.size() || !text_hold_.Grow(static_cast<size_t>(length))) {
    return PassOn() && out_.SendFile(descriptor, offset, length);
  }
  try {
    AppendFile(descriptor, offset, length, &text_);
  } catch (const std::exception&) {
    return false;
  }
  return true;
}

}  // namespace orvel
