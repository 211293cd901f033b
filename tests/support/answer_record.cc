/*
 * Turns answer bytes into text that fits one record line, and reads a written record back for
 * comparison. RecordText sends short texts through EscapeRecordText and reduces longer ones to
 * length and hash. ReadAnswerRecord keeps both forms as written, since equal answers give equal
 * lines.
 */
#include "tests/support/answer_record.h"

#include <algorithm>
#include <cstdio>

#include <xxhash.h>

std::string EscapeRecordText(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string escaped;
  escaped.reserve(text.size());
  for (const char c : text) {
    // Unsigned, so that bytes from 0x80 up fail the range test and index kHex with 0 to 15.
    const auto byte = static_cast<unsigned char>(c);
    if (c == '\\') {
      escaped += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7f) {
      escaped += c;
    } else {
      escaped += "\\x";
      escaped += kHex[byte >> 4];
      escaped += kHex[byte & 0xf];
    }
  }
  return escaped;
}

std::string RecordText(std::string_view text) {
  if (text.size() <= kRecordedTextBytes) return EscapeRecordText(text);
  XXH128_canonical_t canonical;
  // The canonical form has a fixed byte order, so the hex digits agree between machines.
  XXH128_canonicalFromHash(&canonical, XXH3_128bits(text.data(), text.size()));
  std::string hex;
  for (const unsigned char byte : canonical.digest) {
    char two[3];
    std::snprintf(two, sizeof two, "%02x", byte);
    hex += two;
  }
  return "#" + std::to_string(text.size()) + " " + hex;
}

AnswerRecord ReadAnswerRecord(std::istream& in) {
  AnswerRecord record;
  std::string line, test, block;
  bool open = false;
  while (std::getline(in, line)) {
    // Lines outside a block, such as "~ " marks, are skipped; a block cut off before its "." is
    // dropped.
    if (!open && line.rfind("@ ", 0) == 0) {
      test = line.substr(2);
      block.clear();
      open = true;
    } else if (open && line == ".") {
      record[test].push_back(block);
      open = false;
    } else if (open) {
      if (!block.empty()) block += '\n';
      block += line;
    }
  }
  for (auto& [name, blocks] : record) std::sort(blocks.begin(), blocks.end());
  return record;
}
