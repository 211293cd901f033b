/*
 * Carries a per-thread error flag from the start of a request to its end, then passes it with the
 * command to a host that opts in.
 */
#include "common/call_outcome.h"

#include <string>

#include "common/request_conditions.h"

namespace rfe {

namespace {

thread_local bool error_envelope = false;

bool HostAsksForOutcome(EXTENSION_CONTROL_BLOCK* request) {
  std::string answer;
  // The pointer is tested first because the report is later called through it; a failed variable
  // read counts as a no.
  return request->ServerSupportFunction != nullptr &&
         ReadServerVariable(request, "ORVEL_OUTCOME", 1, answer) == VariableRead::kRead && answer == "1";
}

}  // namespace

void BeginCallOutcome() { error_envelope = false; }

void NoteErrorEnvelope() { error_envelope = true; }

void ReportCallOutcome(EXTENSION_CONTROL_BLOCK* request, DeliveryCommand command, int position) {
  if (!HostAsksForOutcome(request)) return;
  ORVEL_OUTCOME_INFO info{};
  info.cbSize = sizeof info;
  info.dwCommand = static_cast<DWORD>(command);
  info.fError = error_envelope ? 1 : 0;
  // Without an error envelope the caller's position is dropped: 3 goes out as 0.
  info.dwErrorPosition = error_envelope ? static_cast<DWORD>(position) : 0;
  DWORD size = sizeof info;
  // The answer is already written: a host that refuses the call changes nothing.
  request->ServerSupportFunction(request->ConnID, ORVEL_REQ_REPORT_OUTCOME, &info, &size, nullptr);
}

}  // namespace rfe
