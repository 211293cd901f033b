/*
 * Turns an exception caught by the request guard into a report file and a 500 page.
 * WriteCrashReport asks the foundation library for its dump first, so that step does not depend on
 * the report's path or file. It then writes the error position and the request line; when the path
 * cannot be built or the file cannot be opened, it skips the report and still returns the verdict
 * that runs the handler. SendExceptionAnswer shares no state with it, and the guards call it
 * afterwards.
 */
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "common/cp_text.h"
#include "common/response.h"
#include "platform/file_io.h"
#include "platform/host_api.h"
#include "platform/orvelfc/error_utils.h"
#include "platform/path_sep.h"
#include "platform/plugin_module.h"
#include "platform/win_api.h"
#include "plugin/request_guard.h"

namespace rfe {

namespace {

constexpr int kWorkingBufferSize = 512;

// The lower half of an address, to fit %x: 0x7F1234567890 gives 0x34567890.
unsigned Low32(const void* address) {
  return static_cast<unsigned>(reinterpret_cast<std::uintptr_t>(address) & 0xFFFFFFFFu);
}

void WriteText(std::FILE* file, const char* text) { std::fwrite(text, 1, std::strlen(text), file); }

// Builds the report's full path in |buffer|: the library's directory, then
// the relative name.  False when the library's name is unknown or the path
// does not fit.
bool FormatReportPath(char* buffer, const void* info) {
  const std::string directory = platform::ModuleDirectory();
  if (directory.empty()) return false;
  int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
  ovGetCurrentTime(&year, &month, &day, &hour, &minute, &second);
  // On 3 July at 09:05:07 the name starts "RegionFilesExtender7_3 090507_".
  const int n = std::snprintf(buffer, kWorkingBufferSize,
                              "%s" OV_PATH_SEP_STR "log" OV_PATH_SEP_STR "RegionFilesExtender%d_%d %02d%02d%02d_%x.log",
                              directory.c_str(), month, day, hour, minute, second, Low32(info));
  // snprintf returns the length that the whole text needs, so 512 or more means that the path was
  // cut and would name another file.
  return n >= 0 && n < kWorkingBufferSize;
}

}  // namespace

long WriteCrashReport(EXCEPTION_POINTERS* info, CrashContext* context) {
  OVErrorUtils::DbgDumpErrorFileEx(info, "RegionFilesExtender");

  auto buffer = std::make_unique<char[]>(kWorkingBufferSize);
  if (!FormatReportPath(buffer.get(), info)) return kExecuteHandler;
  std::FILE* file = platform::OpenFile(buffer.get(), "wb");
  if (file == nullptr) return kExecuteHandler;

  const COVString first_line = CpText(u8"TransData异常错误，错误位置: %d\r\n");
  // The file is open, so the buffer that held its path is free for the text lines.
  std::snprintf(buffer.get(), kWorkingBufferSize, first_line.GetString(), *context->errorPosition);
  WriteText(file, buffer.get());

  const EXTENSION_CONTROL_BLOCK* request = context->request;
  if (request->lpszPathInfo != nullptr) {
    // Path and query go to the file directly, not through the buffer, so its 512 bytes do not cut
    // them.
    WriteText(file, request->lpszPathInfo);
    if (request->lpszQueryString != nullptr) {
      WriteText(file, "?");
      WriteText(file, request->lpszQueryString);
    }
    std::snprintf(buffer.get(), kWorkingBufferSize, " ExInfo:0x%X,0x%X\n", Low32(info), Low32(context));
    WriteText(file, buffer.get());
  }
  std::fclose(file);
  return kExecuteHandler;
}

void SendExceptionAnswer(EXTENSION_CONTROL_BLOCK* request) {
  SendResponseHeader(request, "500 Internal Server Error", "Content-Type: text/html\r\n\r\n");
  WriteResponseText(request, "<H1>RegionFilesExtender Exception Error!!!</H1>");
  FinishRequest(request, true);
}

}  // namespace rfe
