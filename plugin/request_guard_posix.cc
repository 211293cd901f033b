// The request guard where structured exceptions are not available: every
// C++ exception raised below the router is caught.  Hardware faults are not
// turned into exceptions here; they end the process as they would any other.
#include <cxxabi.h>

#include <exception>
#include <string>
#include <typeinfo>

#include "plugin/request_guard.h"
#include "plugin/router.h"

namespace rfe {

namespace {

// Fills |record| with what can be told of the exception being handled.
void DescribeCurrentException(EXCEPTION_RECORD& record, std::string& type, std::string& message) {
  try {
    throw;
  } catch (const std::exception& e) {
    type = typeid(e).name();
    message = e.what();
  } catch (...) {
    type = "unknown C++ exception";
  }
  record.ExceptionCode = 0xE06D7363;  // the code Windows gives C++ exceptions
  record.TypeName = type.c_str();
  record.Message = message.c_str();
}

}  // namespace

bool RunRequestGuarded(EXTENSION_CONTROL_BLOCK* request) {
  int error_position = 0;
  CrashContext context{request, &error_position};
  try {
    return RouteRequest(request, &error_position);
  } catch (abi::__forced_unwind&) {
    throw;  // a thread being cancelled must go on unwinding
  } catch (...) {
    // Nothing may leave the plug-in: a failure while reporting or answering
    // is dropped after the parts that could be done.
    try {
      EXCEPTION_RECORD record{};
      std::string type, message;
      DescribeCurrentException(record, type, message);
      EXCEPTION_POINTERS info{&record, nullptr};
      WriteCrashReport(&info, &context);
    } catch (...) {
    }
    try {
      SendExceptionAnswer(request);
    } catch (...) {
    }
    return true;
  }
}

}  // namespace rfe
