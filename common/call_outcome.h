// The outcome of one call, for a host that asks for it: whether the answer
// is an error envelope and, then, the step that failed.
//
// The error mark is the calling thread's: a request runs on one thread
// from its start to its return, and BeginCallOutcome clears what an
// earlier request on the thread left.  A host that does not answer
// ORVEL_OUTCOME with exactly "1" (or has no GetServerVariable) is never
// called with ORVEL_REQ_REPORT_OUTCOME.
#ifndef COMMON_CALL_OUTCOME_H_
#define COMMON_CALL_OUTCOME_H_

#include "platform/delivery_path.h"
#include "platform/isapi.h"

namespace rfe {

// Clears the error mark; made at the start of every request.
void BeginCallOutcome();

// Marks the request as answered with an error envelope.
void NoteErrorEnvelope();

// Tells a host that asks the outcome of the request: |command| and, when
// an error envelope was written, |position| (its ErrorPosition).
void ReportCallOutcome(EXTENSION_CONTROL_BLOCK* request, DeliveryCommand command, int position);

}  // namespace rfe

#endif  // COMMON_CALL_OUTCOME_H_
