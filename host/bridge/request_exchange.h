// One HTTP exchange, seen by the plug-in through its request block.
//
// A RequestExchange owns an EXTENSION_CONTROL_BLOCK that describes one
// request and whose callbacks collect the plug-in's answer: the status and
// header block of HSE_REQ_SEND_RESPONSE_HEADER, the bytes of WriteClient,
// the file of HSE_REQ_TRANSMIT_FILE (see TransmitFile below), and the end
// that HSE_REQ_DONE_WITH_SESSION marks.  The block's ConnID
// points back at the exchange, so that the host functions that receive the
// block (ovGetPostData, ovSend400Error) find the request it belongs to.
//
// The request texts are those of the request target exactly as received:
// lpszPathInfo is the part before the first "?", lpszQueryString the part
// after it (null when the target has no "?").  Nothing is percent-decoded.
// GetServerVariable answers the variables of server_variables.h, with the
// contract of the host interface: the value and its NUL when the buffer
// holds them (and *size set to their size, the NUL included); else FALSE and, by the last
// error, ERROR_INSUFFICIENT_BUFFER with *size set to the size needed, or
// ERROR_INVALID_INDEX (*size 0) for a name without a value, or
// ERROR_INVALID_PARAMETER for a null name or size.
//
// The answer is collected whole and sent when the plug-in returns, unless
// the exchange has an AnswerStream and the body grows past
// kStreamThresholdBytes: then the head and everything written so far go
// to the stream, and every later write goes straight on to it (see
// answer_stream.h).  Once the session is done, further calls are refused.
// A second header call before the answer streams starts the answer anew
// (what was written is dropped), so that the client always receives one
// well-formed answer; once it streams, a second header or a page of the
// host's own (SendPage) breaks the stream instead: every later write
// fails, and the answer must not be sent as it stands (the server sends a
// page of its own in its place).
//
// A transmitted file is body like the bytes of WriteClient: a small one is
// read into the collected answer.  A larger one is held (PluginAnswer's
// file) until the plug-in writes more, when the answer streams with the
// file going to the stream without a copy; an answer that ends with it is
// sent whole by the connection, from the file.  The
// call is refused (nothing changed, nothing sent) unless it is synchronous,
// names an open regular file that holds every byte asked for, and fits
// what the exchange can do; the plug-in may then write the answer itself.
//
// An exchange serves one request on one thread; it is not thread-safe.
#ifndef HOST_BRIDGE_REQUEST_EXCHANGE_H_
#define HOST_BRIDGE_REQUEST_EXCHANGE_H_

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "host/http/answer_head.h"
#include "host/http/answer_stream.h"
#include "host/http/call_outcome.h"
#include "host/http/client_identity.h"
#include "platform/isapi.h"

namespace orvel {

struct PluginAnswer {
  int status = 0;  // 0 until a status has been set
  HeaderFields headers;
  std::string body;
  // A transmitted file that follows |body|, and what follows it; its
  // length is known, so the answer can name its whole length.
  std::shared_ptr<const AnswerFile> file;
  std::string tail;
};

class RequestExchange {
 public:
  // |body|, |stream| (null: the answer is always collected), |headers|
  // (the request's header fields; null: none) and |client| (who sent it;
  // null: unknown) must outlive the exchange.
  RequestExchange(std::string_view method, std::string_view target, std::string_view content_type,
                  const std::string& body, AnswerStream* stream = nullptr, const HeaderFields* headers = nullptr,
                  const ClientIdentity* client = nullptr);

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

  // What the plug-in told of the call (ORVEL_REQ_REPORT_OUTCOME): the last
  // report wins; a report with a size other than the info's is refused.
  const CallOutcome& outcome() const { return outcome_; }

  // True once the answer went to the stream: TakeAnswer() then holds only
  // its status.
  bool streamed() const { return streaming_; }
  // The body bytes handed to the stream.
  size_t streamed_bytes() const { return streamed_bytes_; }
  // The stream failed, or the answer was replaced after it began: what
  // the stream holds is not the answer.
  bool stream_broken() const { return stream_broken_; }

 private:
  static BOOL WINAPI GetServerVariableCallback(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI WriteClientCallback(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD reserved);
  static BOOL WINAPI ReadClientCallback(HCONN conn, LPVOID buffer, LPDWORD size);
  static BOOL WINAPI ServerSupportFunctionCallback(HCONN conn, DWORD request, LPVOID buffer, LPDWORD size,
                                                   LPDWORD data_type);

  // 0, or the error that the callback sets.
  DWORD GetServerVariable(LPSTR name, LPVOID buffer, LPDWORD size) const;
  bool SendHeader(const char* status_text, const char* header_block);
  bool Write(const void* data, DWORD size);
  bool TransmitFile(const HSE_TF_INFO* info);
  bool StartStream();
  bool Stream(std::string_view bytes);
  // Streams the answer held with its file, when there is one.
  bool StreamHeldFile();
  // Streams |length| bytes of |descriptor| from |offset|; false (and the
  // stream broken) when they do not all go.
  bool StreamFile(int descriptor, std::uint64_t offset, std::uint64_t length);

  EXTENSION_CONTROL_BLOCK block_;
  std::string method_;
  std::string path_;
  std::string query_;
  std::string content_type_;
  const std::string& body_;

  AnswerStream* const stream_;
  const HeaderFields* const headers_;
  const ClientIdentity* const client_;

  PluginAnswer answer_;
  CallOutcome outcome_;
  bool answered_ = false;
  bool done_ = false;
  bool streaming_ = false;
  bool stream_broken_ = false;
  size_t streamed_bytes_ = 0;
};

}  // namespace orvel

#endif  // HOST_BRIDGE_REQUEST_EXCHANGE_H_
