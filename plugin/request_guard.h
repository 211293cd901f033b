// The guard around every request: an exception raised below it becomes the
// foundation library's dump, a crash report file and a "500 Internal Server
// Error" answer, and the request ends there.
#ifndef PLUGIN_REQUEST_GUARD_H_
#define PLUGIN_REQUEST_GUARD_H_

#include "platform/isapi.h"

namespace rfe {

struct CrashContext {
  EXTENSION_CONTROL_BLOCK* request;
  int* errorPosition;
};

// The filter verdict that runs the guard's handler.
constexpr long kExecuteHandler = 1;

// Runs the router for |request| inside the guard; returns the router's
// result, or true after an exception was answered with the 500 page.
bool RunRequestGuarded(EXTENSION_CONTROL_BLOCK* request);

// Writes the dump and "log/RegionFilesExtender<month>_<day> <hhmmss>_<info>.log"
// beside the plug-in library with the request's ErrorPosition and request
// line.  Writes no report when the log directory is missing.  Returns
// kExecuteHandler.
long WriteCrashReport(EXCEPTION_POINTERS* info, CrashContext* context);

// The 500 answer: header, body "<H1>RegionFilesExtender Exception Error!!!</H1>", finish.
void SendExceptionAnswer(EXTENSION_CONTROL_BLOCK* request);

}  // namespace rfe

#endif  // PLUGIN_REQUEST_GUARD_H_
