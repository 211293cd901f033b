// The exception dump on Windows: the system's exception record and a
// backtrace unwound from the context of the exception.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "platform/code_page_windows.h"
#include "platform/file_io.h"
#include "platform/orvelfc/error_utils.h"
#include "platform/path_sep.h"
#include "platform/plugin_module.h"
#include "platform/win_api.h"

namespace OVErrorUtils {
namespace {

// Bounds the walk when a damaged stack keeps yielding plausible frames.
constexpr int kMaxFrames = 64;
constexpr DWORD kCppExceptionCode = 0x20474343;  // raised by the C++ run time's unwinder for a throw

// Atomic, since several threads may dump in the same second; each still gets its own file name.
std::atomic<unsigned> g_dump_sequence{0};

// Lets a unique_ptr close the dump on each way out, also when building a string throws halfway
// through. What was written until then is kept.
struct CloseFile {
  void operator()(std::FILE* file) const { std::fclose(file); }
};

const char* DescribeCode(DWORD code) {
  switch (code) {
    case EXCEPTION_ACCESS_VIOLATION: return "access violation";
    case EXCEPTION_ILLEGAL_INSTRUCTION: return "illegal instruction";
    case EXCEPTION_INT_DIVIDE_BY_ZERO: return "integer division by zero";
    case EXCEPTION_STACK_OVERFLOW: return "stack overflow";
    case EXCEPTION_IN_PAGE_ERROR: return "in-page error";
    case kCppExceptionCode: return "C++ exception";
    default: return "exception";
  }
}

// "module.dll+0x1234" for an address inside a loaded module, else "?".
std::string DescribeAddress(DWORD64 address) {
  HMODULE module = nullptr;
  // With FROM_ADDRESS the second argument is an address inside the module, not a name.
  // UNCHANGED_REFCOUNT takes no reference, so no FreeLibrary is owed.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(address), &module))
    return "?";
  wchar_t path[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameW(module, path, MAX_PATH);
  const wchar_t* slash = std::wcsrchr(path, L'\\');
  // Keeps what follows the last backslash, so "C:\web\a.dll" gives "a.dll". When the path could
  // not be read (n is 0) the name is empty and just the offset is printed.
  const std::wstring name(slash ? slash + 1 : path, n == 0 ? 0 : std::wcslen(slash ? slash + 1 : path));
  char offset[32];
  // A module's handle is its load address, so the offset stays the same wherever the module is
  // loaded: 0x180001234 in a module at 0x180000000 gives "+0x1234".
  std::snprintf(offset, sizeof(offset), "+0x%llx",
                static_cast<unsigned long long>(address - reinterpret_cast<DWORD64>(module)));
  return platform::FromWide(platform::PluginCodePage(), name) + offset;
}

void WriteRecord(std::FILE* file, const EXCEPTION_RECORD* record) {
  if (record == nullptr) {
    std::fprintf(file, "exception: unknown\n");
    return;
  }
  std::fprintf(file, "exception code: 0x%08lX (%s)\nexception address: %p %s\nflags: 0x%lX\n",
               static_cast<unsigned long>(record->ExceptionCode), DescribeCode(record->ExceptionCode),
               record->ExceptionAddress,
               DescribeAddress(reinterpret_cast<DWORD64>(record->ExceptionAddress)).c_str(),
               static_cast<unsigned long>(record->ExceptionFlags));
  // For an access violation the first parameter tells the kind of access and the second the
  // address touched. The count is checked first because entries beyond it hold nothing meaningful.
  if (record->ExceptionCode == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2) {
    const ULONG_PTR kind = record->ExceptionInformation[0];
    std::fprintf(file, "%s of address 0x%llx\n", kind == 0 ? "read" : kind == 1 ? "write" : "execution",
                 static_cast<unsigned long long>(record->ExceptionInformation[1]));
  }
}

// Unwinds the stack that |start| describes, one frame per line.
void WriteBacktrace(std::FILE* file, const CONTEXT& start) {
  // Each step below overwrites the registers with the caller's, so the walk works on a copy and
  // leaves the exception's context as it was.
  CONTEXT context = start;
  // Frame 0 is shown even with Rip 0: after a call through a null pointer the return address is
  // still on the stack and leads to the caller. Later on, Rip 0 marks the end of the stack.
  for (int frame = 0; frame < kMaxFrames && (frame == 0 || context.Rip != 0); ++frame) {
    std::fprintf(file, "  #%d 0x%016llx %s\n", frame, static_cast<unsigned long long>(context.Rip),
                 DescribeAddress(context.Rip).c_str());
    const DWORD64 previous_rsp = context.Rsp;
    DWORD64 image_base = 0;
    // x64 code has unwind data for each function that moves the stack pointer or saves registers;
    // a null result means that there is none for this address.
    PRUNTIME_FUNCTION function = RtlLookupFunctionEntry(context.Rip, &image_base, nullptr);
    if (function == nullptr) {
      // A leaf function (or a jump to nowhere): the return address is on top of the stack.
      context.Rip = *reinterpret_cast<const DWORD64*>(context.Rsp);
      context.Rsp += sizeof(DWORD64);
    } else {
      void* handler_data = nullptr;
      DWORD64 establisher_frame = 0;
      // Turns |context| into the caller's as of the return address. UNW_FLAG_NHANDLER asks for no
      // exception handler, so this just unwinds.
      RtlVirtualUnwind(UNW_FLAG_NHANDLER, image_base, context.Rip, function, &context, &handler_data,
                       &establisher_frame, nullptr);
    }
    // The stack grows down, so a caller's Rsp must be higher. A step that does not raise it would
    // go round in circles or follow damaged data.
    if (context.Rsp <= previous_rsp) break;
  }
}

// Does the work of DbgDumpErrorFileEx and may throw, as it builds strings; call it just from
// there, where exceptions are caught.
void WriteDump(EXCEPTION_POINTERS* info, const char* module_name) {
  const std::string dir = platform::ModuleDirectory();
  if (dir.empty()) return;

  SYSTEMTIME now{};
  GetLocalTime(&now);
  char stamp[32];
  std::snprintf(stamp, sizeof(stamp), "%04u%02u%02u_%02u%02u%02u", now.wYear, now.wMonth, now.wDay, now.wHour,
                now.wMinute, now.wSecond);
  const std::string path = dir + OV_PATH_SEP_STR "log" OV_PATH_SEP_STR + (module_name ? module_name : "module") +
                           "_dump_" + stamp + "_" + std::to_string(GetCurrentProcessId()) + "_" +
                           std::to_string(g_dump_sequence.fetch_add(1)) + ".txt";
  const std::unique_ptr<std::FILE, CloseFile> file(platform::OpenFile(path.c_str(), "wb"));
  if (!file) return;
  std::fprintf(file.get(), "module: %s\nthread: %lu\n", module_name ? module_name : "",
               static_cast<unsigned long>(GetCurrentThreadId()));
  WriteRecord(file.get(), info ? info->ExceptionRecord : nullptr);
  std::fprintf(file.get(), "backtrace:\n");
  // The exception's own context shows the stack where it was raised. Without one, the stack of
  // this call is the best that can be shown.
  if (info != nullptr && info->ContextRecord != nullptr) {
    WriteBacktrace(file.get(), *info->ContextRecord);
  } else {
    CONTEXT here{};
    RtlCaptureContext(&here);
    WriteBacktrace(file.get(), here);
  }
}

}  // namespace

// Often called while another exception is being handled, so nothing may escape from here.
void DbgDumpErrorFileEx(EXCEPTION_POINTERS* info, const char* module_name) {
  try {
    WriteDump(info, module_name);
  } catch (...) {
    // Out of memory while naming the file: no dump.
  }
}

}  // namespace OVErrorUtils
