// Code page conversions through the C library's iconv.
//
// Each thread keeps its own conversion descriptors (an iconv descriptor
// carries state and is not thread-safe; opening one allocates), so that the
// conversions of ordinary requests allocate nothing after a thread's first.
#include <iconv.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "platform/code_page.h"

namespace {

constexpr const char* kCodePage = "GB18030";

class Converter {
 public:
  Converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {}
  ~Converter() {
    if (cd_ != reinterpret_cast<iconv_t>(-1)) iconv_close(cd_);
  }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts |in| and hands each produced chunk of bytes to |sink|.  An
  // input sequence that cannot be converted is replaced by |replacement|
  // (already in the target encoding) and skipped one byte at a time, or in
  // |skip_unit| bytes for UTF-16 input.
  template <typename Sink>
  void Run(const char* in, size_t in_len, std::string_view replacement, size_t skip_unit, Sink&& sink) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) return;
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char chunk[512];
    char* src = const_cast<char*>(in);
    size_t left = in_len;
    while (left > 0) {
      char* dst = chunk;
      size_t room = sizeof(chunk);
      const size_t rc = iconv(cd_, &src, &left, &dst, &room);
      const int err = errno;
      if (dst != chunk) sink(chunk, static_cast<size_t>(dst - chunk));
      if (rc != static_cast<size_t>(-1)) continue;
      if (err == E2BIG) continue;
      // EILSEQ or EINVAL: an invalid or truncated sequence at |src|.
      sink(replacement.data(), replacement.size());
      const size_t skip = skip_unit < left ? skip_unit : left;
      src += skip;
      left -= skip;
      iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    char* dst = chunk;
    size_t room = sizeof(chunk);
    iconv(cd_, nullptr, nullptr, &dst, &room);
    if (dst != chunk) sink(chunk, static_cast<size_t>(dst - chunk));
  }

 private:
  iconv_t cd_;
};

Converter& Utf8ToUtf16Converter() {
  thread_local Converter c("UTF-16LE", "UTF-8");
  return c;
}
Converter& Utf16ToAnsiConverter() {
  thread_local Converter c(kCodePage, "UTF-16LE");
  return c;
}
Converter& AnsiToUtf8Converter() {
  thread_local Converter c("UTF-8", kCodePage);
  return c;
}
Converter& Utf8ToAnsiConverter() {
  thread_local Converter c(kCodePage, "UTF-8");
  return c;
}

// U+FFFD in each target encoding.
constexpr char kReplacementUtf16[] = "\xFD\xFF";
constexpr char kReplacementUtf8[] = "\xEF\xBF\xBD";
constexpr char kReplacementAnsi[] = "\x84\x31\xA4\x37";

size_t WideLength(const char16_t* text) {
  size_t n = 0;
  while (text[n] != 0) ++n;
  return n;
}

// Runs a counted conversion: counts when |buffer| is null or |count| is 0,
// fills otherwise.  |unit| is the size of one output unit in bytes.
template <typename Out>
int CountedConvert(Converter& conv, const char* in, size_t in_len, std::string_view replacement, size_t skip_unit,
                   Out* buffer, int count) {
  size_t bytes = 0;
  const bool fill = buffer != nullptr && count > 0;
  const size_t capacity = fill ? (static_cast<size_t>(count) - 1) * sizeof(Out) : 0;
  bool overflow = false;
  conv.Run(in, in_len, replacement, skip_unit, [&](const char* p, size_t n) {
    if (fill) {
      if (bytes + n > capacity) {
        overflow = true;
        n = bytes < capacity ? capacity - bytes : 0;
      }
      std::memcpy(reinterpret_cast<char*>(buffer) + bytes, p, n);
    }
    bytes += n;
  });
  if (fill) {
    const size_t units = (overflow ? capacity : bytes) / sizeof(Out);
    buffer[units] = 0;
    return overflow ? 0 : static_cast<int>(units + 1);
  }
  return static_cast<int>(bytes / sizeof(Out) + 1);
}

bool IsAscii(std::string_view text) {
  for (const char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string WholeConvert(Converter& conv, std::string_view in, std::string_view replacement) {
  // ASCII is the same bytes in UTF-8 and in the code page; most paths are
  // nothing else, and a conversion costs many times a copy.
  if (IsAscii(in)) return std::string(in);
  std::string out;
  out.reserve(in.size() + in.size() / 2);
  conv.Run(in.data(), in.size(), replacement, 1, [&](const char* p, size_t n) { out.append(p, n); });
  return out;
}

}  // namespace

namespace platform {

int Utf8ToUtf16(const char* text, char16_t* buffer, int count) {
  if (text == nullptr) return 0;
  return CountedConvert(Utf8ToUtf16Converter(), text, std::strlen(text), std::string_view(kReplacementUtf16, 2), 1,
                        buffer, count);
}

int Utf16ToCodePage(const char16_t* text, char* buffer, int count) {
  if (text == nullptr) return 0;
  return CountedConvert(Utf16ToAnsiConverter(), reinterpret_cast<const char*>(text), WideLength(text) * 2,
                        std::string_view(kReplacementAnsi, 4), 2, buffer, count);
}

std::string CodePageToUtf8(std::string_view ansi) {
  return WholeConvert(AnsiToUtf8Converter(), ansi, std::string_view(kReplacementUtf8, 3));
}

std::string Utf8ToCodePage(std::string_view utf8) {
  return WholeConvert(Utf8ToAnsiConverter(), utf8, std::string_view(kReplacementAnsi, 4));
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  const size_t n = s.size();
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      ++i;
      continue;
    }
    size_t len;
    unsigned int cp;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      cp = c & 0x07;
    } else {
      return false;
    }
    if (i + len > n) return false;
    for (size_t k = 1; k < len; ++k) {
      const unsigned char t = static_cast<unsigned char>(s[i + k]);
      if ((t & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (t & 0x3F);
    }
    if ((len == 3 && (cp < 0x800 || (cp >= 0xD800 && cp <= 0xDFFF))) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF)))
      return false;
    i += len;
  }
  return true;
}

}  // namespace platform
