#include "host/http/http_date.h"

#include <time.h>

#include <cstdio>
#include <cstring>

namespace orvel {
namespace {

constexpr const char* kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr const char* kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

// Reads |text| whole with strptime's |format| (the C locale's names,
// which are English); nothing when it does not fit.
std::optional<std::time_t> ParseAs(const std::string& text, const char* format) {
  std::tm fields{};
  const char* end = strptime(text.c_str(), format, &fields);
  if (end == nullptr || *end != '\0') return std::nullopt;
  return timegm(&fields);
}

}  // namespace

std::string FormatHttpDate(std::time_t seconds) {
  std::tm fields{};
  gmtime_r(&seconds, &fields);
  char text[40];
  const int length = std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday],
                                   fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                                   fields.tm_min, fields.tm_sec);
  return std::string(text, length > 0 ? static_cast<size_t>(length) : 0);
}

std::string_view HttpDateNow() {
  thread_local std::time_t formatted_second = -1;
  thread_local std::string formatted;
  // The coarse clock is read without a system call; it is exact to a few
  // milliseconds, far finer than the second the header shows.
  timespec now{};
  clock_gettime(CLOCK_REALTIME_COARSE, &now);
  if (now.tv_sec != formatted_second) {
    formatted = FormatHttpDate(now.tv_sec);
    formatted_second = now.tv_sec;
  }
  return formatted;
}

std::optional<std::time_t> ParseHttpDate(std::string_view text) {
  const std::string copy(text);
  if (copy.find('\0') != std::string::npos) return std::nullopt;
  if (std::optional<std::time_t> fixdate = ParseAs(copy, "%a, %d %b %Y %H:%M:%S GMT")) return fixdate;
  if (std::optional<std::time_t> rfc850 = ParseAs(copy, "%A, %d-%b-%y %H:%M:%S GMT")) return rfc850;
  return ParseAs(copy, "%a %b %e %H:%M:%S %Y");
}

}  // namespace orvel
