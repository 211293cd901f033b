#include "common/response.h"

#include <cstddef>
#include <cstring>
#include <limits>
#include <memory>
#include <string>
#include <utility>

#include "common/call_outcome.h"
#include "platform/host_api.h"
#include "platform/thread_annotations.h"

namespace rfe {

const char kJsonResponseHeaders[] =
    "Access-Control-Allow-Origin:*\r\nContent-Type: application/json;charset=UTF-8\r\n"
    "pragma: no-cache\r\n"
    "cache-control: no-cache\r\n"
    "Expires: 0\r\n\r\n";

BOOL SendResponseHeader(EXTENSION_CONTROL_BLOCK* request, const char* status, const char* headers) {
  return request->ServerSupportFunction(request->ConnID, HSE_REQ_SEND_RESPONSE_HEADER, const_cast<char*>(status),
                                        nullptr, reinterpret_cast<LPDWORD>(const_cast<char*>(headers)));
}

std::string JsonHeadersWithTag(std::string_view tag) {
  std::string headers(kJsonResponseHeaders, sizeof kJsonResponseHeaders - 1);
  if (tag.empty()) return headers;
  headers.insert(headers.size() - 2, "ETag: " + std::string(tag) + "\r\n");
  return headers;
}

std::unique_ptr<char[]> MakeUtf8JsonText(const CMyJsonObj* document) {
  if (document == nullptr) return nullptr;
  return document->CreateUTF8Json(true);
}

BOOL WriteResponseText(EXTENSION_CONTROL_BLOCK* request, const char* text) {
  DWORD length = static_cast<DWORD>(std::strlen(text));
  return request->WriteClient(request->ConnID, const_cast<char*>(text), &length, HSE_IO_SYNC);
}

BOOL FinishRequest(EXTENSION_CONTROL_BLOCK* request, bool success) {
  DWORD status = success ? HSE_STATUS_SUCCESS : HSE_STATUS_ERROR;
  return request->ServerSupportFunction(request->ConnID, HSE_REQ_DONE_WITH_SESSION, &status, nullptr, nullptr);
}

namespace {

// The header block of an answer: the fixed text itself when it has no tag,
// so that untagged answers build nothing.
class HeaderBlock {
 public:
  explicit HeaderBlock(std::string_view tag) : tagged_(tag.empty() ? std::string() : JsonHeadersWithTag(tag)) {}
  const char* Text() const { return tagged_.empty() ? kJsonResponseHeaders : tagged_.c_str(); }
  std::size_t Size() const { return tagged_.empty() ? sizeof kJsonResponseHeaders - 1 : tagged_.size(); }

 private:
  std::string tagged_;
};

// |status| with the document as its body.
void SendDocument(EXTENSION_CONTROL_BLOCK* request, const char* status, const CMyJsonObj* document,
                  std::string_view tag) {
  SendResponseHeader(request, status, HeaderBlock(tag).Text());
  const std::unique_ptr<char[]> body = MakeUtf8JsonText(document);
  if (body) WriteResponseText(request, body.get());
  FinishRequest(request, true);
}

// |status| with |utf8| as its body.
void SendText(EXTENSION_CONTROL_BLOCK* request, const char* status, const std::string& utf8, std::string_view tag) {
  SendResponseHeader(request, status, HeaderBlock(tag).Text());
  DWORD length = static_cast<DWORD>(utf8.size());
  request->WriteClient(request->ConnID, const_cast<char*>(utf8.data()), &length, HSE_IO_SYNC);
  FinishRequest(request, true);
}

// The error envelope of |message| as UTF-8 text.
std::string EnvelopeText(const COVString& message) {
  CMyJsonObj document;
  auto inner = std::make_unique<CMyJsonObj>();
  inner->AddItem("ErrorCode", 1);
  inner->AddItem("DisplayText", message);
  document.AddItem("Error", std::move(inner));
  return std::string(MakeUtf8JsonText(&document).get());
}

}  // namespace

void SendJsonResponse(EXTENSION_CONTROL_BLOCK* request, const CMyJsonObj* document, std::string_view tag) {
  SendDocument(request, "200 OK", document, tag);
}

void SendNotModified(EXTENSION_CONTROL_BLOCK* request, std::string_view tag) {
  std::string headers = JsonHeadersWithTag(tag);
  constexpr std::string_view kType = "Content-Type: application/json;charset=UTF-8\r\n";
  const std::size_t type = headers.find(kType);
  if (type != std::string::npos) headers.erase(type, kType.size());
  SendResponseHeader(request, "304 Not Modified", headers.c_str());
  FinishRequest(request, true);
}

void SendJsonText(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8, std::string_view tag) {
  SendText(request, "200 OK", utf8, tag);
}

void SendJsonFile(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8, HANDLE file, std::string_view tag) {
  if (!utf8.empty() && utf8.size() <= std::numeric_limits<DWORD>::max()) {
    const HeaderBlock headers(tag);
    HSE_TF_INFO info{};
    info.hFile = file;
    info.pszStatusCode = "200 OK";
    info.BytesToWrite = static_cast<DWORD>(utf8.size());
    info.Offset = 0;
    info.pHead = const_cast<char*>(headers.Text());
    info.HeadLength = static_cast<DWORD>(headers.Size());
    info.dwFlags = HSE_IO_SYNC | HSE_IO_SEND_HEADERS;
    // A host that cannot send the file refuses before anything goes out.
    if (request->ServerSupportFunction(request->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr)) {
      FinishRequest(request, true);
      return;
    }
  }
  SendJsonText(request, utf8, tag);
}

namespace {

// The envelopes of the error texts met last, built once and shared by every
// thread, so that a request that fails as one before it did (a client asking
// again for a project that is not there) is answered without building the
// document again.  One table for the process, not one per thread: a
// thread-local object with a destructor is destroyed at its thread's exit
// after the MinGW-w64 runtime has already freed its storage (the C++
// destructor then frees whatever another thread has since allocated there),
// so every thread-local object of the plug-in is trivially destructible.
class EnvelopeCache {
 public:
  std::shared_ptr<const std::string> For(const COVString& message) EXCLUDES(mutex_) {
    {
      MutexLock hold(mutex_);
      for (const Entry& entry : entries_) {
        if (entry.envelope && entry.message == message.str()) return entry.envelope;
      }
    }
    Entry made{message.str(), std::make_shared<const std::string>(EnvelopeText(message))};
    std::shared_ptr<const std::string> envelope = made.envelope;
    MutexLock hold(mutex_);
    entries_[next_] = std::move(made);
    next_ = (next_ + 1) % kEntries;
    return envelope;
  }

 private:
  // The messages are a few fixed texts: the table holds them all.
  static constexpr std::size_t kEntries = 16;
  struct Entry {
    std::string message;
    std::shared_ptr<const std::string> envelope;
  };
  Mutex mutex_;
  Entry entries_[kEntries] GUARDED_BY(mutex_);
  std::size_t next_ GUARDED_BY(mutex_) = 0;
};

// Never destroyed: request threads may still answer while the process exits.
EnvelopeCache& Envelopes() {
  static auto* cache = new EnvelopeCache;
  return *cache;
}

}  // namespace

void SendErrorResponse(EXTENSION_CONTROL_BLOCK* request, COVString message) {
  const std::shared_ptr<const std::string> envelope = Envelopes().For(message);
  NoteErrorEnvelope();
  SendJsonText(request, *envelope);
}

void SendPreconditionFailed(EXTENSION_CONTROL_BLOCK* request, COVString message, std::string_view tag) {
  SendText(request, "412 Precondition Failed", EnvelopeText(message), tag);
}

void SendBadRequest(EXTENSION_CONTROL_BLOCK* request) { ovSend400Error(request, "<H1>400 Bad1 Request</H1>"); }

}  // namespace rfe
