/*
 * Cuts a text at a separator, strips blanks and reads a leading number. The functions share no
 * state and do not call one another. Results go into the caller's vector or string, or come back
 * by value.
 */
#include "common/text_split.h"

#include <cstring>

namespace rfe {

void SplitString(const COVString& text, const char* separator, std::vector<COVString>& pieces) {
  const int separator_length = static_cast<int>(std::strlen(separator));
  if (separator_length == 0) {
    if (!text.IsEmpty()) pieces.push_back(text);
    return;
  }
  int start = 0;
  for (int at = text.Find(separator, start); at >= 0; at = text.Find(separator, start)) {
    pieces.push_back(text.Mid(start, at - start));
    start = at + separator_length;
  }
  // "a,,b," cut at "," gives "a", "" and "b": start then equals the length.
  if (start != text.GetLength()) pieces.push_back(text.Mid(start));
}

std::string& TrimSpaces(std::string& text) {
  if (!text.empty()) {
    text.erase(0, text.find_first_not_of(' '));
    const size_t last = text.find_last_not_of(' ');
    text.erase(last == std::string::npos ? 0 : last + 1);
  }
  return text;
}

std::int32_t ParseLeadingInt(const char* text) {
  const char* p = text;
  while (*p == ' ' || (*p >= '\t' && *p <= '\r')) ++p;
  bool negative = false;
  if (*p == '+' || *p == '-') negative = *p++ == '-';
  std::int64_t value = 0;
  for (; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // One above INT32_MAX, so "-2147483648" comes out exact; the next step reaches at most
    // 21474836489.
    if (value > 2147483648LL) value = 2147483648LL;  // saturates; keeps the arithmetic in range
  }
  if (negative) value = -value;
  if (value > INT32_MAX) return INT32_MAX;
  return static_cast<std::int32_t>(value);
}

}  // namespace rfe
