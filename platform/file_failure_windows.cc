#include <windows.h>

#include <string>

#include "platform/file_failure.h"

namespace platform {

std::string SystemErrorText(int error) {
  char buffer[512] = {};
  // In the system's ANSI code page, which is the plug-in's code page.
  DWORD length = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                                static_cast<DWORD>(error), 0, buffer, sizeof buffer, nullptr);
  while (length > 0 && (buffer[length - 1] == '\r' || buffer[length - 1] == '\n' || buffer[length - 1] == ' ')) --length;
  if (length == 0) return "error " + std::to_string(error);
  return std::string(buffer, length);
}

}  // namespace platform
