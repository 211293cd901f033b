/*
 * Turns a reference such as "3-1" into numbers and finds the node it names in the regions array,
 * at the top level or in one parent's "sub". A lookup yields the node, the array that holds it and
 * a JSON Pointer to it, or a result from which the failure message is chosen.
 */
#include "regions/region_reference.h"

#include "common/cp_text.h"
#include "regions/json_number.h"
#include "common/response.h"
#include "common/text_split.h"

namespace rfe {

namespace {

std::int32_t PieceNumber(const COVString& piece) {
  std::string text = piece.str();
  return ParseLeadingInt(TrimSpaces(text).c_str());
}

// The position of the first element of |array| that is an object with a
// numeric "id" equal to |wanted|, or -1.
int FindById(const CMyJsonValue& array, std::int32_t wanted, CMyJsonObj& found) {
  const OVJson& nodes = array.Node();
  if (!nodes.is_array()) return -1;
  for (size_t i = 0; i < nodes.size(); ++i) {
    const OVJson& element = nodes[i];
    if (!element.is_object()) continue;
    const auto id = element.find("id");
    if (id == element.end() || !id->is_number()) continue;
    // The stored id is truncated first, so 3.7 matches 3, and one beyond 32 bits matches
    // INT32_MIN. With duplicate ids the first element wins.
    if (TruncateToInt32(id->get<double>()) == wanted) {
      found = CMyJsonObj::ViewOf(const_cast<OVJson&>(element));
      return static_cast<int>(i);
    }
  }
  return -1;
}

}  // namespace

// "5" gives parent 0 and id 5, "3-1" gives parent 3 and id 1; three pieces are refused and leave
// |out| untouched. Parent 0 means the top level, so "0-5" finds the same node as "5".
bool ReferenceFromPieces(const std::vector<COVString>& pieces, RegionReference& out) {
  if (pieces.size() == 1) {
    out.parentId = 0;
    out.id = PieceNumber(pieces[0]);
    return true;
  }
  if (pieces.size() == 2) {
    out.parentId = PieceNumber(pieces[0]);
    out.id = PieceNumber(pieces[1]);
    return true;
  }
  return false;
}

bool ParseRegionReference(const COVString& text, RegionReference& out) {
  std::vector<COVString> pieces;
  SplitString(text, "-", pieces);
  return ReferenceFromPieces(pieces, out);
}

NodeLookup FindReferencedNode(const CMyJsonValue& regions, const RegionReference& reference) {
  NodeLookup lookup;
  if (reference.parentId == 0) {
    lookup.index = FindById(regions, reference.id, lookup.node);
    if (lookup.index < 0) return lookup;
    lookup.array = CMyJsonValue::ViewOf(const_cast<OVJson&>(regions.Node()));
    lookup.result = NodeLookupResult::kFound;
    // The pointer uses the position, not the id: with ids 7 and 9, reference 9 gives "/regions/1".
    // It goes stale once an earlier element is inserted or removed.
    lookup.pointer = "/regions/" + std::to_string(lookup.index);
    return lookup;
  }
  CMyJsonObj parent;
  const int parent_index = FindById(regions, reference.parentId, parent);
  if (parent_index < 0) {
    lookup.result = NodeLookupResult::kParentNotFound;
    return lookup;
  }
  CMyJsonValue sub;
  // A parent without a "sub" array counts as a missing id, not a missing parent.
  if (!parent.Value("sub", sub) || !sub.IsArr()) return lookup;
  lookup.index = FindById(sub, reference.id, lookup.node);
  if (lookup.index < 0) return lookup;
  lookup.array = std::move(sub);
  lookup.result = NodeLookupResult::kFound;
  lookup.pointer = "/regions/" + std::to_string(parent_index) + "/sub/" + std::to_string(lookup.index);
  return lookup;
}

COVString LookupFailureMessage(NodeLookupResult result) {
  return result == NodeLookupResult::kParentNotFound ? CpText(u8"未能找到parentId！") : CpText(u8"未能找到id！");
}

COVString NodeName(const CMyJsonObj& node) {
  CMyJsonValue name;
  // A missing name or one that is not a string reads as empty.
  if (node.Value("name", name) && name.IsStr()) return name.ValueStr();
  return COVString();
}

void SendNodeAnswer(EXTENSION_CONTROL_BLOCK* request, int id, const COVString& name, std::string_view tag) {
  CMyJsonObj answer;
  answer.AddItem("id", id);
  answer.AddItem("name", name);
  SendJsonResponse(request, &answer, tag);
}

}  // namespace rfe
