// The foundation library's JSON classes over nlohmann::ordered_json.
//
// Objects keep their members in order.  Strings are held as UTF-8 inside; the
// API speaks code page text (GB18030): texts going in are converted from it,
// texts coming out are converted to it.  Files and answers are UTF-8, so they
// are parsed and written without converting whole documents.
//
// A CMyJsonValue or CMyJsonObj either owns its node or is a view of a node
// inside another document (what Value, ValueObj and ValueArrItem give).  A
// view stays valid while its document lives and until a member is added to
// or removed from the object or array that directly holds the viewed node.
#ifndef PLATFORM_ORVELFC_JSON_H_
#define PLATFORM_ORVELFC_JSON_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/orvelfc/json_parse.h"
#include "platform/orvelfc/ovstring.h"

using OVJson = nlohmann::ordered_json;

class CMyJsonObj;

class CMyJsonValue {
 public:
  CMyJsonValue();                    // an owned null
  explicit CMyJsonValue(int value);  // an owned number
  explicit CMyJsonValue(std::int64_t value);
  // An owned array of copies of |count| values (0 makes an empty array).
  CMyJsonValue(const CMyJsonValue* const* values, int count);
  CMyJsonValue(CMyJsonValue&& other) noexcept;
  CMyJsonValue& operator=(CMyJsonValue&& other) noexcept;
  CMyJsonValue(const CMyJsonValue&) = delete;
  CMyJsonValue& operator=(const CMyJsonValue&) = delete;
  ~CMyJsonValue();

  bool IsStr() const { return node_->is_string(); }
  bool IsNumber() const { return node_->is_number(); }
  bool IsArr() const { return node_->is_array(); }
  bool IsObj() const { return node_->is_object(); }

  COVString ValueStr() const;  // empty unless a string
  double ValueNumber() const;  // 0 unless a number
  // A view of the object inside this value; false when it is not an object.
  bool ValueObj(CMyJsonObj& out) const;
  int ValueArrLength() const;  // 0 unless an array
  // A view of element |index|; false when out of range or not an array.
  bool ValueArrItem(int index, CMyJsonValue& out) const;
  // Inserts a copy of |object| at |position| (-1: the end).  False unless an array.
  bool AddToArr(const CMyJsonObj& object, int position);
  // As AddToArr, but takes the object's members over instead of copying
  // them: |object| is left an empty object.  False unless an array.
  bool MoveToArr(CMyJsonObj& object, int position);
  // Removes element |index| and frees it.  False when out of range.
  bool RemoveFromArr(int index, bool free_removed);

  std::unique_ptr<CMyJsonValue> Clone() const;  // an owned deep copy

  // The node itself, for the library's own helpers.
  OVJson& Node() { return *node_; }
  const OVJson& Node() const { return *node_; }
  static CMyJsonValue ViewOf(OVJson& node);
  static CMyJsonValue Owning(OVJson node);

 private:
  explicit CMyJsonValue(OVJson* view) : node_(view) {}

  std::unique_ptr<OVJson> owned_;
  OVJson* node_;
};

class CMyJsonObj {
 public:
  CMyJsonObj();  // an owned empty object
  CMyJsonObj(CMyJsonObj&& other) noexcept;
  CMyJsonObj& operator=(CMyJsonObj&& other) noexcept;
  CMyJsonObj(const CMyJsonObj&) = delete;
  CMyJsonObj& operator=(const CMyJsonObj&) = delete;
  ~CMyJsonObj();

  // Parses code page |text| (a request body); false (and this object left
  // empty) unless it is a JSON object of at most ovjson::kRequestLevels
  // levels (json_parse.h).
  bool Load(const char* text);
  // Parses UTF-8 |text| as it stands; false unless it is a JSON object of at
  // most |max_levels| levels.
  bool LoadUtf8(std::string_view text, int max_levels = ovjson::kRequestLevels);

  // A view of member |key|; false when missing.
  bool Value(const char* key, CMyJsonValue& out) const;
  // A view of the member at |path|, names separated by "\\" ("depots\\publish");
  // with |ignore_case| true, names are matched without regard to ASCII case.
  bool ValueEx(const char* path, CMyJsonValue& out, bool ignore_case) const;

  int ValueCount() const;
  bool Item(int index, COVString& key, CMyJsonValue& out) const;

  // Append a member; a member of that name already there gets the value in
  // its place instead (one object never holds two members of one name).
  void AddItem(const char* key, const char* text);
  void AddItem(const char* key, const COVString& text);  // the whole text, NUL characters included
  void AddItem(const char* key, int value);
  void AddItem(const char* key, std::unique_ptr<CMyJsonObj> object);
  void AddItem(const char* key, const CMyJsonValue* const* values, int count);

  // Sets member |key| to |value|, taking it over.  A missing member is added
  // at the end.  An existing one is left alone unless |replace| is true; it
  // then gets the value in its place, keeping its position (so views of the
  // object's other members stay valid).  |reserved| is part of the library's
  // signature and changes nothing.  False when nothing was set.
  bool SetItem(const char* key, std::unique_ptr<CMyJsonValue> value, bool replace, bool reserved);

  // The whole object as new NUL-terminated compact UTF-8 text.
  std::unique_ptr<char[]> CreateUTF8Json(bool compact) const;
  std::string DumpUtf8() const;

  OVJson& Node() { return *node_; }
  const OVJson& Node() const { return *node_; }
  static CMyJsonObj ViewOf(OVJson& node);

 private:
  explicit CMyJsonObj(OVJson* view) : node_(view) {}

  std::unique_ptr<OVJson> owned_;
  OVJson* node_;
};

namespace OVJsonUtils {

// Reads the JSON object in the file at |path| (UTF-8, with or without a
// byte-order mark; a legacy file that is not UTF-8 is read as GB18030).
// False when the file is missing or does not hold a JSON object.  |size|,
// when given, receives the file's size in bytes.
bool ReadJsonFile(const char* path, CMyJsonObj& object, std::int64_t* size);
// As above, but a file larger than |max_bytes| is refused unread.
bool ReadJsonFile(const char* path, CMyJsonObj& object, std::int64_t* size, std::uint64_t max_bytes);

// True when |utf8| is one JSON object within the depth limit that
// ReadJsonFile applies (ovjson::kStoredLevels); builds no document.
bool IsJsonObjectText(std::string_view utf8);
// The same, and |fault| says why not.
bool IsJsonObjectText(std::string_view utf8, ovjson::TextFault* fault);

// Finds the UTF-8 JSON text in a file's |bytes| as ReadJsonFile does, in
// place: a byte-order mark is dropped and the text ends at a NUL; when
// |accept| refuses the text and it is not UTF-8, it is taken for a legacy
// file in the code page, converted and offered again (|legacy| true).
// True when |accept| took the text.
bool FindFileJsonText(std::string& bytes, const std::function<bool(const std::string& text, bool legacy)>& accept);

// Writes |object| as UTF-8 to |path| with platform::WriteFileAtomically:
// the old file or the new one, never a torn one.  False when the new one is
// not in place.
bool SaveJsonFile(const char* path, const CMyJsonObj& object, std::int64_t* size);
// As above, but false without writing anything when the text would be
// larger than |max_bytes|.
bool SaveJsonFile(const char* path, const CMyJsonObj& object, std::int64_t* size, std::uint64_t max_bytes);

}  // namespace OVJsonUtils

#endif  // PLATFORM_ORVELFC_JSON_H_
