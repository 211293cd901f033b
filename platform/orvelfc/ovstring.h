// COVString: the foundation library's 8-bit string, text in the code page.
//
// Positions are 0-based byte indexes of type int; -1 means "absent".
// Searching, case changes and case-blind comparison step over the text one
// character at a time (a GB18030 character is 1, 2 or 4 bytes), so that the
// trail byte of a Chinese character is never taken for "\\" or a letter.
#ifndef PLATFORM_ORVELFC_OVSTRING_H_
#define PLATFORM_ORVELFC_OVSTRING_H_

#include <string>
#include <string_view>

class COVString {
 public:
  COVString() = default;
  COVString(const char* text) : s_(text ? text : "") {}  // NOLINT: implicit like the library's
  COVString(const char* text, int length) : s_(text, length > 0 ? static_cast<size_t>(length) : 0) {}
  COVString(std::string text) : s_(std::move(text)) {}  // NOLINT

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const char* GetString() const { return s_.c_str(); }
  operator const char*() const { return s_.c_str(); }  // NOLINT
  const std::string& str() const { return s_; }

  // First occurrence at or after |start|, on a character boundary.
  int Find(char ch, int start = 0) const;
  int Find(const char* text, int start = 0) const;
  // Last occurrence of |ch|.
  int ReverseFind(char ch) const;

  COVString Mid(int start) const;
  COVString Mid(int start, int count) const;
  COVString Left(int count) const;

  COVString& Trim();  // white space at both ends
  COVString& TrimLeft(const char* chars);
  COVString& TrimLeft();
  COVString& TrimRight();

  // Replaces every occurrence; returns how many were replaced.
  int Replace(char from, char to);
  int Replace(const char* from, const char* to);
  // Removes |count| bytes at |index|; returns the new length.
  int Delete(int index, int count = 1);

  COVString& MakeLower();  // ASCII letters only
  // <0, 0, >0 like strcmp, ASCII letters compared without case.
  int CompareNoCase(const char* other) const;

  // printf-style formatting into this string.
  void Format(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // Direct access: a buffer of at least |min_length| + 1 bytes; ReleaseBuffer
  // ends the text at |new_length|, or at its first NUL when -1.
  char* GetBuffer(int min_length);
  void ReleaseBuffer(int new_length = -1);

  COVString& operator+=(const COVString& other) {
    s_ += other.s_;
    return *this;
  }
  COVString& operator+=(const char* other) {
    s_ += other ? other : "";
    return *this;
  }
  COVString& operator+=(char ch) {
    s_ += ch;
    return *this;
  }
  friend COVString operator+(const COVString& a, const COVString& b) { return COVString(a.s_ + b.s_); }
  friend COVString operator+(const COVString& a, const char* b) { return COVString(a.s_ + (b ? b : "")); }
  friend COVString operator+(const char* a, const COVString& b) { return COVString((a ? a : "") + b.s_); }
  friend bool operator==(const COVString& a, const COVString& b) { return a.s_ == b.s_; }
  friend bool operator==(const COVString& a, const char* b) { return a.s_ == (b ? b : ""); }

 private:
  std::string s_;
};

#endif  // PLATFORM_ORVELFC_OVSTRING_H_
