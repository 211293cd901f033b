#include "platform/orvelfc/json_parse.h"

#include <cstddef>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

namespace ovjson {
namespace {

using Object = Document::object_t;
using Array = Document::array_t;

// Members of an object this small are looked up by name as they arrive (the
// object keeps its members in a vector, so a lookup walks it).  A larger
// object takes its members unchecked and drops repeated names once, at its
// end, through a hash index: a text of many members costs time in
// proportion to its length, not to the square of it.
constexpr std::size_t kLookupMembers = 16;

// Keeps the first position and the last value of every name of |object|.
void MergeRepeatedNames(Object& object) {
  std::unordered_map<std::string_view, std::size_t> seen;
  seen.reserve(object.size());
  bool repeated = false;
  for (const auto& member : object) {
    if (!seen.emplace(member.first, 0).second) {
      repeated = true;
      break;
    }
  }
  if (!repeated) return;
  Object merged;
  merged.reserve(object.size());
  std::unordered_map<std::string, std::size_t> position;
  for (auto& member : object) {
    const auto [it, added] = position.emplace(member.first, merged.size());
    if (added) {
      merged.emplace_back(member.first, std::move(member.second));
    } else {
      (merged.begin() + static_cast<std::ptrdiff_t>(it->second))->second = std::move(member.second);
    }
  }
  object.swap(merged);
}

// The types the parser's events carry.
struct SaxTypes {
  using number_integer_t = Document::number_integer_t;
  using number_unsigned_t = Document::number_unsigned_t;
  using number_float_t = Document::number_float_t;
  using string_t = Document::string_t;
  using binary_t = Document::binary_t;
};

// Builds the document from the parser's events, one level per open object
// or array, and stops the parse when a level beyond the limit opens.
class LimitedBuilder : public SaxTypes {
 public:
  LimitedBuilder(Document& root, int max_levels) : root_(root), max_levels_(max_levels) {}

  bool null() { return Put(nullptr) != nullptr; }
  bool boolean(bool value) { return Put(value) != nullptr; }
  bool number_integer(number_integer_t value) { return Put(value) != nullptr; }
  bool number_unsigned(number_unsigned_t value) { return Put(value) != nullptr; }
  bool number_float(number_float_t value, const string_t&) { return Put(value) != nullptr; }
  bool string(string_t& value) { return Put(std::move(value)) != nullptr; }
  bool binary(binary_t&) { return false; }  // not produced from JSON text

  bool start_object(std::size_t) { return Open(Document::value_t::object); }
  bool start_array(std::size_t) { return Open(Document::value_t::array); }

  bool key(string_t& name) {
    Frame& top = open_.back();
    Object& object = top.node->get_ref<Object&>();
    if (object.size() < kLookupMembers) {
      for (auto& member : object) {
        if (member.first == name) {
          member_ = &member.second;
          return true;
        }
      }
    } else {
      top.unchecked_names = true;
    }
    member_ = &AppendMember(object, std::move(name));
    return true;
  }

  bool end_object() {
    if (open_.back().unchecked_names) MergeRepeatedNames(open_.back().node->get_ref<Object&>());
    open_.pop_back();
    return true;
  }
  bool end_array() {
    open_.pop_back();
    return true;
  }

  template <typename Exception>
  bool parse_error(std::size_t, const std::string&, const Exception&) {
    return false;
  }

 private:
  struct Frame {
    Document* node;
    bool unchecked_names;
  };

  // Places |value| where the text has it: the root, the next element of the
  // open array, or the value of the member just named.
  template <typename Value>
  Document* Put(Value&& value) {
    if (open_.empty()) {
      root_ = Document(std::forward<Value>(value));
      return &root_;
    }
    Document& parent = *open_.back().node;
    if (parent.is_array()) {
      Array& array = parent.get_ref<Array&>();
      array.emplace_back(std::forward<Value>(value));
      return &array.back();
    }
    *member_ = Document(std::forward<Value>(value));
    return member_;
  }

  bool Open(Document::value_t kind) {
    if (open_.size() >= static_cast<std::size_t>(max_levels_)) return false;
    if (open_.empty() && kind != Document::value_t::object) return false;
    Document* node = Put(kind);
    open_.push_back(Frame{node, false});
    return true;
  }

  Document& root_;
  const int max_levels_;
  std::vector<Frame> open_;
  Document* member_ = nullptr;
};

// Checks the text without building anything: one object at the top, and
// no more levels than the limit.
class LimitedChecker : public SaxTypes {
 public:
  explicit LimitedChecker(int max_levels) : max_levels_(max_levels) {}

  bool null() { return InsideRoot(); }
  bool boolean(bool) { return InsideRoot(); }
  bool number_integer(number_integer_t) { return InsideRoot(); }
  bool number_unsigned(number_unsigned_t) { return InsideRoot(); }
  bool number_float(number_float_t, const string_t&) { return InsideRoot(); }
  bool string(string_t&) { return InsideRoot(); }
  bool binary(binary_t&) { return false; }
  bool start_object(std::size_t) { return Open(true); }
  bool start_array(std::size_t) { return Open(false); }
  bool key(string_t&) { return true; }
  bool end_object() { return Close(); }
  bool end_array() { return Close(); }

  template <typename Exception>
  bool parse_error(std::size_t position, const std::string&, const Exception& error) {
    // The parser counts a byte past the one it stopped at.
    fault_.at_known = true;
    fault_.at = position > 0 ? position - 1 : 0;
    fault_.reason = error.what();
    return false;
  }

  bool SawRoot() const { return saw_root_; }
  // Why the text was refused; a text without a value at all has no root.
  TextFault Fault() const {
    if (!fault_.reason.empty()) return fault_;
    return TextFault{false, 0, "no JSON object at the top level"};
  }

 private:
  bool InsideRoot() const {  // a bare value at the top is not an object
    if (levels_ == 0) fault_.reason = "a value that is not an object at the top level";
    return levels_ > 0;
  }
  bool Open(bool object) {
    if (levels_ == 0) {
      if (!object || saw_root_) {
        fault_.reason = saw_root_ ? "more than one value at the top level" : "an array at the top level";
        return false;
      }
      saw_root_ = true;
    }
    if (++levels_ <= max_levels_) return true;
    fault_.reason = "more than " + std::to_string(max_levels_) + " levels of nesting";
    return false;
  }
  bool Close() {
    --levels_;
    return true;
  }

  const int max_levels_;
  int levels_ = 0;
  bool saw_root_ = false;
  mutable TextFault fault_;
};

}  // namespace

Document& AppendMember(Object& object, std::string name) {
  if (!object.empty() && object.size() == object.capacity()) {
    Object grown;
    grown.reserve(object.size() * 2);
    for (auto& member : object) grown.emplace_back(member.first, std::move(member.second));
    object.swap(grown);
  }
  object.emplace_back(std::move(name), nullptr);
  return object.back().second;
}

bool ParseObject(std::string_view text, int max_levels, Document& out) {
  Document parsed;
  LimitedBuilder builder(parsed, max_levels);
  if (!Document::sax_parse(text.data(), text.data() + text.size(), &builder)) return false;
  if (!parsed.is_object()) return false;
  out = std::move(parsed);
  return true;
}

bool IsObjectText(std::string_view text, int max_levels, TextFault* fault) {
  LimitedChecker checker(max_levels);
  if (Document::sax_parse(text.data(), text.data() + text.size(), &checker) && checker.SawRoot()) return true;
  if (fault != nullptr) *fault = checker.Fault();
  return false;
}

}  // namespace ovjson
