// Region references: how a request names one existing node.
//
// "7" names top-level node 7; "3-12" names node 12 in the "sub" array of
// top-level node 3.  Pieces are trimmed of spaces and read as decimal
// numbers with junk after the digits ignored ("12ab" is 12, "ab" is 0); a
// first piece of 0 means the top level.  No piece, or more than two, is a
// format failure.
#ifndef REGIONS_REGION_REFERENCE_H_
#define REGIONS_REGION_REFERENCE_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/isapi.h"
#include "platform/orvelfc/json.h"
#include "platform/orvelfc/ovstring.h"

namespace rfe {

struct RegionReference {
  std::int32_t parentId = 0;  // 0: the node is a top-level node
  std::int32_t id = 0;
};

// Reads pieces already split at "-" into |out|; false for a format failure.
bool ReferenceFromPieces(const std::vector<COVString>& pieces, RegionReference& out);
// Splits and reads |text|; false for a format failure.
bool ParseRegionReference(const COVString& text, RegionReference& out);

enum class NodeLookupResult { kFound, kParentNotFound, kNodeNotFound };

struct NodeLookup {
  NodeLookupResult result = NodeLookupResult::kNodeNotFound;
  CMyJsonObj node;     // a view of the node (when found)
  CMyJsonValue array;  // a view of the array that holds it
  int index = -1;      // its position in that array
  std::string pointer; // its JSON Pointer in the catalogue ("/regions/2/sub/0"), when found
};

// Finds the referenced node in the catalogue's "regions" array.  Elements
// that are not objects or have no numeric "id" are passed over; ids are
// compared truncated to integers; the first hit wins.  Reads only.
NodeLookup FindReferencedNode(const CMyJsonValue& regions, const RegionReference& reference);

// The answer to a failed lookup: "未能找到parentId！" or "未能找到id！".
COVString LookupFailureMessage(NodeLookupResult result);

// The node's "name" when it is a string, else the empty text.
COVString NodeName(const CMyJsonObj& node);

// Answers {"id":id,"name":name}, with the ETag |tag| unless it is empty.
void SendNodeAnswer(EXTENSION_CONTROL_BLOCK* request, int id, const COVString& name, std::string_view tag = {});

}  // namespace rfe

#endif  // REGIONS_REGION_REFERENCE_H_
