/*
 * Turns a JSON tree into text by a recursive walk that only appends to one string. DumpCompact
 * owns that string; Append chooses by node type and calls itself for members and elements, one
 * stack level per nesting level. Member names take the same path as string values, and escaping is
 * left to the library alone.
 */
#include "platform/orvelfc/json_dump.h"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace ovjson {
namespace {

// True when |s| is well-formed UTF-8 (no overlong form, no surrogate,
// nothing past U+10FFFF) and holds no byte that the library escapes: a
// control character below U+0020, '"' or '\\'.
bool CopiesAsItIs(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const unsigned char* const end = p + s.size();
  const auto continuation = [](unsigned char c) { return (c & 0xC0) == 0x80; };
  while (p != end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      if (c < 0x20 || c == '"' || c == '\\') return false;
      ++p;
      continue;
    }
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    // Bytes 80 to BF cannot start a character, and C0 and C1 could start only overlong forms, so
    // all of these end in the false branch.
    if (c >= 0xC2 && c <= 0xDF) {
      length = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      length = 3;
      // E0 followed by a byte below A0 would be overlong, and ED followed by one above 9F a
      // surrogate: ED A0 80 would be U+D800.
      if (c == 0xE0) low = 0xA0;
      if (c == 0xED) high = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      length = 4;
      if (c == 0xF0) low = 0x90;
      if (c == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    // The length test must come first: with a lone E4 at the end, p[1] would lie past the text.
    if (static_cast<std::size_t>(end - p) < length || p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!continuation(p[i])) return false;
    }
    p += length;
  }
  return true;
}

void AppendByLibrary(const OVJson& node, std::string& out) {
  // With the library's default strict handler, dump throws on ill-formed UTF-8.
  out += node.dump(-1, ' ', false, OVJson::error_handler_t::replace);
}

void AppendString(const std::string& s, std::string& out) {
  if (!CopiesAsItIs(s)) {
    AppendByLibrary(OVJson(s), out);
    return;
  }
  out += '"';
  out += s;
  out += '"';
}

template <typename Integer>
void AppendInteger(Integer value, std::string& out) {
  // The longest values, -9223372036854775808 and 18446744073709551615, take 20 characters, so
  // to_chars cannot run out of room and |error| needs no test.
  char digits[24];
  const auto [end, error] = std::to_chars(digits, digits + sizeof(digits), value);
  out.append(digits, end);
}

void Append(const OVJson& node, std::string& out) {
  switch (node.type()) {
    case OVJson::value_t::object: {
      out += '{';
      bool first = true;
      for (const auto& [name, value] : node.get_ref<const OVJson::object_t&>()) {
        if (!first) out += ',';
        first = false;
        AppendString(name, out);
        out += ':';
        Append(value, out);
      }
      out += '}';
      return;
    }
    case OVJson::value_t::array: {
      out += '[';
      bool first = true;
      for (const OVJson& value : node) {
        if (!first) out += ',';
        first = false;
        Append(value, out);
      }
      out += ']';
      return;
    }
    case OVJson::value_t::string:
      AppendString(node.get_ref<const OVJson::string_t&>(), out);
      return;
    case OVJson::value_t::number_integer:
      AppendInteger(node.get<std::int64_t>(), out);
      return;
    case OVJson::value_t::number_unsigned:
      // Read as unsigned, because 18446744073709551615 taken as int64_t would be written as -1.
      AppendInteger(node.get<std::uint64_t>(), out);
      return;
    case OVJson::value_t::boolean:
      out += node.get<bool>() ? "true" : "false";
      return;
    case OVJson::value_t::null:
      out += "null";
      return;
    case OVJson::value_t::number_float:
    case OVJson::value_t::binary:
    case OVJson::value_t::discarded:
      AppendByLibrary(node, out);
      return;
  }
  AppendByLibrary(node, out);
}

}  // namespace

std::string DumpCompact(const OVJson& node) {
  std::string out;
  Append(node, out);
  return out;
}

}  // namespace ovjson
