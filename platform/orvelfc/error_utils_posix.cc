/*
 * Writes one text file per call: first what the exception record says, then the call stack. The
 * stack is the one at the moment of this call, not the one at the throw.
 */
#include <execinfo.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <string>

#include "platform/file_io.h"
#include "platform/orvelfc/error_utils.h"
#include "platform/path_sep.h"
#include "platform/plugin_module.h"
#include "platform/win_api.h"

namespace OVErrorUtils {
namespace {
// Keeps names apart when one process dumps twice within the same second.
std::atomic<unsigned> g_dump_sequence{0};
}  // namespace

void DbgDumpErrorFileEx(EXCEPTION_POINTERS* info, const char* module_name) {
  const std::string dir = platform::ModuleDirectory();
  if (dir.empty()) return;

  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char stamp[32];
  std::strftime(stamp, sizeof(stamp), "%Y%m%d_%H%M%S", &local);
  const std::string path = dir + OV_PATH_SEP_STR "log" OV_PATH_SEP_STR + (module_name ? module_name : "module") +
                           "_dump_" + stamp + "_" + std::to_string(::getpid()) + "_" +
                           std::to_string(g_dump_sequence.fetch_add(1)) + ".txt";
  std::FILE* f = platform::OpenFile(path.c_str(), "wb");
  if (f == nullptr) return;
  // Either pointer may be null; the dump is then still written, with the type given as unknown.
  const EXCEPTION_RECORD* record = info ? info->ExceptionRecord : nullptr;
  std::fprintf(f, "module: %s\nexception type: %s\nmessage: %s\nbacktrace:\n", module_name ? module_name : "",
               record && record->TypeName ? record->TypeName : "unknown",
               record && record->Message ? record->Message : "");
  // backtrace_symbols_fd writes straight to the descriptor, past the buffer of |f|. Unflushed, the
  // lines above would land after the frames.
  std::fflush(f);
  void* frames[64];
  const int n = backtrace(frames, 64);
  backtrace_symbols_fd(frames, n, fileno(f));
  std::fclose(f);
}

}  // namespace OVErrorUtils
