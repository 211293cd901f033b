#include "host/code_page.h"

#include <iconv.h>

#include <cerrno>

namespace orvel {
namespace {

bool IsAscii(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// One iconv descriptor per direction and thread, opened on first use.
class Converter {
 public:
  Converter(const char* to, const char* from, std::string_view replacement)
      : descriptor_(iconv_open(to, from)), replacement_(replacement) {}
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;
  ~Converter() {
    if (descriptor_ != reinterpret_cast<iconv_t>(-1)) iconv_close(descriptor_);
  }

  std::string Convert(std::string_view text) {
    // ASCII reads the same in both encodings: most names and paths are
    // copied as they stand, without a call into iconv.
    if (IsAscii(text) || descriptor_ == reinterpret_cast<iconv_t>(-1)) return std::string(text);
    std::string out;
    iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);  // a fresh shift state
    out.resize(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t in_left = text.size();
    size_t written = 0;
    while (in_left > 0) {
      char* to = out.data() + written;
      size_t to_left = out.size() - written;
      const size_t result = iconv(descriptor_, &in, &in_left, &to, &to_left);
      written = out.size() - to_left;
      if (result != static_cast<size_t>(-1)) break;
      if (errno == E2BIG) {
        out.resize(out.size() * 2);
      } else {
        // EILSEQ or EINVAL (a truncated character at the end): one byte of
        // the source becomes a replacement character.
        if (out.size() - written < replacement_.size()) out.resize(out.size() * 2 + replacement_.size());
        out.replace(written, replacement_.size(), replacement_);
        written += replacement_.size();
        ++in;
        --in_left;
        iconv(descriptor_, nullptr, nullptr, nullptr, nullptr);
      }
    }
    out.resize(written);
    return out;
  }

 private:
  iconv_t descriptor_;
  std::string_view replacement_;
};

// U+FFFD in each encoding.
constexpr std::string_view kReplacementUtf8 = "\xEF\xBF\xBD";
constexpr std::string_view kReplacementGb18030 = "\x84\x31\xA4\x37";

}  // namespace

std::string CodePageToUtf8(std::string_view text) {
  thread_local Converter converter("UTF-8", "GB18030", kReplacementUtf8);
  return converter.Convert(text);
}

std::string Utf8ToCodePage(std::string_view text) {
  thread_local Converter converter("GB18030", "UTF-8", kReplacementGb18030);
  return converter.Convert(text);
}

}  // namespace orvel
