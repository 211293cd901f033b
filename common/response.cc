#include "common/response.h"

#include <cstring>
#include <limits>
#include <string>

#include "platform/host_api.h"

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

void SendJsonResponse(EXTENSION_CONTROL_BLOCK* request, const CMyJsonObj* document) {
  SendResponseHeader(request, "200 OK", kJsonResponseHeaders);
  const std::unique_ptr<char[]> body = MakeUtf8JsonText(document);
  if (body) WriteResponseText(request, body.get());
  FinishRequest(request, true);
}

void SendJsonText(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8) {
  SendResponseHeader(request, "200 OK", kJsonResponseHeaders);
  DWORD length = static_cast<DWORD>(utf8.size());
  request->WriteClient(request->ConnID, const_cast<char*>(utf8.data()), &length, HSE_IO_SYNC);
  FinishRequest(request, true);
}

void SendJsonFile(EXTENSION_CONTROL_BLOCK* request, const std::string& utf8, HANDLE file) {
  if (!utf8.empty() && utf8.size() <= std::numeric_limits<DWORD>::max()) {
    HSE_TF_INFO info{};
    info.hFile = file;
    info.pszStatusCode = "200 OK";
    info.BytesToWrite = static_cast<DWORD>(utf8.size());
    info.Offset = 0;
    info.pHead = const_cast<char*>(kJsonResponseHeaders);
    info.HeadLength = static_cast<DWORD>(sizeof kJsonResponseHeaders - 1);
    info.dwFlags = HSE_IO_SYNC | HSE_IO_SEND_HEADERS;
    // A host that cannot send the file refuses before anything goes out.
    if (request->ServerSupportFunction(request->ConnID, HSE_REQ_TRANSMIT_FILE, &info, nullptr, nullptr)) {
      FinishRequest(request, true);
      return;
    }
  }
  SendJsonText(request, utf8);
}

void SendErrorResponse(EXTENSION_CONTROL_BLOCK* request, COVString message) {
  // The messages are a few fixed texts: each thread keeps the envelope of
  // its last one, so that a request that fails as the one before it did (a
  // client asking again for a project that is not there) is answered
  // without building the document again.
  thread_local std::string last_message;
  thread_local std::string last_envelope;
  if (last_envelope.empty() || message.str() != last_message) {
    CMyJsonObj document;
    auto inner = std::make_unique<CMyJsonObj>();
    inner->AddItem("ErrorCode", 1);
    inner->AddItem("DisplayText", message);
    document.AddItem("Error", std::move(inner));
    std::string envelope(MakeUtf8JsonText(&document).get());
    std::string text = message.str();
    // Both or neither: swaps do not throw.
    last_envelope.swap(envelope);
    last_message.swap(text);
  }
  SendJsonText(request, last_envelope);
}

void SendBadRequest(EXTENSION_CONTROL_BLOCK* request) { ovSend400Error(request, "<H1>400 Bad1 Request</H1>"); }

}  // namespace rfe
