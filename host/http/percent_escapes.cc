/*
 * Copies text while decoding the %XX escapes whose byte a predicate accepts; the functions below
 * differ in that predicate. Decoding is one pass from left to right, and an escape that is
 * malformed or not accepted is copied unchanged.
 */
#include "host/http/percent_escapes.h"

namespace orvel {
namespace {

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Decodes the escapes of |text| whose byte |decode| accepts.
template <typename Predicate>
std::string Decode(std::string_view text, Predicate decode) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // Two characters must follow the "%", so a "%4" at the end is copied as it stands.
    if (text[i] == '%' && i + 2 < text.size()) {
      const int high = HexValue(text[i + 1]);
      const int low = HexValue(text[i + 2]);
      if (high >= 0 && low >= 0) {
        const unsigned char byte = static_cast<unsigned char>(high * 16 + low);
        if (decode(byte)) {
          out.push_back(static_cast<char>(byte));
          // With the loop's own step this passes the whole escape, and the decoded byte is not
          // read again: DecodeAllEscapes turns "%2541" into "%41", not "A".
          i += 2;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

}  // namespace

std::string DecodePathForPlugin(std::string_view path) {
  return Decode(path, [](unsigned char byte) { return byte >= 0x80; });
}

std::string DecodeQueryForPlugin(std::string_view query) {
  return Decode(query, [](unsigned char byte) { return byte >= 0x80 || byte == ' '; });
}

std::string DecodeTargetForPlugin(std::string_view target) {
  // Split before decoding: "%3F" is below 0x80 and stays an escape, so no new "?" appears.
  const size_t question = target.find('?');
  if (question == std::string_view::npos) return DecodePathForPlugin(target);
  return DecodePathForPlugin(target.substr(0, question)) + "?" + DecodeQueryForPlugin(target.substr(question + 1));
}

std::string DecodeAllEscapes(std::string_view text) {
  return Decode(text, [](unsigned char) { return true; });
}

}  // namespace orvel
