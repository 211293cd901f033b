// The answer record: what the test host saw of each request, written by the
// test programs when RFE_ANSWER_RECORD names a file, so that the answers of
// a whole suite can be compared with those of an earlier build.
//
// One request is one block of lines: "@ <test name>", then one line for
// each callback in order, "<kind> <text>" (H status, h header block, W
// written bytes, T transmitted bytes, D status word, B the 400 page), then
// ".".  Texts are escaped so that a line holds no line break: "\\" for a
// backslash and "\xNN" for every byte outside printable ASCII.  A text
// longer than kRecordedTextBytes is recorded as "#<length> <XXH3-128 in
// hex>", which keeps the record small while naming the bytes.
#ifndef TESTS_SUPPORT_ANSWER_RECORD_H_
#define TESTS_SUPPORT_ANSWER_RECORD_H_

#include <cstddef>
#include <istream>
#include <map>
#include <string>
#include <string_view>
#include <vector>

inline constexpr std::size_t kRecordedTextBytes = 256;

std::string EscapeRecordText(std::string_view text);
// |text| as a record line holds it: escaped, or its length and hash.
std::string RecordText(std::string_view text);

// The blocks of a record by test name, each block's lines joined with "\n",
// the blocks of one test sorted (requests of concurrent threads end in any
// order).
using AnswerRecord = std::map<std::string, std::vector<std::string>>;
AnswerRecord ReadAnswerRecord(std::istream& in);

#endif  // TESTS_SUPPORT_ANSWER_RECORD_H_
