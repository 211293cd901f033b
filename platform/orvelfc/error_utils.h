// OVErrorUtils: the foundation library's dump of a caught exception.
#ifndef PLATFORM_ORVELFC_ERROR_UTILS_H_
#define PLATFORM_ORVELFC_ERROR_UTILS_H_

#include "platform/win_types.h"

namespace OVErrorUtils {

// Writes a dump text file for the exception that |info| describes into the
// directory "log" beside the module that holds this library (the file is
// named after |module_name|, the local time, the process and a sequence
// number): what is known of the exception (a C++ exception's type and
// message here; on Windows the exception code and address) and a
// backtrace.  Does nothing when the directory is missing.  Never throws.
void DbgDumpErrorFileEx(EXCEPTION_POINTERS* info, const char* module_name);

}  // namespace OVErrorUtils

#endif  // PLATFORM_ORVELFC_ERROR_UTILS_H_
