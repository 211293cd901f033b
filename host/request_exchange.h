// One HTTP exchange, seen by the plug-in through its request block.
//
// A RequestExchange owns an EXTENSION_CONTROL_BLOCK that describes one
// request and whose callbacks collect the plug-in's answer: the status and
// header block of HSE_REQ_SEND_RESPONSE_HEADER, the bytes of WriteClient,
// and the end that HSE_REQ_DONE_WITH_SESSION marks.  The block's ConnID
// points back at the exchange, so that the host functions that receive the
// block (ovGetPostData, ovSend400Error) find the request it belongs to.
//
// The request texts are those of the request target exactly as received:
// lpszPathInfo is the part before the first "?", lpszQueryString the part
// after it (null when the target has no "?").  Nothing is percent-decoded.
//
// The answer is collected whole and sent when the plug-in returns.  Once
// the session is done, further calls are refused.  A second header call
// before that starts the answer anew (what was written is dropped), so that
// the client always receives one well-formed answer.
//
// An exchange serves one request on one thread; it is not thread-safe.
#ifndef HOST_REQUEST_EXCHANGE_H_
#define HOST_REQUEST_EXCHANGE_H_

#include <string>
#include <string_view>

#include "host/answer_head.h"
#include "platform/isapi.h"

namespace orvel {

struct PluginAnswer {
  int status = 0;  // 0 until a status has been set
  HeaderFields headers;
  std::string body;
};

class RequestExchange {
 public:
  // |body| must outlive the exchange.
  RequestExchange(std::string_view method, std::string_view target, std::string_view content_type,
                  const std::string& body);

  RequestExchange(const RequestExchange&) = delete;
  RequestExchange& operator=(const RequestExchange&) = delete;

  EXTENSION_CONTROL_BLOCK* block() { return &block_; }

  // The exchange that |block| belongs to, or null when it is none's.
  static RequestExchange* FromBlock(EXTENSION_CONTROL_BLOCK* block);

  const std::string& body() const { return body_; }

  // True once the plug-in has sent a header, written bytes or ended the
  // session.
  bool answered() const { return answered_; }

  // Replaces whatever the answer holds with a page of the host's own and
  // ends the session.
  void SendPage(int status, std::string html);

  PluginAnswer TakeAnswer() { return std::move(answer_); }

 private:
  static BOOL WINAPI GetServerVariableCallback(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI WriteClientCallback(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  static BOOL WINAPI ReadClientCallback(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI ServerSupportFunctionCallback(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                                   LPDWORD data_type);

  bool SendHeader(const char* status_text, const char* header_block);
  bool Write(const void* data, DWORD size);

  EXTENSION_CONTROL_BLOCK block_;
  std::string method_;
  std::string path_;
  std::string query_;
  std::string content_type_;
  const std::string& body_;

  PluginAnswer answer_;
  bool answered_ = false;
  bool done_ = false;
};

}  // namespace orvel

#endif  // HOST_REQUEST_EXCHANGE_H_
