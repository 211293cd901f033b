// The request guard on Windows: structured exception handling catches what
// goes wrong below the router, hardware faults (an access violation, say) as
// well as C++ exceptions.  This file is compiled by clang with
// -fms-extensions for __try/__except (see cmake/seh_source.cmake).
//
// A C++ exception is a structured exception too (libgcc's unwinder raises it
// with the code 0x20474343), but only C++ may end it: a C++ catch frees the
// exception object and lets the frames it leaves run their destructors, and
// the unwinder cannot finish an unwind that a structured handler started.
// So the filter writes the crash report for every exception, then hands a
// C++ exception on to the C++ catch that encloses the __try and takes every
// other exception itself.
//
// A hardware fault is no C++ exception: the frames between the fault and the
// guard are unwound without running their destructors (what they allocated
// stays allocated); the holds they registered with FaultRelease are given
// back once the guard has caught the fault.
#include <cxxabi.h>

#include "common/fault_release.h"
#include "plugin/request_guard.h"
#include "plugin/router.h"

namespace rfe {

namespace {

// The exception codes of libgcc's unwinder: "GCC" in the low three bytes and
// the kind in bits 24 to 27 (a throw, an unwind that collides with one, a
// forced unwind).
constexpr DWORD kCppThrow = 0x20474343;
constexpr DWORD kUnwinderKindBits = 0x0F000000;

bool IsCppThrow(DWORD code) { return code == kCppThrow; }
bool IsUnwinderCode(DWORD code) { return (code & ~kUnwinderKindBits) == kCppThrow; }

// The crash report, written from inside the filter: a C++ exception raised
// while reporting (no memory, say) is dropped here, before it could meet the
// exception being dispatched.
long ReportFromFilter(EXCEPTION_POINTERS* info, CrashContext* context) {
  try {
    return WriteCrashReport(info, context);
  } catch (...) {
    return kExecuteHandler;
  }
}

long FilterRequestException(EXCEPTION_POINTERS* info, CrashContext* context) {
  const DWORD code = info->ExceptionRecord->ExceptionCode;
  if (IsUnwinderCode(code) && !IsCppThrow(code)) return EXCEPTION_CONTINUE_SEARCH;  // the unwinder's own business
  const long verdict = ReportFromFilter(info, context);
  return IsCppThrow(code) ? EXCEPTION_CONTINUE_SEARCH : verdict;
}

// The router inside the structured guard.  |faulted| tells that the guard's
// handler ran; the report has then been written.
bool RouteUnderFaultGuard(EXTENSION_CONTROL_BLOCK* request, CrashContext* context, bool* faulted) {
  __try {
    return RouteRequest(request, context->errorPosition);
  } __except (FilterRequestException(GetExceptionInformation(), context)) {
    *faulted = true;
    return true;
  }
}

void ReleaseWhatTheFrameLeft() {
  try {
    FaultRelease::RunLeftOnThisThread();
  } catch (...) {
  }
}

void AnswerCatchingCppExceptions(EXTENSION_CONTROL_BLOCK* request) {
  try {
    SendExceptionAnswer(request);
  } catch (...) {
  }
}

long FilterAnswerException(EXCEPTION_POINTERS* info) {
  return IsUnwinderCode(info->ExceptionRecord->ExceptionCode) ? EXCEPTION_CONTINUE_SEARCH : EXCEPTION_EXECUTE_HANDLER;
}

// The 500 answer.  Nothing may leave the plug-in: a failure while answering
// (a C++ exception or a fault in a host callback) is dropped after the parts
// that could be sent.
void AnswerDroppingFailures(EXTENSION_CONTROL_BLOCK* request) {
  __try {
    AnswerCatchingCppExceptions(request);
  } __except (FilterAnswerException(GetExceptionInformation())) {
  }
}

}  // namespace

bool RunRequestGuarded(EXTENSION_CONTROL_BLOCK* request) {
  int error_position = 0;
  CrashContext context{request, &error_position};
  bool faulted = false;
  try {
    const bool routed = RouteUnderFaultGuard(request, &context, &faulted);
    if (!faulted) return routed;
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled must go on unwinding
  } catch (...) {
    // The filter wrote the report as the exception passed it.
  }
  // A fault left the frames below without their destructors: what they held
  // is given back here, before the answer (after a C++ exception nothing is
  // left).
  ReleaseWhatTheFrameLeft();
  AnswerDroppingFailures(request);
  return true;
}

}  // namespace rfe
