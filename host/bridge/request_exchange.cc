#include "host/bridge/request_exchange.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>

#include "host/http/html_pages.h"
#include "host/bridge/server_variables.h"

namespace orvel {
namespace {

// The block's dwVersion: that of the host interface, 1.0 (major in the high word).
constexpr DWORD kBlockVersion = 1u << 16;

RequestExchange* ExchangeOf(HCONN conn) { return static_cast<RequestExchange*>(conn); }

DWORD ClampedSize(size_t size) {
  return size > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : static_cast<DWORD>(size);
}

// The |size| bytes at |data|, none when it is null.
std::string_view BytesAt(const void* data, DWORD size) {
  return data == nullptr ? std::string_view() : std::string_view(static_cast<const char*>(data), size);
}

}  // namespace

AnswerFile::~AnswerFile() { ::close(descriptor); }

RequestExchange::RequestExchange(std::string_view method, std::string_view target, std::string_view content_type,
                                 const std::string& body, AnswerStream* stream, const HeaderFields* headers,
                                 const ClientIdentity* client)
    : method_(method), content_type_(content_type), body_(body), stream_(stream), headers_(headers), client_(client) {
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
  answer_.headers = StatusPageFields();
  answer_.body = std::move(html);
  answer_.file.reset();
  answer_.tail.clear();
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
  answer_.file.reset();
  answer_.tail.clear();
  answered_ = true;
  return true;
}

bool RequestExchange::Write(const void* data, DWORD size) {
  if (done_) return false;
  if (answer_.status == 0) answer_.status = 200;
  answered_ = true;
  const std::string_view bytes(static_cast<const char*>(data), size);
  if (!StreamHeldFile()) return false;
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

bool RequestExchange::StreamHeldFile() {
  if (!answer_.file) return true;
  const std::shared_ptr<const AnswerFile> file = std::move(answer_.file);
  std::string tail;
  tail.swap(answer_.tail);
  if (!StartStream() || !StreamFile(file->descriptor, file->offset, file->length)) return false;
  return Stream(tail);
}

bool RequestExchange::StreamFile(int descriptor, std::uint64_t offset, std::uint64_t length) {
  if (stream_broken_ || !stream_->SendFile(descriptor, offset, length)) {
    stream_broken_ = true;
    return false;
  }
  streamed_bytes_ += static_cast<size_t>(length);
  return true;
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

bool RequestExchange::TransmitFile(const HSE_TF_INFO* info) {
  if (done_ || info == nullptr || stream_broken_) return false;
  const bool send_headers = (info->dwFlags & HSE_IO_SEND_HEADERS) != 0;
  // Only the synchronous form: the call returns once the bytes are out, and
  // there is no completion to call.
  if ((info->dwFlags & HSE_IO_ASYNC) != 0) return false;
  const int descriptor = DescriptorOf(info->hFile);
  struct stat st;
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode)) return false;
  const std::uint64_t file_size = static_cast<std::uint64_t>(st.st_size);
  const std::uint64_t offset = info->Offset;
  if (offset > file_size) return false;
  const std::uint64_t length = info->BytesToWrite == 0 ? file_size - offset : info->BytesToWrite;
  if (length > file_size - offset) return false;  // the file lacks bytes it was told to hold
  if (send_headers && streaming_) return false;  // a second head would cut the answer
  const std::string_view head = BytesAt(info->pHead, info->HeadLength);
  const std::string_view tail = BytesAt(info->pTail, info->TailLength);

  // A file held before goes first, unless a new head drops it.
  if (!send_headers && !StreamHeldFile()) return false;
  const std::string_view before = send_headers ? std::string_view() : head;
  // A new head drops what was collected, as HSE_REQ_SEND_RESPONSE_HEADER does.
  const std::uint64_t collected = (send_headers ? 0 : answer_.body.size()) + before.size() + tail.size();
  const bool collect = !streaming_ && (stream_ == nullptr || collected + length <= kStreamThresholdBytes);
  std::string bytes;
  // A file too large to collect is held on a descriptor of the answer's
  // own: the plug-in may close its own once the call returns.
  std::shared_ptr<const AnswerFile> held;
  if (!collect && !streaming_) {
    const int own = ::fcntl(descriptor, F_DUPFD_CLOEXEC, 0);
    if (own < 0) return false;
    held = std::make_shared<const AnswerFile>(own, offset, length);
  }
  if (collect) {
    // Small enough to collect: its bytes are read into the answer, before
    // anything changes, so that a failed read leaves the answer as it was.
    bytes.resize(static_cast<size_t>(length));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = ::pread(descriptor, bytes.data() + got, bytes.size() - got, static_cast<off_t>(offset + got));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) return false;
      got += static_cast<size_t>(n);
    }
  }

  if (send_headers) {
    // The header block as HSE_REQ_SEND_RESPONSE_HEADER takes it, NUL-ended
    // or not.
    const std::string block(head.substr(0, head.find('\0')));
    if (!SendHeader(info->pszStatusCode, block.c_str())) return false;
  } else {
    if (answer_.status == 0) answer_.status = 200;
    answered_ = true;
  }
  if (collect) {
    answer_.body.append(before).append(bytes).append(tail);
    return true;
  }
  if (held) {
    answer_.body.append(before);
    answer_.file = std::move(held);
    answer_.tail = std::string(tail);
    return true;
  }
  if (!streaming_ && !StartStream()) return false;
  if (!Stream(before) || (length > 0 && !StreamFile(descriptor, offset, length))) return false;
  return Stream(tail);
}

DWORD RequestExchange::GetServerVariable(LPSTR name, LPVOID buffer, LPDWORD size) const {
  static const HeaderFields kNoHeaders;
  const std::optional<std::string> value = ServerVariable(name, method_, headers_ ? *headers_ : kNoHeaders, client_);
  if (!value || value->size() >= std::numeric_limits<DWORD>::max()) {
    *size = 0;
    return ERROR_INVALID_INDEX;
  }
  const DWORD needed = static_cast<DWORD>(value->size() + 1);
  const bool fits = buffer != nullptr && *size >= needed;
  *size = needed;
  if (!fits) return ERROR_INSUFFICIENT_BUFFER;
  std::memcpy(buffer, value->c_str(), needed);
  return 0;
}

// The last error is set as the callback's last step, after the value's
// storage is released: nothing runs between it and the plug-in's read.
BOOL WINAPI RequestExchange::GetServerVariableCallback(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  if (conn == nullptr || name == nullptr || size == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const DWORD error = ExchangeOf(conn)->GetServerVariable(name, buffer, size);
  if (error == 0) return TRUE;
  SetLastError(error);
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
    case HSE_REQ_TRANSMIT_FILE:
      return exchange->TransmitFile(static_cast<const HSE_TF_INFO*>(buffer)) ? TRUE : FALSE;
    case ORVEL_REQ_REPORT_OUTCOME: {
      const auto* info = static_cast<const ORVEL_OUTCOME_INFO*>(buffer);
      if (info == nullptr || info->cbSize != sizeof(ORVEL_OUTCOME_INFO)) return FALSE;
      exchange->outcome_ = {true, info->fError != 0, info->fError != 0 ? info->dwErrorPosition : 0};
      return TRUE;
    }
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
