#include <string.h>

#include <string>

#include "platform/file_failure.h"

namespace platform {

std::string SystemErrorText(int error) {
  char buffer[256] = {};
  // The GNU strerror_r gives its text, which may not be in |buffer|.
  const char* text = ::strerror_r(error, buffer, sizeof buffer);
  return text != nullptr ? std::string(text) : "error " + std::to_string(error);
}

}  // namespace platform
