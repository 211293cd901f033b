#include "platform/orvelfc/json.h"

#include <cstring>
#include <functional>

#include "platform/file_io.h"
#include "platform/orvelfc/json_dump.h"
#include "platform/orvelfc/json_parse.h"
#include "platform/orvelfc/string_utils.h"

namespace {

// ASCII bytes mean the same in the code page and in UTF-8, so such text, the common case, needs no
// conversion.
bool IsAscii(std::string_view s) {
  for (const char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

std::string ToUtf8(std::string_view s) { return IsAscii(s) ? std::string(s) : OVStringUtils::AnsiToUtf8(s); }

std::string ToUtf8(const char* ansi) { return ToUtf8(std::string_view(ansi ? ansi : "")); }

COVString ToAnsi(const std::string& utf8) {
  return IsAscii(utf8) ? COVString(utf8) : COVString(OVStringUtils::Utf8ToAnsi(utf8));
}

// The value of member |name| of |node|, added at the end when missing,
// without copying the other members (ovjson::AppendMember).
OVJson& MemberSlot(OVJson& node, std::string name) {
  // The library's own operator[] decides here: a null node becomes an object, while any other type
  // throws.
  if (!node.is_object()) return node[name];
  const auto it = node.find(name);
  if (it != node.end()) return *it;
  // Adding may move the members in their storage, so references to other members of |node| are
  // stale afterwards.
  return ovjson::AppendMember(node.get_ref<OVJson::object_t&>(), std::move(name));
}

std::string Dump(const OVJson& node) { return ovjson::DumpCompact(node); }

}  // namespace

// ---- CMyJsonValue ----

CMyJsonValue::CMyJsonValue() : owned_(std::make_unique<OVJson>()), node_(owned_.get()) {}
CMyJsonValue::CMyJsonValue(int value) : owned_(std::make_unique<OVJson>(value)), node_(owned_.get()) {}
CMyJsonValue::CMyJsonValue(std::int64_t value) : owned_(std::make_unique<OVJson>(value)), node_(owned_.get()) {}

CMyJsonValue::CMyJsonValue(const CMyJsonValue* const* values, int count)
    : owned_(std::make_unique<OVJson>(OVJson::array())), node_(owned_.get()) {
  // Null entries are skipped, so the array can be shorter than |count|: three values with a null
  // among them give two elements.
  for (int i = 0; i < count; ++i) {
    if (values != nullptr && values[i] != nullptr) node_->push_back(values[i]->Node());
  }
}

// The node lives on the heap and keeps its address when its owner moves, so copying node_ is right
// for an owner and for a view. |other| still points at the node but no longer keeps it alive.
CMyJsonValue::CMyJsonValue(CMyJsonValue&& other) noexcept : owned_(std::move(other.owned_)), node_(other.node_) {}

// Frees the node owned until now, so |other| must not be a view into that node. The same holds for
// each |out| parameter below: it must not own the document being read.
CMyJsonValue& CMyJsonValue::operator=(CMyJsonValue&& other) noexcept {
  owned_ = std::move(other.owned_);
  node_ = other.node_;
  return *this;
}

CMyJsonValue::~CMyJsonValue() = default;

CMyJsonValue CMyJsonValue::ViewOf(OVJson& node) { return CMyJsonValue(&node); }

CMyJsonValue CMyJsonValue::Owning(OVJson node) {
  CMyJsonValue v;
  *v.owned_ = std::move(node);
  return v;
}

COVString CMyJsonValue::ValueStr() const {
  // Only here does the text leave UTF-8; get_ref reads it without a copy first.
  return node_->is_string() ? ToAnsi(node_->get_ref<const std::string&>()) : COVString();
}

// A double holds whole numbers exactly up to 2^53: 9007199254740993 comes back as
// 9007199254740992.
double CMyJsonValue::ValueNumber() const { return node_->is_number() ? node_->get<double>() : 0.0; }

// The view is writable although this method is const: const covers the pointer, not the node
// behind it.
bool CMyJsonValue::ValueObj(CMyJsonObj& out) const {
  if (!node_->is_object()) return false;
  out = CMyJsonObj::ViewOf(*node_);
  return true;
}

int CMyJsonValue::ValueArrLength() const { return node_->is_array() ? static_cast<int>(node_->size()) : 0; }

bool CMyJsonValue::ValueArrItem(int index, CMyJsonValue& out) const {
  if (!node_->is_array() || index < 0 || static_cast<size_t>(index) >= node_->size()) return false;
  out = ViewOf((*node_)[static_cast<size_t>(index)]);
  return true;
}

bool CMyJsonValue::AddToArr(const CMyJsonObj& object, int position) {
  if (!node_->is_array()) return false;
  // With three elements, position 1 inserts before the second, while 3 or -1 appends.
  if (position < 0 || static_cast<size_t>(position) >= node_->size()) {
    node_->push_back(object.Node());
  } else {
    node_->insert(node_->begin() + position, object.Node());
  }
  return true;
}

bool CMyJsonValue::MoveToArr(CMyJsonObj& object, int position) {
  // Checked before anything is taken, so a refused call leaves |object| with its members.
  if (!node_->is_array()) return false;
  OVJson taken = std::move(object.Node());
  // A moved-from node is null; |object| has to stay an object for its other methods to work.
  object.Node() = OVJson::object();
  if (position < 0 || static_cast<size_t>(position) >= node_->size()) {
    node_->push_back(std::move(taken));
  } else {
    node_->insert(node_->begin() + position, std::move(taken));
  }
  return true;
}

bool CMyJsonValue::RemoveFromArr(int index, bool /*free_removed: always freed*/) {
  if (!node_->is_array() || index < 0 || static_cast<size_t>(index) >= node_->size()) return false;
  // Later elements move down by one, so a loop that removes while counting up must not advance
  // after a removal.
  node_->erase(static_cast<size_t>(index));
  return true;
}

// The copy owns its node, so cloning a view gives a value that outlives the document.
std::unique_ptr<CMyJsonValue> CMyJsonValue::Clone() const {
  auto copy = std::make_unique<CMyJsonValue>();
  *copy->node_ = *node_;
  return copy;
}

// ---- CMyJsonObj ----

CMyJsonObj::CMyJsonObj() : owned_(std::make_unique<OVJson>(OVJson::object())), node_(owned_.get()) {}

CMyJsonObj::CMyJsonObj(CMyJsonObj&& other) noexcept : owned_(std::move(other.owned_)), node_(other.node_) {}

CMyJsonObj& CMyJsonObj::operator=(CMyJsonObj&& other) noexcept {
  owned_ = std::move(other.owned_);
  node_ = other.node_;
  return *this;
}

CMyJsonObj::~CMyJsonObj() = default;

CMyJsonObj CMyJsonObj::ViewOf(OVJson& node) { return CMyJsonObj(&node); }

bool CMyJsonObj::Load(const char* text) {
  const std::string_view s(text ? text : "");
  if (IsAscii(s)) return LoadUtf8(s);
  return LoadUtf8(OVStringUtils::AnsiToUtf8(s));
}

// Parses into the node itself. On a view, this replaces the node inside its document, and a
// failure leaves an empty object there.
bool CMyJsonObj::LoadUtf8(std::string_view text, int max_levels) {
  if (ovjson::ParseObject(text, max_levels, *node_)) return true;
  *node_ = OVJson::object();
  return false;
}

bool CMyJsonObj::Value(const char* key, CMyJsonValue& out) const {
  if (!node_->is_object()) return false;
  // Names are stored as UTF-8. The search runs through the members in order, so its cost grows
  // with their number.
  const auto it = node_->find(ToUtf8(key));
  if (it == node_->end()) return false;
  out = CMyJsonValue::ViewOf(*it);
  return true;
}

bool CMyJsonObj::ValueEx(const char* path, CMyJsonValue& out, bool ignore_case) const {
  // Converted before it is split: in the code page a backslash byte can be the second half of a
  // character, in UTF-8 it cannot.
  const std::string full = ToUtf8(path);
  OVJson* node = node_;
  size_t start = 0;
  while (true) {
    // For "depots\publish" the first round cuts at 6 and looks up "depots"; the second starts at
    // 7, finds no separator and looks up "publish" as the last name. An empty path looks for a
    // member with an empty name.
    const size_t cut = full.find('\\', start);
    const std::string name = full.substr(start, cut == std::string::npos ? std::string::npos : cut - start);
    if (!node->is_object()) return false;
    OVJson* next = nullptr;
    // The first match in member order wins. With |ignore_case|, "Name" standing before "name" is
    // taken even for "name".
    for (auto it = node->begin(); it != node->end(); ++it) {
      const std::string& key = it.key();
      const bool same = ignore_case ? COVString(key).CompareNoCase(name.c_str()) == 0 : key == name;
      if (same) {
        next = &it.value();
        break;
      }
    }
    if (next == nullptr) return false;
    node = next;
    if (cut == std::string::npos) break;
    start = cut + 1;
  }
  out = CMyJsonValue::ViewOf(*node);
  return true;
}

int CMyJsonObj::ValueCount() const { return node_->is_object() ? static_cast<int>(node_->size()) : 0; }

// |key| and |out| are left as they were when this returns false.
bool CMyJsonObj::Item(int index, COVString& key, CMyJsonValue& out) const {
  if (!node_->is_object() || index < 0 || static_cast<size_t>(index) >= node_->size()) return false;
  // The object's storage is a vector of members, so a position is an index.
  auto& member = *(node_->get_ref<OVJson::object_t&>().begin() + index);
  key = ToAnsi(member.first);
  out = CMyJsonValue::ViewOf(member.second);
  return true;
}

// A null |key| or |text| counts as an empty string.
void CMyJsonObj::AddItem(const char* key, const char* text) { MemberSlot(*node_, ToUtf8(key)) = ToUtf8(text); }

void CMyJsonObj::AddItem(const char* key, const COVString& text) { MemberSlot(*node_, ToUtf8(key)) = ToUtf8(text.str()); }

void CMyJsonObj::AddItem(const char* key, int value) { MemberSlot(*node_, ToUtf8(key)) = value; }

void CMyJsonObj::AddItem(const char* key, std::unique_ptr<CMyJsonObj> object) {
  // Taken out before the slot is made: adding a member can move the others, and |object| may be a
  // view of one of them. A null |object| gives an empty one.
  OVJson value = object ? std::move(object->Node()) : OVJson::object();
  MemberSlot(*node_, ToUtf8(key)) = std::move(value);
}

void CMyJsonObj::AddItem(const char* key, const CMyJsonValue* const* values, int count) {
  // The right side of an assignment is evaluated first, so the array of copies is complete before
  // a new member can move those that |values| may view.
  MemberSlot(*node_, ToUtf8(key)) = std::move(CMyJsonValue(values, count).Node());
}

// |value| is gone after the call in either case; on false it is freed unused.
bool CMyJsonObj::SetItem(const char* key, std::unique_ptr<CMyJsonValue> value, bool replace, bool /*reserved*/) {
  if (!node_->is_object() || !value) return false;
  const std::string name = ToUtf8(key);
  auto it = node_->find(name);
  if (it == node_->end()) {
    ovjson::AppendMember(node_->get_ref<OVJson::object_t&>(), name) = std::move(value->Node());
    return true;
  }
  if (!replace) return false;
  *it = std::move(value->Node());
  return true;
}

std::string CMyJsonObj::DumpUtf8() const { return Dump(*node_); }

std::unique_ptr<char[]> CMyJsonObj::CreateUTF8Json(bool /*compact: always compact*/) const {
  const std::string text = Dump(*node_);
  // One byte more for the terminator. The buffer is not zeroed first because each byte is written
  // below.
  auto buffer = std::make_unique_for_overwrite<char[]>(text.size() + 1);
  std::memcpy(buffer.get(), text.data(), text.size());
  buffer[text.size()] = '\0';
  return buffer;
}

// ---- OVJsonUtils ----

namespace OVJsonUtils {

// The parser takes a NUL for the end of its input; what follows one is not
// part of the document and must not be passed on with it.
static void CutAtNul(std::string& text) {
  const size_t nul = text.find('\0');
  if (nul != std::string::npos) text.erase(nul);
}

// Finds the UTF-8 JSON text in a file's |bytes|, in place: a byte-order mark
// is dropped and the text ends at a NUL.  When |accept| refuses the text and
// it is not UTF-8, it is a legacy file in the code page: it is converted and
// offered again.  |accept|(text, legacy) tells whether it takes the text.
template <typename Accept>
static bool AcceptFileText(std::string& bytes, Accept&& accept) {
  // compare stops at the end of the text, so a file shorter than the mark is simply unequal.
  if (bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  CutAtNul(bytes);
  if (accept(bytes, false)) return true;
  // Valid UTF-8, plain ASCII included, was refused for its content; converting it could only
  // garble it.
  if (OVStringUtils::IsValidUtf8(bytes)) return false;
  bytes = OVStringUtils::AnsiToUtf8(bytes);
  return accept(bytes, true);
}

bool ReadJsonFile(const char* path, CMyJsonObj& object, std::int64_t* size) {
  return ReadJsonFile(path, object, size, platform::kAnyFileSize);
}

bool ReadJsonFile(const char* path, CMyJsonObj& object, std::int64_t* size, std::uint64_t max_bytes) {
  std::string bytes;
  if (path == nullptr || !platform::ReadWholeFile(path, bytes, nullptr, max_bytes)) return false;
  // Noted before the mark and the tail are cut off: a mark followed by "{}" counts 5 bytes, not 2.
  // It is set even if the text then proves not to be an object.
  if (size != nullptr) *size = static_cast<std::int64_t>(bytes.size());
  // A first refusal leaves |object| empty, so nothing of it mixes with the second attempt on
  // converted text.
  return AcceptFileText(bytes,
                        [&object](const std::string& text, bool) { return object.LoadUtf8(text, ovjson::kStoredLevels); });
}

bool IsJsonObjectText(std::string_view utf8) { return ovjson::IsObjectText(utf8, ovjson::kStoredLevels); }

bool IsJsonObjectText(std::string_view utf8, ovjson::TextFault* fault) {
  return ovjson::IsObjectText(utf8, ovjson::kStoredLevels, fault);
}

bool FindFileJsonText(std::string& bytes, const std::function<bool(const std::string& text, bool legacy)>& accept) {
  return AcceptFileText(bytes, accept);
}

bool SaveJsonFile(const char* path, const CMyJsonObj& object, std::int64_t* size) {
  return SaveJsonFile(path, object, size, platform::kAnyFileSize);
}

bool SaveJsonFile(const char* path, const CMyJsonObj& object, std::int64_t* size, std::uint64_t max_bytes) {
  if (path == nullptr) return false;
  const std::string text = object.DumpUtf8();
  // Set before the limit is checked, so the caller learns the size even of a text that is refused.
  if (size != nullptr) *size = static_cast<std::int64_t>(text.size());
  if (text.size() > max_bytes) return false;
  return platform::WriteFileAtomically(path, text);
}

}  // namespace OVJsonUtils
