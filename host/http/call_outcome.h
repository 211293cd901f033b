// What the plug-in told of one call (ORVEL_REQ_REPORT_OUTCOME): nothing,
// a success, or an error envelope and the step that failed.  The answer's
// status alone cannot tell: the plug-in answers its errors as 200.
#ifndef HOST_HTTP_CALL_OUTCOME_H_
#define HOST_HTTP_CALL_OUTCOME_H_

#include <cstdint>
#include <string_view>

namespace orvel {

struct CallOutcome {
  bool told = false;           // the plug-in told an outcome
  bool error = false;          // told: the answer is an error envelope
  std::uint32_t position = 0;  // error: the request's ErrorPosition at the failure

  // "-" (not told), "ok" or "error": the access line's outcome field.
  std::string_view Word() const { return !told ? "-" : error ? "error" : "ok"; }
};

}  // namespace orvel

#endif  // HOST_HTTP_CALL_OUTCOME_H_
