/*
 * Implements the string over one std::string of bytes. Find, ReverseFind, Replace and MakeLower
 * walk from byte 0 by CharLength, because a character boundary can be told only by reading from
 * the front. Mid, Left and Delete count plain bytes, so a position should come from a search if
 * characters are to stay whole.
 */
#include "platform/orvelfc/ovstring.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>

namespace {

// The length in bytes of the GB18030 character that starts at |i|.
size_t CharLength(const std::string& s, size_t i) {
  const unsigned char lead = static_cast<unsigned char>(s[i]);
  if (lead < 0x81 || lead == 0xFF || i + 1 >= s.size()) return 1;
  const unsigned char second = static_cast<unsigned char>(s[i + 1]);
  // A digit as second byte marks the four-byte form. A character cut short by the end of the text
  // counts as one byte, so the length never reaches past the end and a walk can go on.
  if (second >= 0x30 && second <= 0x39) return i + 3 < s.size() ? 4 : 1;
  return 2;
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

}  // namespace

int COVString::Find(char ch, int start) const {
  char text[2] = {ch, '\0'};
  return Find(text, start);
}

int COVString::Find(const char* text, int start) const {
  if (text == nullptr || start < 0) return -1;
  const size_t n = std::strlen(text);
  for (size_t i = 0; i < s_.size(); i += CharLength(s_, i)) {
    // A |start| inside a character moves on to the next boundary: in 81 5C 5C, a search for a
    // backslash from 1 gives 2.
    if (i < static_cast<size_t>(start)) continue;
    if (s_.compare(i, n, text) == 0 && i + n <= s_.size()) return static_cast<int>(i);
  }
  // The loop stops before the end position, so an empty |text| sought exactly there is answered
  // here.
  return (n == 0 && static_cast<size_t>(start) == s_.size()) ? start : -1;
}

int COVString::ReverseFind(char ch) const {
  int found = -1;
  for (size_t i = 0; i < s_.size(); i += CharLength(s_, i)) {
    if (s_[i] == ch) found = static_cast<int>(i);
  }
  return found;
}

COVString COVString::Mid(int start) const { return Mid(start, GetLength()); }

COVString COVString::Mid(int start, int count) const {
  if (start < 0) start = 0;
  if (count < 0 || start >= GetLength()) return COVString();
  // substr cuts |count| to what is left: Mid(3) on five bytes asks for five and gets two.
  return COVString(s_.substr(static_cast<size_t>(start), static_cast<size_t>(count)));
}

COVString COVString::Left(int count) const { return Mid(0, count); }

COVString& COVString::Trim() {
  TrimRight();
  return TrimLeft();
}

COVString& COVString::TrimLeft(const char* chars) {
  // A null |chars| trims nothing; text made up wholly of |chars| becomes empty.
  const size_t first = s_.find_first_not_of(chars ? chars : "");
  s_.erase(0, first == std::string::npos ? s_.size() : first);
  return *this;
}

COVString& COVString::TrimLeft() {
  size_t i = 0;
  while (i < s_.size() && IsSpace(s_[i])) ++i;
  s_.erase(0, i);
  return *this;
}

COVString& COVString::TrimRight() {
  // Going backwards by bytes is sound here, since no trail byte of GB18030 is as low as a
  // white-space character.
  size_t n = s_.size();
  while (n > 0 && IsSpace(s_[n - 1])) --n;
  s_.resize(n);
  return *this;
}

int COVString::Replace(char from, char to) {
  int count = 0;
  for (size_t i = 0; i < s_.size(); i += CharLength(s_, i)) {
    if (s_[i] == from) {
      s_[i] = to;
      ++count;
    }
  }
  return count;
}

int COVString::Replace(const char* from, const char* to) {
  const size_t n = from ? std::strlen(from) : 0;
  if (n == 0) return 0;
  std::string out;
  out.reserve(s_.size());
  int count = 0;
  size_t i = 0;
  while (i < s_.size()) {
    if (s_.compare(i, n, from) == 0) {
      out += to ? to : "";
      // The walk resumes after the match and never reads |out|, so replacing "a" with "aa" ends.
      i += n;
      ++count;
    } else {
      const size_t len = CharLength(s_, i);
      out.append(s_, i, len);
      i += len;
    }
  }
  s_.swap(out);
  return count;
}

int COVString::Delete(int index, int count) {
  if (index >= 0 && count > 0 && index < GetLength()) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
  return GetLength();
}

COVString& COVString::MakeLower() {
  for (size_t i = 0; i < s_.size();) {
    const size_t len = CharLength(s_, i);
    if (len == 1) s_[i] = LowerAscii(s_[i]);
    i += len;
  }
  return *this;
}

int COVString::CompareNoCase(const char* other) const {
  COVString a(*this), b(other);
  a.MakeLower();
  b.MakeLower();
  return a.s_.compare(b.s_);
}

void COVString::Format(const char* format, ...) {
  va_list args;
  va_start(args, format);
  // The measuring pass uses up its argument list, so it gets a copy and |args| stays fresh for the
  // writing pass.
  va_list copy;
  va_copy(copy, args);
  const int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  if (n < 0) {
    s_.clear();
  } else {
    s_.resize(static_cast<size_t>(n));
    std::vsnprintf(s_.data(), static_cast<size_t>(n) + 1, format, args);
  }
  va_end(args);
}

char* COVString::GetBuffer(int min_length) {
  if (min_length > GetLength()) s_.resize(static_cast<size_t>(min_length));
  return s_.data();
}

void COVString::ReleaseBuffer(int new_length) {
  if (new_length < 0) {
    // Drops the NUL bytes that GetBuffer added beyond what the caller wrote.
    s_.resize(std::strlen(s_.c_str()));
  } else if (new_length < GetLength()) {
    s_.resize(static_cast<size_t>(new_length));
  }
}
