// An in-process host for tests: it defines the host functions that the
// plug-in imports and records every callback of a request in order.
//
// A TestRequest owns one request block.  Its ConnID points back at it, so
// the callbacks and ovGetPostData find the request they belong to.  The
// host's log, clock and depots are process-wide and reset by ResetTestHost.
#ifndef TESTS_SUPPORT_TEST_HOST_H_
#define TESTS_SUPPORT_TEST_HOST_H_

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/isapi.h"

struct HostEvent {
  enum Kind { kHeader, kWrite, kDone, kBadRequest, kTransmit, kOutcome };
  Kind kind;
  std::string status;   // kHeader: the status text
  // kHeader: the header block; kWrite: the bytes; kBadRequest: the HTML;
  // kTransmit: the bytes read from the transmitted file
  std::string text;
  DWORD byte_count = 0; // kWrite: the count the plug-in passed; kOutcome: the command
  DWORD flags = 0;      // kWrite: the flags; kDone: the status word; kOutcome: the error position (0: no error)
};

class TestRequest {
 public:
  TestRequest(std::optional<std::string> path, std::optional<std::string> query = std::nullopt,
              std::optional<std::string> body = std::nullopt);
  ~TestRequest();
  TestRequest(const TestRequest&) = delete;
  TestRequest& operator=(const TestRequest&) = delete;

  EXTENSION_CONTROL_BLOCK* block() { return &block_; }

  const std::vector<HostEvent>& events() const { return events_; }
  // The answer as the client would see it.
  std::string Status() const;   // of the first header call, or "400" after ovSend400Error
  std::string Headers() const;  // of the first header call
  std::string Body() const;     // all written and transmitted bytes in order
  bool Finished() const;        // a done-with-session call with HSE_STATUS_SUCCESS came last
  int PostDataCalls() const { return post_data_calls_; }

  // Called at the start of every callback of this request with the event's
  // kind; a test throws from it to raise an exception inside the host.
  std::function<void(HostEvent::Kind)> on_callback;
  // Called when the plug-in fetches the body.
  std::function<void()> on_post_data;
  // False: a write is recorded with its byte count but without its bytes, so
  // that a benchmark of the plug-in's memory does not count a copy of them.
  bool keep_written_bytes = true;
  // True: HSE_REQ_TRANSMIT_FILE is served (on POSIX), recorded as the head
  // it carries (kHeader) and the file's bytes (kTransmit).  False: it is
  // refused, as by a host without it.  Other unknown requests are refused.
  bool transmit_files = false;

  // The server variables that GetServerVariable answers, with ISAPI's
  // rules (a name it does not know, or a buffer too small: FALSE, the size
  // needed in the size word).  A request starts as the environment's
  // RFE_TEST_HOST_VARIABLES says: unset or "absent", no GetServerVariable
  // at all (a host without it); otherwise "NAME=VALUE" pairs separated by
  // ";" (none: the function is there and knows no variable).
  void OfferServerVariables(std::map<std::string, std::string> variables);
  void WithdrawServerVariables();
  // Offers ORVEL_CONDITIONAL=1 and |variables| (such as HTTP_IF_MATCH).
  void OfferConditionalRequests(std::map<std::string, std::string> variables = {});
  const std::map<std::string, std::string>& server_variables() const { return server_variables_; }
  int ServerVariableCalls() const { return server_variable_calls_; }
  void CountServerVariableCall() { ++server_variable_calls_; }

  // Used by the host functions.
  static TestRequest* From(HCONN conn) { return static_cast<TestRequest*>(conn); }
  void Record(HostEvent event);
  char* TakeBodyCopy();

 private:
  std::optional<std::string> path_, query_, body_;
  EXTENSION_CONTROL_BLOCK block_{};
  std::vector<HostEvent> events_;
  int post_data_calls_ = 0;
  std::map<std::string, std::string> server_variables_;
  int server_variable_calls_ = 0;
};

// The host's process-wide state.
void ResetTestHost();
std::vector<std::string> HostLogLines();  // every ovOutputLog text, in order, as passed
void SetHostTime(int year, int month, int day, int hour, int minute, int second);
// Project P of depot |name| is the directory |dir|/P (code page text).
void SetHostDepot(const std::string& name, const std::string& dir);
// ovGetDepotPrjPath answers |reported| (verbatim) for this depot and project.
void SetHostProjectPath(const std::string& depot, const std::string& project, const std::string& reported);
int DepotLookups();  // calls of ovGetDepotPrjPath since the reset

// The answer record: when the environment names a file in
// RFE_ANSWER_RECORD, every request appends to it, when it ends, what the
// host saw of it (tests/support/answer_record.h reads the file).  Only the
// test programs' host keeps it (built with RFE_ANSWER_RECORDING).  |text| is
// replaced by a fixed mark wherever it occurs in a recorded answer, until
// it is unmasked: the temporary directories that answers may name.
void MaskInAnswerRecord(const std::string& text);
void UnmaskInAnswerRecord(const std::string& text);

#endif  // TESTS_SUPPORT_TEST_HOST_H_
