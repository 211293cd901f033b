#include "platform/code_page_windows.h"

#include <climits>

namespace platform {
namespace {

constexpr UINT kGb18030 = 54936;
constexpr UINT kChinese = 936;
constexpr wchar_t kReplacement = 0xFFFD;
constexpr int kMaxCharBytes = 4;  // the longest character of GB18030 and of UTF-8

bool IsHighSurrogate(char16_t unit) { return unit >= 0xD800 && unit <= 0xDBFF; }
bool IsLowSurrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

// The flags that make WideCharToMultiByte fail on an unpaired surrogate
// rather than replace it; only UTF-8 and GB18030 accept them.
DWORD StrictEncodeFlags(UINT code_page) {
  return code_page == CP_UTF8 || code_page == kGb18030 ? WC_ERR_INVALID_CHARS : 0;
}

int Decode(UINT code_page, const char* in, int length, wchar_t* out, int room) {
  return MultiByteToWideChar(code_page, MB_ERR_INVALID_CHARS, in, length, out, room);
}

// |Unit| is wchar_t or char16_t, both UTF-16 code units on Windows; the
// system calls see them as wchar_t.
template <typename Unit>
int DecodeText(UINT code_page, std::string_view in, Unit* out) {
  if (in.empty() || in.size() > INT_MAX) return 0;
  const int length = static_cast<int>(in.size());
  const int whole = Decode(code_page, in.data(), length, nullptr, 0);
  if (whole > 0) {
    if (out != nullptr) Decode(code_page, in.data(), length, reinterpret_cast<wchar_t*>(out), whole);
    return whole;
  }
  // Some byte starts no character: convert one character at a time, each
  // the shortest sequence that converts; a byte that starts none is U+FFFD.
  int units = 0;
  for (int at = 0; at < length;) {
    wchar_t character[kMaxCharBytes];
    int got = 0;
    int used = 1;
    for (int n = 1; got == 0 && n <= kMaxCharBytes && at + n <= length; ++n) {
      got = Decode(code_page, in.data() + at, n, character, kMaxCharBytes);
      used = n;
    }
    if (got == 0) {
      character[0] = kReplacement;
      got = 1;
      used = 1;
    }
    for (int k = 0; k < got; ++k) {
      if (out != nullptr) out[units] = static_cast<Unit>(character[k]);
      ++units;
    }
    at += used;
  }
  return units;
}

int Encode(UINT code_page, DWORD flags, const wchar_t* in, int length, char* out, int room) {
  return WideCharToMultiByte(code_page, flags, in, length, out, room, nullptr, nullptr);
}

template <typename Unit>
int EncodeText(UINT code_page, std::basic_string_view<Unit> in, char* out) {
  if (in.empty() || in.size() > INT_MAX) return 0;
  const int length = static_cast<int>(in.size());
  const DWORD strict = StrictEncodeFlags(code_page);
  const auto wide = [&in](int at) { return reinterpret_cast<const wchar_t*>(in.data() + at); };
  const int whole = Encode(code_page, strict, wide(0), length, nullptr, 0);
  if (whole > 0) {
    if (out != nullptr) Encode(code_page, strict, wide(0), length, out, whole);
    return whole;
  }
  // An unpaired surrogate: convert one code point at a time.
  int bytes = 0;
  for (int at = 0; at < length;) {
    const bool pair = IsHighSurrogate(in[at]) && at + 1 < length && IsLowSurrogate(in[at + 1]);
    const int units = pair ? 2 : 1;
    char character[2 * kMaxCharBytes];
    int got = Encode(code_page, strict, wide(at), units, character, sizeof(character));
    if (got == 0) got = Encode(code_page, 0, &kReplacement, 1, character, sizeof(character));
    for (int k = 0; k < got; ++k) {
      if (out != nullptr) out[bytes] = character[k];
      ++bytes;
    }
    at += units;
  }
  return bytes;
}

}  // namespace

UINT PluginCodePage() {
  static const UINT code_page = IsValidCodePage(kGb18030) ? kGb18030 : kChinese;
  return code_page;
}

int DecodeToUtf16(UINT code_page, std::string_view in, wchar_t* out) { return DecodeText(code_page, in, out); }
int DecodeToUtf16(UINT code_page, std::string_view in, char16_t* out) { return DecodeText(code_page, in, out); }
int EncodeFromUtf16(UINT code_page, std::wstring_view in, char* out) { return EncodeText(code_page, in, out); }
int EncodeFromUtf16(UINT code_page, std::u16string_view in, char* out) { return EncodeText(code_page, in, out); }

std::wstring ToWide(UINT code_page, std::string_view in) {
  std::wstring out(static_cast<size_t>(DecodeToUtf16(code_page, in, static_cast<wchar_t*>(nullptr))), L'\0');
  DecodeToUtf16(code_page, in, out.data());
  return out;
}

std::string FromWide(UINT code_page, std::wstring_view in) {
  std::string out(static_cast<size_t>(EncodeFromUtf16(code_page, in, nullptr)), '\0');
  EncodeFromUtf16(code_page, in, out.data());
  return out;
}

}  // namespace platform
