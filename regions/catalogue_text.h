// get's read of a catalogue file: the file's JSON text, not a document.
#ifndef REGIONS_CATALOGUE_TEXT_H_
#define REGIONS_CATALOGUE_TEXT_H_

#include <cstdint>
#include <string>

namespace rfe {

// As OVJsonUtils::ReadJsonFile, but keeps the JSON object as text instead of
// building a document: |utf8| receives the file's JSON text in UTF-8 (a
// byte-order mark removed, a legacy code page file converted), checked to
// be one JSON object within the depth limit that ReadJsonFile applies.
// False when the file is missing or does not hold a JSON object.  |size|,
// when given, receives the file's size in bytes.  A version of a file whose
// text was checked before is not checked again.  A file larger than
// |max_bytes| is refused unread.  |file_bytes|, when given, tells whether
// |utf8| is the file's bytes as they are (nothing dropped or converted).
// |fault|, when given, receives why the text is no catalogue when the file
// was read but holds none: "byte <n>: <the parser's reason>" (the byte of
// the text as checked: after a byte-order mark, or converted from the code
// page), or the reason alone; a file that could not be read leaves it
// empty and its cause in platform::LastFileFailure.
bool ReadJsonFileText(const char* path, std::string& utf8, std::int64_t* size,
                      std::uint64_t max_bytes = UINT64_MAX, bool* file_bytes = nullptr, std::string* fault = nullptr);

}  // namespace rfe

#endif  // REGIONS_CATALOGUE_TEXT_H_
