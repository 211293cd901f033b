// The causes of a catalogue's failures, for the server log: which step of
// which file failed and why, in the system's or the parser's words.  The
// answers of such failures keep their texts; the log says the cause.
//
// A cause names the file relative to its depot ("<project>/Regions.json",
// the path's last two names), so that a log line neither hides which
// project failed nor spells out the server's directories.  Causes are
// composed where the failure is met, under the catalogue's locks, and
// logged (LogCause) once those are given back: nothing of the host runs
// under them.  Code page text throughout.
#ifndef REGIONS_FAILURE_LOG_H_
#define REGIONS_FAILURE_LOG_H_

#include <string>

namespace rfe {

// The last two names of |path| joined with "/", control characters shown
// as "?" so that no name can start a log line of its own.
std::string DepotRelative(const char* path);

// "<step> <project>/<file>: <reason>" of the failure that the file layer
// noted last on this thread (platform/file_failure.h), or "<project>/<file>:
// <otherwise>" of |path| when it noted none.
std::string FileFailureCause(const char* path, const char* otherwise);

// What failed (UTF-8, such as u8"读取Regions.json失败") and its cause;
// none while |what| is null.
struct FailureCause {
  const char8_t* what = nullptr;
  std::string cause;
};

// Logs "<what>：<cause>"; nothing for no failure.
void LogCause(const FailureCause& failure);

}  // namespace rfe

#endif  // REGIONS_FAILURE_LOG_H_
