// Parsing JSON objects with a limit on nesting, in time linear in the text.
//
// A level is one object or array; the outermost object is level 1, so
// {"a":[1]} has two levels.  Writing or copying a node recurses once per
// level, so the limit keeps a client from exhausting the stack with a text
// of nested brackets.  A request body may hold kRequestLevels levels.  A
// command stores a value of a body at most four levels below where the body
// held it (under the root, "regions", a folder and its "sub"), so a stored
// catalogue is read with the larger kStoredLevels: whatever a command took,
// every command reads back.
//
// Members of one object keep the order of the text.  A name given twice
// keeps its first position and takes its last value.
#ifndef PLATFORM_ORVELFC_JSON_PARSE_H_
#define PLATFORM_ORVELFC_JSON_PARSE_H_

#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace ovjson {

using Document = nlohmann::ordered_json;

inline constexpr int kRequestLevels = 512;
inline constexpr int kStoredLevels = 520;

// Appends member |name| (null) to |object| and gives its value.  The
// object keeps its members in a vector of (const name, value) pairs, which
// the vector copies, values and all, when it grows (a const name cannot be
// moved); here the values are moved into the larger vector instead, so a
// member added beside a large one costs what the move of a pointer costs.
// Does not look for an existing member of that name.
Document& AppendMember(Document::object_t& object, std::string name);

// Parses UTF-8 |text| into |out|; false (|out| unchanged) unless it is one
// JSON object of at most |max_levels| levels.
bool ParseObject(std::string_view text, int max_levels, Document& out);

// Why a text is not one JSON object: the parser's words, and the byte of
// the text where it stopped when the text broke the grammar there.
struct TextFault {
  bool at_known = false;
  std::size_t at = 0;
  std::string reason;
};

// True when UTF-8 |text| is one JSON object of at most |max_levels| levels;
// builds no document.  |fault|, when given, says why not.
bool IsObjectText(std::string_view text, int max_levels, TextFault* fault = nullptr);

}  // namespace ovjson

#endif  // PLATFORM_ORVELFC_JSON_PARSE_H_
