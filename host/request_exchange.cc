#include "host/request_exchange.h"

#include <cstring>
#include <limits>

namespace orvel {
namespace {

// The block's dwVersion: that of the host interface, 1.0 (major in the high word).
constexpr DWORD kBlockVersion = 1u << 16;

RequestExchange* ExchangeOf(HCONN conn) { return static_cast<RequestExchange*>(conn); }

DWORD ClampedSize(size_t size) {
  return size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(size);
}

}  // namespace

RequestExchange::RequestExchange(std::string_view method, std::string_view target, std::string_view content_type,
                                 const std::string& body, AnswerStream* stream)
    : method_(method), content_type_(content_type), body_(body), stream_(stream) {
  const size_t question = target.find('?');
  path_ = std::string(target.substr(0, question));
  const bool has_query = question != std::string_view::npos;
  if (has_query) query_ = std::string(target.substr(question + 1));

  std::memset(&block_, 0, sizeof block_);
  block_.cbSize = sizeof block_;
  block_.dwVersion = kBlockVersion;
  block_.ConnID = this;
  block_.dwHttpStatusCode = 200;
  block_.lpszMethod = method_.data();
  block_.lpszQueryString = has_query ? query_.data() : nullptr;
  block_.lpszPathInfo = path_.data();
  block_.lpszPathTranslated = nullptr;
  block_.cbTotalBytes = ClampedSize(body_.size());
  block_.cbAvailable = block_.cbTotalBytes;
  block_.lpbData = body_.empty() ? nullptr : reinterpret_cast<LPBYTE>(const_cast<char*>(body_.data()));
  block_.lpszContentType = content_type_.data();
  block_.GetServerVariable = &GetServerVariableCallback;
  block_.WriteClient = &WriteClientCallback;
  block_.ReadClient = &ReadClientCallback;
  block_.ServerSupportFunction = &ServerSupportFunctionCallback;
}

RequestExchange* RequestExchange::FromBlock(EXTENSION_CONTROL_BLOCK* block) {
  if (block == nullptr || block->ConnID == nullptr) return nullptr;
  RequestExchange* exchange = ExchangeOf(block->ConnID);
  return exchange->block() == block ? exchange : nullptr;
}

void RequestExchange::SendPage(int status, std::string html) {
  if (streaming_) {
    // Part of the answer is out already; a page cannot replace it.
    stream_broken_ = true;
    answered_ = true;
    done_ = true;
    return;
  }
  answer_.status = status;
  answer_.headers = {{"Content-Type", "text/html"}};
  answer_.body = std::move(html);
  answered_ = true;
  done_ = true;
}

bool RequestExchange::SendHeader(const char* status_text, const char* header_block) {
  if (done_) return false;
  if (streaming_) {
    // A new answer after part of one is out: what follows belongs to
    // neither, so the stream ends here, cut.
    stream_broken_ = true;
    return false;
  }
  const int status = status_text ? ParseStatusCode(status_text) : 200;
  answer_.status = status != 0 ? status : 500;
  answer_.headers = header_block ? ParseHeaderBlock(header_block) : HeaderFields();
  answer_.body.clear();
  answered_ = true;
  return true;
}

bool RequestExchange::Write(const void* data, DWORD size) {
  if (done_) return false;
  if (answer_.status == 0) answer_.status = 200;
  answered_ = true;
  const std::string_view bytes(static_cast<const char*>(data), size);
  if (streaming_) return Stream(bytes);
  // What is collected never passes the threshold, and a write is at most
  // 4 GiB: the sum cannot wrap.
  if (stream_ != nullptr && answer_.body.size() + bytes.size() > kStreamThresholdBytes) {
    if (!StartStream()) return false;
    return Stream(bytes);
  }
  answer_.body.append(bytes);
  return true;
}

// The head and what was collected go out; the body is given back.
bool RequestExchange::StartStream() {
  streaming_ = true;
  std::string collected;
  collected.swap(answer_.body);
  if (!stream_->Begin(answer_.status, std::move(answer_.headers))) {
    stream_broken_ = true;
    return false;
  }
  answer_.headers.clear();
  return Stream(collected);
}

bool RequestExchange::Stream(std::string_view bytes) {
  if (stream_broken_) return false;
  if (bytes.empty()) return true;
  if (!stream_->Send(bytes)) {
    stream_broken_ = true;
    return false;
  }
  streamed_bytes_ += bytes.size();
  return true;
}

// Server variables are not offered: the plug-in reads its request through
// the block's texts and ovGetPostData.
BOOL WINAPI RequestExchange::GetServerVariableCallback(HCONN, LPSTR, LPVOID, LPDWORD size) {
  if (size != nullptr) *size = 0;
  return FALSE;
}

BOOL WINAPI RequestExchange::WriteClientCallback(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD) {
  if (conn == nullptr || bytes == nullptr || (buffer == nullptr && *bytes != 0)) return FALSE;
  return ExchangeOf(conn)->Write(buffer, *bytes) ? TRUE : FALSE;
}

// The body is handed over whole by ovGetPostData; there is nothing to read.
BOOL WINAPI RequestExchange::ReadClientCallback(HCONN, LPVOID, LPDWORD size) {
  if (size != nullptr) *size = 0;
  return FALSE;
}

BOOL WINAPI RequestExchange::ServerSupportFunctionCallback(HCONN conn, DWORD request, LPVOID buffer, LPDWORD,
                                                           LPDWORD data_type) {
  if (conn == nullptr) return FALSE;
  RequestExchange* exchange = ExchangeOf(conn);
  switch (request) {
    case HSE_REQ_SEND_RESPONSE_HEADER:
      return exchange->SendHeader(static_cast<const char*>(buffer), reinterpret_cast<const char*>(data_type))
                 ? TRUE
                 : FALSE;
    case HSE_REQ_DONE_WITH_SESSION:
      if (exchange->answer_.status == 0) exchange->answer_.status = 200;
      exchange->answered_ = true;
      exchange->done_ = true;
      return TRUE;
    default:
      return FALSE;
  }
}

}  // namespace orvel
