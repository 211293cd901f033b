/*
 * Plays the web server's side of a plug-in call and keeps what the plug-in did for tests to
 * inspect. A request fills its control block with pointers to the callbacks here; each callback
 * turns its connection handle back into the request and appends an event to its list. Status,
 * headers, body and completion are then worked out from that list on demand. The log, clock,
 * depots and masks live in one process-wide state behind a mutex, while a request's own events and
 * counters have no lock.
 */
#include "tests/support/test_host.h"

#if !defined(_WIN32)
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <fstream>
#include <mutex>
#include <set>

#include "platform/host_api.h"
#if defined(RFE_ANSWER_RECORDING)
#include <gtest/gtest.h>

#include "tests/support/answer_record.h"
#endif

namespace {

// The mutex guards all the other members. It is not recursive, so a function that holds it must
// not call another one here that locks it too.
struct HostState {
  std::mutex mutex;
  std::vector<std::string> log;
  // ResetTestHost restores this same time from its own copy of the numbers, so the two must be
  // changed together.
  int time[6] = {2026, 3, 18, 14, 5, 2};
  std::map<std::string, std::string> depots;
  std::map<std::pair<std::string, std::string>, std::string> reported;
  int depot_lookups = 0;
  // A multiset, because the same text may be masked twice and must then stay masked until it has
  // been unmasked twice.
  std::multiset<std::string> masked;  // texts the answer record replaces
};

HostState& State() {
  // Built on first use, so it is ready even for a caller that runs during static initialization.
  static HostState state;
  return state;
}

// GetServerVariable as ISAPI defines it: the value with its NUL when it
// fits, else FALSE with the size needed; FALSE for a name it does not know.
BOOL WINAPI HostGetServerVariable(HCONN conn, LPSTR name, LPVOID buffer, LPDWORD size) {
  TestRequest* request = TestRequest::From(conn);
  request->CountServerVariableCall();
  const auto found = name == nullptr ? request->server_variables().end() : request->server_variables().find(name);
  if (found == request->server_variables().end() || size == nullptr) {
#if defined(_WIN32)
    SetLastError(ERROR_INVALID_INDEX);
#endif
    return FALSE;
  }
  // The size counts the terminating NUL: the value "1" needs 2 bytes, so a size word of 1 gives
  // FALSE and comes back as 2.
  const DWORD needed = static_cast<DWORD>(found->second.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
#if defined(_WIN32)
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
#endif
    return FALSE;
  }
  std::memcpy(buffer, found->second.c_str(), needed);
  *size = needed;
  return TRUE;
}

// The variables RFE_TEST_HOST_VARIABLES offers; false when it offers no
// GetServerVariable.
bool VariablesOfEnvironment(std::map<std::string, std::string>& variables) {
  const char* setting = std::getenv("RFE_TEST_HOST_VARIABLES");
  // An empty setting is not the same as an unset one: it skips the loop below and returns true
  // with no variables.
  if (setting == nullptr || std::strcmp(setting, "absent") == 0) return false;
  std::string rest = setting;
  while (!rest.empty()) {
    const std::size_t end = rest.find(';');
    const std::string pair = rest.substr(0, end);
    const std::size_t equals = pair.find('=');
    // Splits at the first "=", so "A=b=c" sets A to "b=c". A piece without "=" is skipped, and a
    // repeated name keeps its last value.
    if (equals != std::string::npos) variables[pair.substr(0, equals)] = pair.substr(equals + 1);
    // After the last pair |end| is npos, and npos + 1 wraps to 0: without this test substr would
    // return the same text again and the loop would not end.
    rest = end == std::string::npos ? std::string() : rest.substr(end + 1);
  }
  return true;
}

#if defined(RFE_ANSWER_RECORDING)
// Appends the request's block to the answer record.  The masked texts are
// replaced before a long text is hashed, so that the record does not
// depend on where the temporary directories are.
void RecordAnswer(const std::vector<HostEvent>& events) {
  const char* file = std::getenv("RFE_ANSWER_RECORD");
  if (file == nullptr || *file == '\0') return;
  HostState& s = State();
  std::vector<std::string> masks;
  {
    // The masks are copied so that the lock is not held during the replacing and formatting below.
    std::lock_guard<std::mutex> lock(s.mutex);
    masks.assign(s.masked.begin(), s.masked.end());
  }
  // Longer texts first, so that a directory inside another is masked whole.
  std::sort(masks.begin(), masks.end(), [](const std::string& a, const std::string& b) { return a.size() > b.size(); });
  const auto text = [&masks](std::string raw) {
    for (const std::string& mask : masks) {
      // The search resumes after the 5 characters of the mark, so inserted text is not searched
      // again. An empty mask must be skipped: it matches everywhere, and each replacement would
      // only make the text longer.
      for (std::size_t at = raw.find(mask); !mask.empty() && at != std::string::npos; at = raw.find(mask, at + 5)) {
        raw.replace(at, mask.size(), "<tmp>");
      }
    }
    return RecordText(raw);
  };
  const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string block = "@ " + (test ? std::string(test->test_suite_name()) + "." + test->name() : "(none)") + "\n";
  for (const HostEvent& e : events) {
    switch (e.kind) {
      case HostEvent::kHeader:
        block += "H " + text(e.status) + "\nh " + text(e.text) + "\n";
        break;
      case HostEvent::kWrite:
        block += "W " + text(e.text) + "\n";
        break;
      case HostEvent::kTransmit:
        block += "T " + text(e.text) + "\n";
        break;
      case HostEvent::kDone:
        block += "D " + std::to_string(e.flags) + "\n";
        break;
      case HostEvent::kBadRequest:
        block += "B " + text(e.text) + "\n";
        break;
      case HostEvent::kOutcome:  // told to the host, no part of the answer
        break;
    }
  }
  block += ".\n";
  // The lock keeps the blocks of requests that end on different threads from mixing. The temporary
  // stream is flushed and closed at the end of its statement, while the lock is still held.
  std::lock_guard<std::mutex> lock(s.mutex);
  std::ofstream(file, std::ios::binary | std::ios::app) << block;
}
#endif

BOOL WINAPI HostWriteClient(HCONN conn, LPVOID buffer, LPDWORD bytes, DWORD flags) {
  TestRequest* request = TestRequest::From(conn);
  // The hook runs before the event is recorded, so a callback that throws here leaves no trace in
  // events(). The fault guard tests count on this.
  if (request->on_callback) request->on_callback(HostEvent::kWrite);
  HostEvent event{HostEvent::kWrite, "",
                  request->keep_written_bytes ? std::string(static_cast<const char*>(buffer), *bytes) : std::string(),
                  *bytes, flags};
  request->Record(std::move(event));
  return TRUE;
}

// Serves HSE_REQ_TRANSMIT_FILE as a host does: refused unless the whole
// range can be read.
BOOL TransmitFile(TestRequest* request, const HSE_TF_INFO* info) {
#if defined(_WIN32)
  (void)request;
  (void)info;
  return FALSE;
#else
  const int descriptor = DescriptorOf(info->hFile);
  struct stat st;
  // The order matters: |st| is filled only once the descriptor has proved valid. An offset equal
  // to the file size is accepted and gives an empty transfer.
  if (descriptor < 0 || ::fstat(descriptor, &st) != 0 || !S_ISREG(st.st_mode) || info->Offset > st.st_size) {
    return FALSE;
  }
  // A count of 0 means the rest of the file: 100 bytes from offset 40 give 60. Asking for 80 bytes
  // there makes pread return 60, and the call is refused before anything is recorded.
  const size_t length = info->BytesToWrite == 0 ? static_cast<size_t>(st.st_size - info->Offset) : info->BytesToWrite;
  std::string bytes(length, '\0');
  if (::pread(descriptor, bytes.data(), length, info->Offset) != static_cast<ssize_t>(length)) return FALSE;
  if (request->on_callback) request->on_callback(HostEvent::kTransmit);
  const std::string head = info->pHead ? std::string(static_cast<const char*>(info->pHead), info->HeadLength) : "";
  // With this flag the head is the response header, which Status() and Headers() must find;
  // without it the head is plain bytes that belong to Body(). Head, file and tail are recorded in
  // sending order, because Body() joins the events as they come.
  if ((info->dwFlags & HSE_IO_SEND_HEADERS) != 0) {
    request->Record({HostEvent::kHeader, info->pszStatusCode ? info->pszStatusCode : "", head, 0, 0});
  } else if (!head.empty()) {
    request->Record({HostEvent::kWrite, "", head, info->HeadLength, info->dwFlags});
  }
  request->Record({HostEvent::kTransmit, "", std::move(bytes), static_cast<DWORD>(length), info->dwFlags});
  if (info->pTail != nullptr && info->TailLength > 0) {
    request->Record({HostEvent::kWrite, "", std::string(static_cast<const char*>(info->pTail), info->TailLength),
                     info->TailLength, info->dwFlags});
  }
  return TRUE;
#endif
}

BOOL WINAPI HostServerSupportFunction(HCONN conn, DWORD code, LPVOID buffer, LPDWORD /*size*/, LPDWORD data_type) {
  TestRequest* request = TestRequest::From(conn);
  if (code == HSE_REQ_TRANSMIT_FILE) {
    return request->transmit_files ? TransmitFile(request, static_cast<const HSE_TF_INFO*>(buffer)) : FALSE;
  }
  if (code == HSE_REQ_SEND_RESPONSE_HEADER) {
    if (request->on_callback) request->on_callback(HostEvent::kHeader);
    // For this request code the data type argument carries the header text rather than a DWORD,
    // hence the cast.
    request->Record({HostEvent::kHeader, static_cast<const char*>(buffer),
                     data_type ? reinterpret_cast<const char*>(data_type) : "", 0, 0});
  } else if (code == ORVEL_REQ_REPORT_OUTCOME) {
    const auto* info = static_cast<const ORVEL_OUTCOME_INFO*>(buffer);
    request->Record({HostEvent::kOutcome, "", info->fError ? "error" : "", info->dwCommand, info->dwErrorPosition});
  } else if (code == HSE_REQ_DONE_WITH_SESSION) {
    if (request->on_callback) request->on_callback(HostEvent::kDone);
    request->Record({HostEvent::kDone, "", "", 0, *static_cast<DWORD*>(buffer)});
  } else {
    return FALSE;
  }
  return TRUE;
}

}  // namespace

TestRequest::TestRequest(std::optional<std::string> path, std::optional<std::string> query,
                         std::optional<std::string> body)
    : path_(std::move(path)), query_(std::move(query)), body_(std::move(body)) {
  // The block points into the strings held by this object, so they must be neither reassigned nor
  // moved while the plug-in uses it. A missing path or query becomes a null pointer, an empty one
  // a pointer to "". The body is not in the block; the plug-in gets it through ovGetPostData.
  block_.cbSize = sizeof(block_);
  block_.ConnID = this;
  block_.lpszPathInfo = path_ ? path_->data() : nullptr;
  block_.lpszQueryString = query_ ? query_->data() : nullptr;
  block_.WriteClient = HostWriteClient;
  block_.ServerSupportFunction = HostServerSupportFunction;
  std::map<std::string, std::string> variables;
  if (VariablesOfEnvironment(variables)) OfferServerVariables(std::move(variables));
}

TestRequest::~TestRequest() {
#if defined(RFE_ANSWER_RECORDING)
  // The masks are read at this moment, so a text must stay masked until the requests that mention
  // it are destroyed. A request without events leaves no block.
  if (!events_.empty()) RecordAnswer(events_);
#endif
}

void TestRequest::OfferServerVariables(std::map<std::string, std::string> variables) {
  // Replaces the whole set, including variables that came from the environment.
  server_variables_ = std::move(variables);
  block_.GetServerVariable = HostGetServerVariable;
}

void TestRequest::WithdrawServerVariables() {
  server_variables_.clear();
  block_.GetServerVariable = nullptr;
}

void TestRequest::OfferConditionalRequests(std::map<std::string, std::string> variables) {
  // Overwrites an entry of this name that the caller passed.
  variables.insert_or_assign("ORVEL_CONDITIONAL", std::string(1, '1'));
  OfferServerVariables(std::move(variables));
}

void TestRequest::Record(HostEvent event) { events_.push_back(std::move(event)); }

char* TestRequest::TakeBodyCopy() {
  // Counted before the hook runs, so a fetch that throws is counted too.
  ++post_data_calls_;
  if (on_post_data) on_post_data();
  if (!body_) return nullptr;
  // The caller owns the copy, which comes from new[]. An empty body gives a one-byte "" and only a
  // missing one gives null.
  char* copy = new char[body_->size() + 1];
  std::memcpy(copy, body_->data(), body_->size());
  copy[body_->size()] = '\0';
  return copy;
}

std::string TestRequest::Status() const {
  // The first matching event decides: a 400 sent after a header does not change the status.
  for (const HostEvent& e : events_) {
    if (e.kind == HostEvent::kHeader) return e.status;
    if (e.kind == HostEvent::kBadRequest) return "400";
  }
  return "";
}

std::string TestRequest::Headers() const {
  for (const HostEvent& e : events_) {
    if (e.kind == HostEvent::kHeader) return e.text;
  }
  return "";
}

std::string TestRequest::Body() const {
  std::string body;
  for (const HostEvent& e : events_) {
    if (e.kind == HostEvent::kWrite || e.kind == HostEvent::kBadRequest || e.kind == HostEvent::kTransmit) {
      body += e.text;
    }
  }
  return body;
}

bool TestRequest::Finished() const {
  // Only the last event counts, so an outcome reported after the done call makes this false.
  return !events_.empty() && events_.back().kind == HostEvent::kDone && events_.back().flags == HSE_STATUS_SUCCESS;
}

void ResetTestHost() {
  HostState& s = State();
  std::lock_guard<std::mutex> lock(s.mutex);
  // The masks are left alone: they belong to whoever added them and may still be needed by
  // requests that have not ended.
  s.log.clear();
  s.depots.clear();
  s.reported.clear();
  s.depot_lookups = 0;
  const int time[6] = {2026, 3, 18, 14, 5, 2};
  std::memcpy(s.time, time, sizeof(time));
}

std::vector<std::string> HostLogLines() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().log;
}

void SetHostTime(int year, int month, int day, int hour, int minute, int second) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const int time[6] = {year, month, day, hour, minute, second};
  std::memcpy(State().time, time, sizeof(time));
}

void SetHostDepot(const std::string& name, const std::string& dir) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().depots[name] = dir;
}

void SetHostProjectPath(const std::string& depot, const std::string& project, const std::string& reported) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().reported[{depot, project}] = reported;
}

void MaskInAnswerRecord(const std::string& text) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().masked.insert(text);
}

void UnmaskInAnswerRecord(const std::string& text) {
  std::lock_guard<std::mutex> lock(State().mutex);
  const auto it = State().masked.find(text);
  // Erasing by iterator removes one entry; erasing by value would drop every equal one and unmask
  // the text for its other users.
  if (it != State().masked.end()) State().masked.erase(it);
}

int DepotLookups() {
  std::lock_guard<std::mutex> lock(State().mutex);
  return State().depot_lookups;
}

// ---- the host functions ----

OV_HOST_API char* ovGetPostData(EXTENSION_CONTROL_BLOCK* request, int* /*outValue*/, long long* /*outValue64*/) {
  // The length outputs are left unset, so the caller has to rely on the terminating NUL.
  return TestRequest::From(request->ConnID)->TakeBodyCopy();
}

OV_HOST_API void ovSend400Error(EXTENSION_CONTROL_BLOCK* request, const char* html) {
  TestRequest* r = TestRequest::From(request->ConnID);
  if (r->on_callback) r->on_callback(HostEvent::kBadRequest);
  r->Record({HostEvent::kBadRequest, "", html, 0, 0});
}

OV_HOST_API void ovOutputLog(const char* text) {
  std::lock_guard<std::mutex> lock(State().mutex);
  State().log.emplace_back(text);
}

OV_HOST_API void ovGetCurrentTime(int* year, int* month, int* day, int* hour, int* minute, int* second) {
  std::lock_guard<std::mutex> lock(State().mutex);
  int* out[6] = {year, month, day, hour, minute, second};
  for (int i = 0; i < 6; ++i) *out[i] = State().time[i];
}

OV_HOST_API char* ovGetDepotPrjPath(const char* depot, const char* prjCode) {
  std::lock_guard<std::mutex> lock(State().mutex);
  HostState& s = State();
  // Counted before the search, so lookups that find nothing count as well.
  ++s.depot_lookups;
  std::string path;
  // A path set for this exact depot and project wins over the depot's directory. Otherwise depot
  // "D1" at "/x" with project "P1" gives "/x/P1", whether or not that directory exists, and an
  // unknown depot gives null.
  const auto reported = s.reported.find({depot, prjCode});
  if (reported != s.reported.end()) {
    path = reported->second;
  } else {
    const auto dir = s.depots.find(depot);
    if (dir == s.depots.end()) return nullptr;
    path = dir->second + "/" + prjCode;
  }
  // Allocated with new[] and handed over to the caller, like the body copy.
  char* copy = new char[path.size() + 1];
  std::memcpy(copy, path.c_str(), path.size() + 1);
  return copy;
}
